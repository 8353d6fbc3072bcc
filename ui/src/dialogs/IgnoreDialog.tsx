// Writes an ignore rule for a file: ready-made patterns, a live preview of what the rule would
// hide, and the shared or the private ignore file.
import { useEffect, useRef, useState } from "react";
import { ignoreCandidates, ignorePreview } from "../bridge/client";
import type { IgnoreCandidateDto, IgnoreDestination, IgnorePreviewDto } from "../bridge/records";
import { Dialog } from "../primitives";
import { IGNORE_KIND_TEXTS, firstOf, plural, previewScheduler } from "./logic";
import "./dialogs.css";

function PathList({ paths, limit }: { paths: string[]; limit: number }) {
  const { shown, more } = firstOf(paths, limit);
  return (
    <ul className="ignore-list">
      {shown.map((p) => (
        <li key={p} className="path">
          {p}
        </li>
      ))}
      {more > 0 && <li className="ignore-more">and {more} more</li>}
    </ul>
  );
}

export function IgnoreDialog({
  repoPath,
  file,
  busy,
  onConfirm,
  onClose,
}: {
  repoPath: string;
  file: string;
  busy: boolean;
  // A promise that resolves to false (the rule was not written) keeps the dialog and its pattern.
  onConfirm: (pattern: string, destination: IgnoreDestination) => void | Promise<boolean | void>;
  onClose: () => void;
}) {
  const [candidates, setCandidates] = useState<IgnoreCandidateDto[]>([]);
  const [pattern, setPattern] = useState("");
  const [destination, setDestination] = useState<IgnoreDestination>("shared");
  const [preview, setPreview] = useState<IgnorePreviewDto | null>(null);
  const edited = useRef(false);
  const scheduler = useRef<ReturnType<typeof previewScheduler> | null>(null);

  useEffect(() => {
    const s = previewScheduler(ignorePreview, setPreview);
    scheduler.current = s;
    return () => s.dispose();
  }, []);

  useEffect(() => {
    let live = true;
    ignoreCandidates(file).then(
      (list) => {
        if (!live) return;
        setCandidates(list);
        if (list.length > 0 && !edited.current) setPattern(list[0].pattern);
      },
      () => {
        if (live) setCandidates([]);
      },
    );
    return () => {
      live = false;
    };
  }, [file]);

  useEffect(() => scheduler.current?.change(repoPath, pattern), [repoPath, pattern]);

  const trimmed = pattern.trim();

  return (
    <Dialog title="Ignore" onClose={onClose}>
      <p className="dialog-body">
        A rule for <span className="path">{file}</span>.
      </p>
      <div className="ignore-choices">
        {candidates.map((c) => (
          <button
            key={c.pattern}
            type="button"
            className={`ignore-choice${c.pattern === pattern ? " chosen" : ""}`}
            aria-pressed={c.pattern === pattern}
            onClick={() => {
              edited.current = false;
              setPattern(c.pattern);
            }}
          >
            <code>{c.pattern}</code>
            <span className="ignore-what">{IGNORE_KIND_TEXTS[c.kind]}</span>
          </button>
        ))}
      </div>
      <label className="ignore-pattern">
        <span>Pattern</span>
        <input
          type="text"
          aria-label="The ignore pattern"
          spellCheck={false}
          value={pattern}
          onChange={(e) => {
            edited.current = true;
            setPattern(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.preventDefault();
          }}
        />
      </label>
      <div className="ignore-preview" aria-live="polite">
        {preview === null ? (
          <p className="ignore-count">Working out what this would hide…</p>
        ) : (
          <>
            <p className="ignore-count">
              {preview.ignored.length === 0 ? "Hides nothing that is here now." : `Hides ${plural(preview.ignored.length, "file")}.`}
            </p>
            {preview.ignored.length > 0 && <PathList paths={preview.ignored} limit={12} />}
            {preview.tracked.length > 0 && (
              <div className="ignore-tracked">
                <p className="ignore-count">
                  Matches {plural(preview.tracked.length, "file")} git is already tracking, where the rule does nothing — they stay.
                </p>
                <PathList paths={preview.tracked} limit={6} />
              </div>
            )}
          </>
        )}
      </div>
      <fieldset className="ignore-where">
        <legend>Whose rule is this?</legend>
        <label>
          <input type="radio" name="ignore-where" checked={destination === "shared"} onChange={() => setDestination("shared")} />
          <span>
            <strong>Everybody's</strong> — <code>.gitignore</code>, committed with the repository
          </span>
        </label>
        <label>
          <input type="radio" name="ignore-where" checked={destination === "private"} onChange={() => setDestination("private")} />
          <span>
            <strong>Just mine</strong> — <code>.git/info/exclude</code>, never committed
          </span>
        </label>
      </fieldset>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy || trimmed === ""} onClick={() => void onConfirm(trimmed, destination)}>
          Ignore
        </button>
      </div>
    </Dialog>
  );
}
