// Moves the current branch to a chosen commit, and asks what becomes of the work after it.
import { useState } from "react";
import type { ResetMode } from "../bridge/records";
import { Dialog } from "../primitives";
import { RESET_MODES } from "./logic";
import "./dialogs.css";

export function ResetDialog({
  branch,
  rev,
  busy,
  onReset,
  onClose,
}: {
  branch: string;
  rev: string;
  busy: boolean;
  onReset: (mode: ResetMode) => void;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<ResetMode>("mixed");
  return (
    <Dialog title="Reset this branch?" onClose={onClose}>
      <p className="dialog-body">
        {branch} will point at <span className="mono">{rev.slice(0, 8)}</span>. The commits after it stay in the reflog, so the move
        itself is recoverable — but anybody who has already pulled them has history you no longer have.
      </p>
      <div className="choices" role="radiogroup" aria-label="What happens to the work">
        {RESET_MODES.map((m) => (
          <label
            key={m.mode}
            className={["choice", m.mode === mode ? "on" : "", m.mode === "hard" ? "choice-danger" : ""].filter(Boolean).join(" ")}
          >
            <input type="radio" name="reset-mode" value={m.mode} checked={m.mode === mode} onChange={() => setMode(m.mode)} />
            <span className="choice-text">
              <span className="choice-label">{m.label}</span>
              <span className="choice-what">{m.what}</span>
            </span>
          </label>
        ))}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={`button ${mode === "hard" ? "danger" : "primary"}`}
          disabled={busy}
          onClick={() => {
            onReset(mode);
            onClose();
          }}
        >
          {mode === "hard" ? "Reset and discard" : "Reset"}
        </button>
      </div>
    </Dialog>
  );
}
