// Placeholder until the absorb dialog lands.
import type { AbsorbPlanDto } from "../bridge/records";
import { Dialog } from "../primitives";

export interface AbsorbDialogProps {
  plan: AbsorbPlanDto;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}

export function AbsorbDialog({ onClose }: AbsorbDialogProps) {
  return (
    <Dialog title="Absorb" onClose={onClose} wide>
      <div className="placeholder" />
    </Dialog>
  );
}
