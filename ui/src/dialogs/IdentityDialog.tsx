// Placeholder until the identity dialog lands.
import type { IdentityDto } from "../bridge/records";
import { Dialog } from "../primitives";

export interface IdentityDialogProps {
  identity: IdentityDto | null;
  onSave: (name: string, email: string) => void;
  onClear: () => void;
  onClose: () => void;
}

export function IdentityDialog({ onClose }: IdentityDialogProps) {
  return (
    <Dialog title="Identity for this repository" onClose={onClose}>
      <div className="placeholder" />
    </Dialog>
  );
}
