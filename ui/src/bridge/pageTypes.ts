// Types the page keeps on its own side of the bridge: what the shell and the page's saved state
// carry, and the words of arguments and answers the back end keeps as plain text. The generated
// ./records re-exports them, so the page imports every bridge type from there.
import type { ChangedFileDto, RepoChangedPayload } from "./records";

// ---- Application shell ----

export type StartupView = string | null;
export type InstallKind = string;
export type SessionState = Record<string, unknown>;
export type MenuItemId =
  | "open"
  | "close-tab"
  | "refresh"
  | "settings"
  | "new-branch"
  | "restack"
  | "stash"
  | "view-history"
  | "view-changes"
  | "commands"
  | "cycle-theme"
  | "keyboard"
  | "check-updates";

export interface EventPayloads {
  "repo-changed": RepoChangedPayload;
  menu: MenuItemId;
}

// ---- Words the back end reads or answers as text ----

export type CompareFileDto = ChangedFileDto;
export type ForgeKindWord = string;
export type MergeOutcome = "already-up-to-date" | "fast-forward" | "merged" | "conflicted";
export type ResetMode = "soft" | "mixed" | "hard";
export type PushForce = "lease" | "yes";
export type ConflictSide = "base" | "ours" | "theirs";
export type ResolveSide = ConflictSide | "worktree";
export type IgnoreDestination = "shared" | "private";
