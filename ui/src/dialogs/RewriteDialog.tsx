// Replays the branch's own commits with a verb each, in an order the user may change.
import { useEffect, useRef, useState } from "react";
import { commitDetail, errorText } from "../bridge/client";
import type { RewriteStepDto, RewriteStepInput, RewriteVerb } from "../bridge/records";
import { Dialog } from "../primitives";
import {
  REWRITE_VERBS,
  firstFolds,
  moveStep,
  plural,
  rewordPending,
  rewordText,
  rewriteInputs,
  survivingCount,
  wholeMessage,
  type RewriteStep,
} from "./logic";
import "./dialogs.css";

export function RewriteDialog({
  steps: initial,
  repoPath,
  busy,
  onApply,
  onClose,
}: {
  steps: RewriteStepDto[];
  repoPath: string;
  busy: boolean;
  onApply: (steps: RewriteStepInput[]) => void;
  onClose: () => void;
}) {
  const [steps, setSteps] = useState<RewriteStep[]>(() => initial.map((s) => ({ ...s })));
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const update = (commit: string, change: (step: RewriteStep) => RewriteStep) =>
    setSteps((list) => list.map((s) => (s.commit === commit ? change(s) : s)));

  // The reword field starts from the commit's whole message, read once per commit.
  const readMessage = (step: RewriteStep) => {
    update(step.commit, (s) => ({ ...s, loadError: undefined }));
    commitDetail(repoPath, step.commit).then(
      (detail) => {
        if (open.current) update(step.commit, (s) => ({ ...s, original: wholeMessage(detail.summary, detail.body) }));
      },
      (failure) => {
        if (open.current) update(step.commit, (s) => ({ ...s, loadError: errorText(failure) }));
      },
    );
  };

  const setVerb = (index: number, verb: RewriteVerb) => {
    const step = steps[index];
    update(step.commit, (s) => ({ ...s, verb }));
    if (verb === "reword" && step.original === undefined && step.message === undefined) readMessage(step);
  };

  const k = survivingCount(steps);
  const folding = firstFolds(steps);
  const waiting = steps.some(rewordPending);

  return (
    <Dialog title="Rewrite this branch" onClose={onClose} wide>
      <p className="dialog-body">
        Oldest first — the order they will be replayed in, which is upside down from the history pane. Folding goes{" "}
        <strong>into the one above</strong>.
      </p>
      <ol className="rewrite-list">
        {steps.map((step, index) => {
          const hint = REWRITE_VERBS.find((v) => v.value === step.verb)?.hint;
          return (
            <li key={step.commit} className={`rewrite-step ${step.verb}`}>
              <span className="rewrite-move">
                <button type="button" aria-label="Move up" disabled={index === 0} onClick={() => setSteps((l) => moveStep(l, index, -1))}>
                  ↑
                </button>
                <button
                  type="button"
                  aria-label="Move down"
                  disabled={index === steps.length - 1}
                  onClick={() => setSteps((l) => moveStep(l, index, 1))}
                >
                  ↓
                </button>
              </span>
              <select
                className="rewrite-verb"
                title={hint}
                aria-label={`What to do with ${step.short}`}
                value={step.verb}
                onChange={(e) => setVerb(index, e.target.value as RewriteVerb)}
              >
                {REWRITE_VERBS.map((v) => (
                  <option key={v.value} value={v.value}>
                    {v.label}
                  </option>
                ))}
              </select>
              <span className="rewrite-body">
                {step.verb === "reword" ? (
                  <>
                    <textarea
                      className="rewrite-message"
                      aria-label={`New message for ${step.short}`}
                      autoFocus
                      spellCheck={false}
                      rows={Math.min(8, Math.max(1, rewordText(step).split("\n").length))}
                      readOnly={rewordPending(step) && !step.loadError}
                      placeholder={rewordPending(step) && !step.loadError ? "Reading the message…" : undefined}
                      value={rewordText(step)}
                      onChange={(e) => {
                        const message = e.target.value;
                        update(step.commit, (s) => ({ ...s, message }));
                      }}
                    />
                    {step.loadError && <span className="rewrite-error">{step.loadError}</span>}
                  </>
                ) : (
                  <span className="rewrite-summary">{step.summary}</span>
                )}
                <span className="rewrite-meta">
                  <span className="sha">{step.short}</span> {step.author}
                </span>
              </span>
            </li>
          );
        })}
      </ol>
      {folding && <p className="rewrite-warning">The first commit has nothing above it to fold into.</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="button primary"
          disabled={busy || folding || waiting}
          onClick={() => onApply(rewriteInputs(steps))}
        >
          Rewrite to {plural(k, "commit")}
        </button>
      </div>
    </Dialog>
  );
}
