// Placeholder until the rewrite dialog lands.
import type { RewriteStepDto, RewriteStepInput } from "../bridge/records";
import { Dialog } from "../primitives";

export interface RewriteDialogProps {
  steps: RewriteStepDto[];
  busy: boolean;
  onApply: (steps: RewriteStepInput[]) => void;
  onClose: () => void;
}

export function RewriteDialog({ onClose }: RewriteDialogProps) {
  return (
    <Dialog title="Rewrite this branch" onClose={onClose} wide>
      <div className="placeholder" />
    </Dialog>
  );
}
