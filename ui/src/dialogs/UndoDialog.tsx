// Moves the current branch back to where its last reflog entry says it was.
import type { UndoableDto } from "../bridge/records";
import { Dialog } from "../primitives";
import { describeUndoable } from "./logic";
import "./dialogs.css";

export { describeUndoable };

export function UndoDialog({
  undoable,
  busy,
  onUndo,
  onClose,
}: {
  undoable: UndoableDto;
  busy: boolean;
  onUndo: (keepChanges: boolean) => void;
  onClose: () => void;
}) {
  return (
    <Dialog title="Undo" onClose={onClose}>
      <p className="dialog-body">
        Move <strong>{undoable.branch}</strong> back to where it was before <span className="mono">{describeUndoable(undoable.what)}</span>.
      </p>
      <div className="undo-move">
        <span className="mono from">{undoable.from.slice(0, 7)}</span>
        <span className="arrow" aria-hidden="true">
          →
        </span>
        <span className="mono to">{undoable.to.slice(0, 7)}</span>
      </div>
      <p className="dialog-body">
        {undoable.dirty
          ? "Whatever that change produced stays on disk as an uncommitted change, along with the edits you already had. Nothing is thrown away."
          : "Whatever that change produced stays on disk as an uncommitted change — or discard it too, since there is nothing else uncommitted to lose."}
      </p>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        {!undoable.dirty && (
          <button type="button" className="button danger" disabled={busy} onClick={() => onUndo(false)}>
            Undo and discard
          </button>
        )}
        <button type="button" className="button primary" disabled={busy} onClick={() => onUndo(true)}>
          Undo, keeping the changes
        </button>
      </div>
    </Dialog>
  );
}
