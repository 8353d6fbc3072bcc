// Placeholder until the reset dialog lands.
import type { ResetMode } from "../bridge/records";
import { Dialog } from "../primitives";

export interface ResetDialogProps {
  branch: string;
  rev: string;
  busy: boolean;
  onReset: (mode: ResetMode) => void;
  onClose: () => void;
}

export function ResetDialog({ onClose }: ResetDialogProps) {
  return (
    <Dialog title="Reset this branch?" onClose={onClose}>
      <div className="placeholder" />
    </Dialog>
  );
}
