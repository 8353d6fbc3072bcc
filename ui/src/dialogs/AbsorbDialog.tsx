// Where the working tree's hunks would go as fixup! commits, and what stays behind.
import type { AbsorbPlanDto } from "../bridge/records";
import { Dialog } from "../primitives";
import { absorbCounts, plural } from "./logic";
import "./dialogs.css";

export function AbsorbDialog({
  plan,
  busy,
  onConfirm,
  onClose,
}: {
  plan: AbsorbPlanDto;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const { h, t } = absorbCounts(plan);
  return (
    <Dialog title="Absorb changes" onClose={onClose} wide>
      {t === 0 ? (
        <p className="dialog-body">Nothing here belongs to a commit on this branch.</p>
      ) : (
        <>
          <p className="dialog-body">
            {plural(h, "change")} into {plural(t, "commit")}, as <code>fixup!</code> commits on top. Nothing is rewritten until you
            fold them in.
          </p>
          <div className="absorb-list">
            {plan.targets.map((target) => (
              <div key={target.commit} className="absorb-target">
                <div className="absorb-head">
                  <span className="sha">{target.short}</span>
                  <span className="absorb-summary">{target.summary}</span>
                </div>
                {target.hunks.map((hunk, i) => (
                  <div key={i} className="absorb-hunk">
                    <span className="path" title={hunk.path}>
                      {hunk.path}
                    </span>
                    <span className="add">+{hunk.added}</span>
                    <span className="del">−{hunk.removed}</span>
                  </div>
                ))}
              </div>
            ))}
          </div>
        </>
      )}
      {plan.unplaced.length > 0 && (
        <>
          <p className="absorb-aside">Left alone — these need you to decide:</p>
          <div className="absorb-list">
            {plan.unplaced.map((hunk, i) => (
              <div key={i} className="absorb-hunk">
                <span className="path" title={`${hunk.path} ${hunk.header}`}>
                  {hunk.path}
                </span>
                <span className="absorb-reason">{hunk.reason}</span>
              </div>
            ))}
          </div>
        </>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy || t === 0} onClick={onConfirm}>
          Write {plural(t, "fixup")}
        </button>
      </div>
    </Dialog>
  );
}
