// Deletes the local branches that have landed on the trunk, squash-merged ones included.
import { useState } from "react";
import type { StackBranchDto } from "../bridge/records";
import { Dialog } from "../primitives";
import { deleteButtonLabel, squashedNote } from "./logic";
import "./dialogs.css";

export function DeleteFinishedDialog({
  branches,
  busy,
  onConfirm,
  onClose,
}: {
  branches: StackBranchDto[];
  busy: boolean;
  onConfirm: (branches: StackBranchDto[]) => void;
  onClose: () => void;
}) {
  const [unticked, setUnticked] = useState<Set<string>>(() => new Set());
  const ticked = branches.filter((b) => !unticked.has(b.name));
  const note = squashedNote(ticked.filter((b) => b.state === "squashed").length);
  const flip = (name: string) =>
    setUnticked((set) => {
      const next = new Set(set);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  return (
    <Dialog title="Delete finished branches" onClose={onClose}>
      <p className="dialog-body">These have already landed in the trunk. Untick anything you want to keep.</p>
      <ul className="finished-list">
        {branches.map((b) => (
          <li key={b.name}>
            <label>
              <input type="checkbox" checked={!unticked.has(b.name)} onChange={() => flip(b.name)} />
              <span className="finished-name">{b.name}</span>
              {b.state === "squashed" ? (
                <span
                  className="tag"
                  title={
                    b.landedIn
                      ? `Its change is commit ${b.landedIn.slice(0, 7)} on the trunk`
                      : "Found by matching the change, not the history"
                  }
                >
                  squashed
                </span>
              ) : (
                <span className="tag tag-quiet">merged</span>
              )}
            </label>
          </li>
        ))}
      </ul>
      {note && <p className="dialog-note">{note}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button danger" disabled={busy || ticked.length === 0} onClick={() => onConfirm(ticked)}>
          {deleteButtonLabel(ticked.length)}
        </button>
      </div>
    </Dialog>
  );
}
