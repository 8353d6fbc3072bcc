// The selected commit: its message, author, age and hash, totals, notes with their editor, the
// two actions and the changed files.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { errorText, noteNamespaces } from "../bridge/client";
import type { ChangedFileDto, CommitDetailDto } from "../bridge/records";
import { formatRelativeTime } from "../display";
import { CopyIcon } from "../icons";
import { useToasts } from "../primitives";
import "./history.css";

export const FILE_STATUS_LETTERS: Record<string, string> = {
  added: "A",
  deleted: "D",
  renamed: "R",
  copied: "C",
  modified: "M",
};
export const statusLetter = (status: string) => (Object.hasOwn(FILE_STATUS_LETTERS, status) ? FILE_STATUS_LETTERS[status] : "?");

export const noteNamespaceLabel = (name: string) => (name.startsWith("refs/notes/") ? name.slice("refs/notes/".length) : name);

export const DEFAULT_NOTES_REF = "refs/notes/commits";

export type FileMenuTarget = { kind: "file"; path: string; where: "commit" };

export function splitPath(path: string): { name: string; dir: string } {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? { name: path, dir: "" } : { name: path.slice(slash + 1), dir: path.slice(0, slash + 1) };
}

export function CommitFileRow({
  file,
  selected,
  onSelect,
  onMenu,
}: {
  file: ChangedFileDto;
  selected: boolean;
  onSelect: () => void;
  onMenu?: (event: ReactMouseEvent) => void;
}) {
  const { name, dir } = splitPath(file.path);
  return (
    <button
      type="button"
      className={`file${selected ? " selected" : ""}`}
      title={file.path}
      onClick={onSelect}
      onContextMenu={
        onMenu
          ? (e) => {
              e.preventDefault();
              onSelect();
              onMenu(e);
            }
          : undefined
      }
    >
      <span className={`status status-${file.status}`} title={file.status}>
        {statusLetter(file.status)}
      </span>
      <span className="name-dir">
        <span className="name">{name}</span>
        {dir !== "" && <span className="dir">{dir}</span>}
      </span>
      <span className="add">{file.additions > 0 ? `+${file.additions}` : ""}</span>
      <span className="del">{file.deletions > 0 ? `−${file.deletions}` : ""}</span>
    </button>
  );
}

interface Draft {
  namespace: string;
  message: string;
}

export function CommitNotes({
  repoPath,
  commit,
  onEdit,
  busy,
}: {
  repoPath: string;
  commit: CommitDetailDto;
  onEdit: (id: string, namespace: string, message: string) => Promise<unknown>;
  busy: boolean;
}) {
  const toasts = useToasts();
  const [namespaces, setNamespaces] = useState<string[]>([]);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let live = true;
    noteNamespaces(repoPath).then(
      (names) => live && setNamespaces(names),
      () => live && setNamespaces([]),
    );
    return () => {
      live = false;
    };
  }, [repoPath]);

  // A draft belongs to the commit it was started on.
  useEffect(() => setDraft(null), [commit.id]);
  useEffect(() => {
    if (draft) field.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft !== null]);

  const save = async () => {
    if (!draft || saving) return;
    setSaving(true);
    try {
      await onEdit(commit.id, draft.namespace, draft.message);
      setDraft(null);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  if (draft) {
    const hasText = draft.message.trim() !== "";
    return (
      <div className="notes notes-editing">
        {namespaces.length > 1 ? (
          <select
            className="notes-where notes-pick"
            aria-label="Notes namespace"
            value={draft.namespace}
            onChange={(e) => setDraft({ ...draft, namespace: e.target.value })}
          >
            {namespaces.map((name) => (
              <option key={name} value={name}>
                {noteNamespaceLabel(name)}
              </option>
            ))}
          </select>
        ) : (
          <span className="notes-where">{noteNamespaceLabel(draft.namespace)}</span>
        )}
        <textarea
          ref={field}
          className="notes-draft"
          rows={3}
          placeholder="A note on this commit…"
          aria-label="Note"
          value={draft.message}
          onChange={(e) => setDraft({ ...draft, message: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              setDraft(null);
            } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              void save();
            }
          }}
        />
        <div className="notes-actions">
          <button type="button" className="button primary small" disabled={saving} onClick={() => void save()}>
            {saving ? "Saving…" : hasText ? "Save note" : "Remove note"}
          </button>
          <button type="button" className="button small" disabled={saving} onClick={() => setDraft(null)}>
            Cancel
          </button>
        </div>
      </div>
    );
  }

  if (commit.notes.length === 0) {
    return (
      <button
        type="button"
        className="link notes-add"
        disabled={busy}
        onClick={() => setDraft({ namespace: namespaces[0] ?? DEFAULT_NOTES_REF, message: "" })}
      >
        Add a note
      </button>
    );
  }
  return (
    <div className="notes">
      {commit.notes.map((note) => (
        <div key={note.namespace} className="note">
          <span className="notes-where">{noteNamespaceLabel(note.namespace)}</span>
          <pre className="note-body">{note.message.trimEnd()}</pre>
          <button
            type="button"
            className="link"
            disabled={busy}
            onClick={() => setDraft({ namespace: note.namespace, message: note.message })}
          >
            Edit
          </button>
        </div>
      ))}
    </div>
  );
}

export function CommitDetailPanel({
  repoPath,
  commit,
  selectedFile,
  onSelectFile,
  onVisit,
  onCompare,
  onCopy,
  onMenu,
  onEditNote,
  busy,
}: {
  repoPath: string;
  commit: CommitDetailDto;
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
  onVisit: (id: string) => void;
  onCompare: (id: string) => void;
  onCopy: (text: string, message: string) => void;
  onMenu?: (event: ReactMouseEvent, target: FileMenuTarget) => void;
  onEditNote: (id: string, namespace: string, message: string) => Promise<unknown>;
  busy: boolean;
}) {
  const [fullHash, setFullHash] = useState(false);
  const body = commit.body.trimEnd();
  return (
    <section className="detail">
      <div className="detail-head">
        <h2>{commit.summary === "" ? "(no message)" : commit.summary}</h2>
        <div className="detail-meta">
          <span className="meta-item">
            {commit.author} &lt;{commit.email}&gt;
          </span>
          <span className="meta-item">{formatRelativeTime(commit.time)}</span>
          <button
            type="button"
            className="meta-item hash mono"
            title={fullHash ? "Show the short hash" : commit.id}
            onClick={() => setFullHash((v) => !v)}
          >
            {fullHash ? commit.id : commit.short}
          </button>
          <button
            type="button"
            className="hash-copy"
            title="Copy the full hash"
            aria-label="Copy the full hash"
            onClick={() => onCopy(commit.id, "Hash copied")}
          >
            <CopyIcon size={12} />
          </button>
          {commit.parents.length > 1 && <span className="meta-item pill">merge</span>}
          <span className="meta-item totals">
            <span className="add">+{commit.additions}</span> <span className="del">−{commit.deletions}</span>
          </span>
        </div>
        {body !== "" && <pre className="detail-body">{body}</pre>}
        <CommitNotes repoPath={repoPath} commit={commit} onEdit={onEditNote} busy={busy} />
      </div>
      <div className="detail-actions">
        <button
          type="button"
          className="button"
          disabled={busy}
          title="Check this commit out, leaving HEAD detached. Refused if you have uncommitted changes."
          onClick={() => onVisit(commit.id)}
        >
          Visit this commit
        </button>
        <button
          type="button"
          className="button"
          disabled={busy}
          title="Compare this commit against another revision"
          onClick={() => onCompare(commit.id)}
        >
          Compare with…
        </button>
      </div>
      <div className="commit-files">
        {commit.files.length === 0 ? (
          <p className="tree-note">No file changes.</p>
        ) : (
          commit.files.map((file) => (
            <CommitFileRow
              key={file.path}
              file={file}
              selected={file.path === selectedFile}
              onSelect={() => onSelectFile(file.path)}
              onMenu={onMenu ? (e) => onMenu(e, { kind: "file", path: file.path, where: "commit" }) : undefined}
            />
          ))
        )}
      </div>
    </section>
  );
}
