// The commit box under the changes list: who commits, subject and body, amend and sign-off, the
// signing note, and the button (or mod+Enter) that hands the message to the workspace.
import { useState, type FormEvent, type KeyboardEvent } from "react";
import type { IdentityDto, SigningFormat } from "../bridge/records";
import {
  amendMessage,
  assembleMessage,
  canCommit as canCommitWith,
  counterTitle,
  hasIdentity as hasIdentityOf,
  subjectMark,
  submitLabel,
  submitTitle,
  SUBJECT_LONG,
  SUBJECT_MAX,
  textOnAmend,
  type HeadMessage,
} from "./message";
import "./changes.css";

export interface CommitOptions {
  amend: boolean;
}

export interface CommitBoxProps {
  staged: number;
  busy: boolean;
  identity: IdentityDto | null;
  headMessage: HeadMessage | null;
  signing: SigningFormat;
  // The message, or null for an amend that keeps the head commit's own message. A promise that
  // resolves to false (the commit failed) keeps the text in the box.
  onCommit: (message: string | null, options: CommitOptions) => Promise<boolean> | boolean | void;
  onFixIdentity: () => void;
}

function signingNote(signing: SigningFormat): { text: string; title: string; refused: boolean } | null {
  if (signing === "none") return null;
  if (signing === "x509") {
    return {
      text: "cannot sign",
      title: "This repository signs with x509, which Brisel cannot drive — the commit will be refused rather than written unsigned.",
      refused: true,
    };
  }
  const what = signing === "ssh" ? "your ssh key" : "gpg";
  return { text: "signed", title: `Every commit is signed with ${what}. If it cannot be signed, it is not written.`, refused: false };
}

function IdentityLine({ identity, onFix }: { identity: IdentityDto | null; onFix: () => void }) {
  if (!identity) return null;
  if (identity.source === "unset") {
    return (
      <button type="button" className="identity unset" onClick={onFix}>
        No name or email set — committing will fail. Set one.
      </button>
    );
  }
  if (!identity.email) return null;
  const local = identity.source === "local";
  return (
    <button
      type="button"
      className="identity"
      title={local ? "Set on this repository" : "Inherited from your global config — click to set one for this repository"}
      onClick={onFix}
    >
      <span className="who">{identity.name || identity.email}</span>
      <span className="where">{local ? "this repo" : "global"}</span>
    </button>
  );
}

export function CommitBox({ staged, busy, identity, headMessage, signing, onCommit, onFixIdentity }: CommitBoxProps) {
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [amend, setAmend] = useState(false);
  const [signOff, setSignOff] = useState(false);
  const hasIdentity = hasIdentityOf(identity);
  const canCommit = canCommitWith(subject, amend, staged);
  const mark = subjectMark(subject);
  const note = signingNote(signing);

  const submit = () => {
    if (!canCommit || busy) return;
    const message = amend
      ? amendMessage(subject, body, signOff, identity, headMessage)
      : assembleMessage(subject, body, signOff, identity);
    const clear = () => {
      setSubject("");
      setBody("");
      setAmend(false);
    };
    const outcome = onCommit(message, { amend });
    if (outcome instanceof Promise) {
      // The text goes only once the commit is written: a refused commit (a signing program that
      // fails, a hook, a missing identity) leaves the message to try again.
      outcome.then(
        (done) => {
          if (done !== false) clear();
        },
        () => {},
      );
    } else if (outcome !== false) {
      clear();
    }
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      submit();
    }
  };

  const toggleAmend = (on: boolean) => {
    const next = textOnAmend(on, subject, body, headMessage);
    setSubject(next.subject);
    setBody(next.body);
    setAmend(on);
  };

  return (
    <form
      className="commit-box"
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        submit();
      }}
    >
      <IdentityLine identity={identity} onFix={onFixIdentity} />
      <div className="subject-row">
        <input
          className={`subject${mark ? ` ${mark}` : ""}`}
          aria-label="Subject"
          placeholder={amend ? "Amended subject" : "Summary of the change"}
          maxLength={SUBJECT_MAX}
          value={subject}
          onChange={(e) => setSubject(e.target.value)}
          onKeyDown={onKey}
        />
        {subject.length > SUBJECT_LONG && (
          <span className={`counter${mark === "over" ? " over" : ""}`} title={counterTitle(subject)}>
            {subject.length}
          </span>
        )}
      </div>
      <textarea
        className="body"
        aria-label="Body"
        rows={3}
        placeholder="Why, if it is not obvious"
        value={body}
        onChange={(e) => setBody(e.target.value)}
        onKeyDown={onKey}
      />
      <div className="commit-actions">
        <label title="Replace the last commit instead of adding one" className={headMessage === null ? "disabled" : undefined}>
          <input
            type="checkbox"
            checked={amend}
            disabled={headMessage === null}
            onChange={(e) => toggleAmend(e.target.checked)}
          />
          Amend
        </label>
        <label
          title={hasIdentity ? "Add a Signed-off-by line" : "Needs a name and email — set an identity first"}
          className={hasIdentity ? undefined : "disabled"}
        >
          <input
            type="checkbox"
            checked={signOff && hasIdentity}
            disabled={!hasIdentity}
            onChange={(e) => setSignOff(e.target.checked)}
          />
          Sign off
        </label>
        {note && (
          <span className={`signing-note${note.refused ? " refused" : ""}`} title={note.title}>
            {note.text}
          </span>
        )}
        <span className="spacer" />
        <button
          type="submit"
          className="button button-primary primary"
          disabled={busy || !canCommit}
          title={submitTitle(subject, amend, staged)}
        >
          {submitLabel(amend, staged)}
        </button>
      </div>
    </form>
  );
}
