// The rules behind the editing and repository dialogs, kept apart from their drawing.
import type {
  IgnoreCandidateKind,
  IgnorePreviewDto,
  IdentityDto,
  NotDeletedDto,
  ResetMode,
  RewriteStepDto,
  RewriteStepInput,
  RewriteVerb,
  StackBranchDto,
  FinishedDto,
} from "../bridge/records";

export const plural = (n: number, word: string, suffix = "s") => `${n} ${word}${n === 1 ? "" : suffix}`;

// ---- Rewrite ----

export const REWRITE_VERBS: { value: RewriteVerb; label: string; hint: string }[] = [
  { value: "pick", label: "Keep", hint: "replay it unchanged" },
  { value: "reword", label: "Reword", hint: "same change, new message" },
  { value: "squash", label: "Squash", hint: "fold up, joining both messages" },
  { value: "fixup", label: "Fixup", hint: "fold up, keeping the earlier message" },
  { value: "drop", label: "Drop", hint: "remove it and its change" },
];

// One step of the dialog. `original` is the commit's whole message (subject and body), read when
// the step is first reworded, so that a reword without typing keeps the body.
export interface RewriteStep extends RewriteStepDto {
  message?: string;
  original?: string;
  loadError?: string;
}

export function moveStep<T>(steps: T[], index: number, by: -1 | 1): T[] {
  const other = index + by;
  if (index < 0 || index >= steps.length || other < 0 || other >= steps.length) return steps;
  const next = steps.slice();
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

const folds = (verb: RewriteVerb) => verb === "squash" || verb === "fixup";

export function survivingCount(steps: { verb: RewriteVerb }[]): number {
  return steps.filter((s) => s.verb !== "drop").length - steps.filter((s) => folds(s.verb)).length;
}

export function firstFolds(steps: { verb: RewriteVerb }[]): boolean {
  return steps.length > 0 && folds(steps[0].verb);
}

export function wholeMessage(summary: string, body: string): string {
  const kept = body.replace(/\s+$/, "");
  return kept.trim() === "" ? summary : `${summary}\n\n${kept}`;
}

// What the reword field shows: the typed text, else the whole message as the commit has it.
export const rewordText = (step: RewriteStep) => step.message ?? step.original ?? "";

// A reword whose message is still being read (or could not be read and has nothing typed) cannot
// be applied yet: sending the summary alone would drop the body.
export const rewordPending = (step: RewriteStep) => step.verb === "reword" && step.message === undefined && step.original === undefined;

export function rewriteInputs(steps: RewriteStep[]): RewriteStepInput[] {
  return steps.map((s) => ({ verb: s.verb, commit: s.commit, message: s.verb === "reword" ? rewordText(s) : null }));
}

// ---- Absorb ----

export function absorbCounts(plan: { targets: { hunks: unknown[] }[] }) {
  const t = plan.targets.length;
  const h = plan.targets.reduce((n, target) => n + target.hunks.length, 0);
  return { h, t };
}

// ---- Finished branches ----

export const isFinishedBranch = (b: StackBranchDto) => b.state === "landed" || b.state === "squashed";

export function finishedDtos(branches: StackBranchDto[]): FinishedDto[] {
  return branches.map((b) => ({ name: b.name, landedIn: b.landedIn, squashed: b.state === "squashed" }));
}

export function squashedNote(p: number): string | null {
  if (p <= 0) return null;
  const count = p === 1 ? "One is" : `${p} are`;
  const them = p === 1 ? "it" : "them";
  return `${count} squash-merged, so git itself would refuse to delete ${them} — their commits are nowhere in the trunk's history, only their changes are. Brisel matched the changes, which is how it knows.`;
}

export function deleteButtonLabel(n: number): string {
  return `Delete ${plural(n, "branch", "es")}`;
}

// The toast after `delete_finished`: n asked for, the answer lists those it could not delete.
export function deleteFinishedOutcome(n: number, notDeleted: NotDeletedDto[]): { kind: "success" | "danger"; text: string } {
  const d = n - notDeleted.length;
  if (notDeleted.length === 0) return { kind: "success", text: `Deleted ${plural(d, "branch", "es")}` };
  const first = notDeleted[0];
  const k = notDeleted.length - 1;
  return { kind: "danger", text: `Deleted ${d} of ${n}. ${first.name}: ${first.why}${k > 0 ? ` (and ${k} more)` : ""}` };
}

// ---- Reset and undo ----

export const RESET_MODES: { mode: ResetMode; label: string; what: string }[] = [
  { mode: "soft", label: "Keep it staged", what: "Everything since stays staged, ready to be committed again differently." },
  { mode: "mixed", label: "Keep it as changes", what: "Everything since becomes uncommitted changes in the working tree." },
  {
    mode: "hard",
    label: "Throw it away",
    what: "Everything since is gone from the working tree. This is the one thing here with no reflog entry to find it in again.",
  },
];

const UNDO_PHRASES: [RegExp, string][] = [
  [/^commit \(amend\)/, "amending the last commit"],
  [/^commit \(merge\)/, "committing a merge"],
  [/^commit/, "the last commit"],
  [/^rebase.*\(finish\)/, "a rebase"],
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

// ---- Ignore ----

export const IGNORE_KIND_TEXTS: Record<IgnoreCandidateKind, string> = {
  file: "just this file",
  kind: "every file of this kind, anywhere",
  directory: "this directory and everything in it",
};

export const IGNORE_DELAY_MS = 150;

// One preview read per pause in typing: each change cancels the read still waiting, and an
// answer that arrives after a newer change (or after the dialog closed) is dropped.
export function previewScheduler(
  read: (path: string, pattern: string) => Promise<IgnorePreviewDto>,
  show: (preview: IgnorePreviewDto | null) => void,
  delay = IGNORE_DELAY_MS,
) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    generation++;
  };
  return {
    change(path: string, pattern: string) {
      cancel();
      if (pattern.trim() === "") {
        show(null);
        return;
      }
      const mine = generation;
      timer = setTimeout(() => {
        timer = null;
        read(path, pattern).then(
          (preview) => {
            if (mine === generation) show(preview);
          },
          () => {
            if (mine === generation) show(null);
          },
        );
      }, delay);
    },
    dispose: cancel,
  };
}

export function firstOf(list: string[], limit: number): { shown: string[]; more: number } {
  return { shown: list.slice(0, limit), more: Math.max(0, list.length - limit) };
}

// ---- Identity ----

export function identityFields(identity: IdentityDto | null): { name: string; email: string } {
  const local = identity?.source === "local";
  return { name: local ? (identity?.name ?? "") : "", email: local ? (identity?.email ?? "") : "" };
}
