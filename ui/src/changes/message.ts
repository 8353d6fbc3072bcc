// The commit box's rules without React: subject length marks, the message it hands over, and
// what amend fills in and takes back.
import type { IdentityDto } from "../bridge/records";

export const SUBJECT_LONG = 50;
export const SUBJECT_OVER = 72;
export const SUBJECT_MAX = 200;

export interface HeadMessage {
  summary: string;
  body: string;
}

export function hasIdentity(identity: IdentityDto | null): boolean {
  return !!identity && !!identity.name && !!identity.email;
}

export function subjectMark(subject: string): "" | "long" | "over" {
  if (subject.length > SUBJECT_OVER) return "over";
  if (subject.length > SUBJECT_LONG) return "long";
  return "";
}

export function counterTitle(subject: string): string {
  return subject.length > SUBJECT_OVER
    ? `Over ${SUBJECT_OVER} — git's own tools truncate here`
    : `Over ${SUBJECT_LONG} — where logs start eliding`;
}

export function canCommit(subject: string, amend: boolean, staged: number): boolean {
  return subject.trim() !== "" && (amend || staged > 0);
}

export function submitTitle(subject: string, amend: boolean, staged: number): string | undefined {
  if (subject.trim() === "") return "A commit needs a summary";
  if (!amend && staged === 0) return "Stage something first";
  return undefined;
}

export function submitLabel(amend: boolean, staged: number): string {
  const verb = amend ? "Amend" : "Commit";
  if (staged <= 0) return verb;
  return `${verb} ${staged} ${staged === 1 ? "file" : "files"}`;
}

export function assembleMessage(subject: string, body: string, signOff: boolean, identity: IdentityDto | null): string {
  const parts = [subject.trim()];
  if (body.trim() !== "") parts.push(body.trim());
  if (signOff && hasIdentity(identity)) parts.push(`Signed-off-by: ${identity!.name} <${identity!.email}>`);
  return parts.join("\n\n");
}

// The message an amend hands over: null keeps the head commit's own message byte for byte, which
// is what an amend whose prefilled text was left alone means (the box cannot rebuild every message
// from a subject line and a body: a first paragraph that spans lines, a missing final newline).
export function amendMessage(
  subject: string,
  body: string,
  signOff: boolean,
  identity: IdentityDto | null,
  head: HeadMessage | null,
): string | null {
  const addsSignOff = signOff && hasIdentity(identity);
  if (head && !addsSignOff && subject === head.summary && body === head.body) return null;
  return assembleMessage(subject, body, signOff, identity);
}

// Ticking Amend fills an empty box with the head commit's message; unticking it empties the box
// only while that text is still untouched.
export function textOnAmend(
  on: boolean,
  subject: string,
  body: string,
  head: HeadMessage | null,
): { subject: string; body: string } {
  if (!head) return { subject, body };
  if (on) {
    if (subject.trim() === "" && body.trim() === "") return { subject: head.summary, body: head.body };
    return { subject, body };
  }
  if (subject === head.summary && body === head.body) return { subject: "", body: "" };
  return { subject, body };
}

export const CHANGE_KIND_LETTERS: Record<string, string> = {
  added: "A",
  modified: "M",
  deleted: "D",
  renamed: "R",
  typechange: "T",
  untracked: "?",
  conflicted: "!",
};

export function changeLetter(kind: string): string {
  return CHANGE_KIND_LETTERS[kind] ?? "?";
}

export function conflictNote(n: number): string {
  return `${n} file${n === 1 ? "" : "s"} in conflict — resolve before committing.`;
}
