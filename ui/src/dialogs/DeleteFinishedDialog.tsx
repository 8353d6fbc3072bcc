// Placeholder until the finished-branches dialog lands.
import type { StackBranchDto } from "../bridge/records";
import { Dialog } from "../primitives";

export interface DeleteFinishedDialogProps {
  branches: StackBranchDto[];
  busy: boolean;
  onConfirm: (branches: StackBranchDto[]) => void;
  onClose: () => void;
}

export function DeleteFinishedDialog({ onClose }: DeleteFinishedDialogProps) {
  return (
    <Dialog title="Delete finished branches" onClose={onClose}>
      <div className="placeholder" />
    </Dialog>
  );
}
