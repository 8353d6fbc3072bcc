// Placeholder until the ignore dialog lands.
import type { IgnoreDestination } from "../bridge/records";
import { Dialog } from "../primitives";

export interface IgnoreDialogProps {
  repoPath: string;
  file: string;
  busy: boolean;
  onConfirm: (pattern: string, destination: IgnoreDestination) => void;
  onClose: () => void;
}

export function IgnoreDialog({ onClose }: IgnoreDialogProps) {
  return (
    <Dialog title="Ignore" onClose={onClose}>
      <div className="placeholder" />
    </Dialog>
  );
}
