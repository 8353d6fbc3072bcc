// Placeholder until the undo dialog lands; `describeUndoable` is already whole, the toolbar uses it.
import type { UndoableDto } from "../bridge/records";
import { Dialog } from "../primitives";

const UNDO_PHRASES: [RegExp, string][] = [
  [/^commit \(amend\)/, "amending the last commit"],
  [/^commit \(merge\)/, "committing a merge"],
  [/^commit/, "the last commit"],
  [/^rebase/, "a rebase"],
  [/^reset/, "a reset"],
  [/^merge/, "a merge"],
  [/^cherry-pick/, "a cherry-pick"],
  [/^revert/, "a revert"],
  [/^pull/, "a pull"],
  [/^checkout/, "a checkout"],
];

export function describeUndoable(what: string): string {
  for (const [pattern, phrase] of UNDO_PHRASES) if (pattern.test(what)) return phrase;
  return what;
}

export interface UndoDialogProps {
  undoable: UndoableDto;
  busy: boolean;
  onUndo: (keepChanges: boolean) => void;
  onClose: () => void;
}

export function UndoDialog({ onClose }: UndoDialogProps) {
  return (
    <Dialog title="Undo" onClose={onClose}>
      <div className="placeholder" />
    </Dialog>
  );
}
