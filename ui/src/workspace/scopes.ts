// What a change touches, and so what must be read again. Every read of a repository declares the
// narrowest scope whose change can alter its answer; a change of one scope re-reads the reads of
// that scope and of the narrower ones:
//   "worktree"  the work tree and the index: status, conflicts, the diffs of changed files;
//   "refs"      branches, tags, remote-tracking branches, HEAD, stashes, reflogs: the graph,
//               the stacks, tracking, the head and everything "worktree" holds (a commit or a
//               checkout changes what the work tree differs from);
//   "all"       everything, the repository's configuration too (remotes, identity, signing).
import type { RefreshScope } from "./types";

const RANK: Record<RefreshScope, number> = { worktree: 0, refs: 1, all: 2 };

// The wider of two scopes; a pending scope is never lowered.
export function mergeScope(pending: RefreshScope | null, next: RefreshScope): RefreshScope {
  if (pending === null) return next;
  return RANK[next] > RANK[pending] ? next : pending;
}

// Whether a change of `changed` re-reads a read declared with `read`.
export function covers(changed: RefreshScope, read: RefreshScope): boolean {
  return RANK[read] <= RANK[changed];
}

// The watcher's event: a change under HEAD, refs or an operation's state files re-reads
// everything (configuration edits come with no event of their own, so a refs event is the time to
// catch them too); otherwise the work tree and the conflicts.
export function eventScope(payload: { refs: boolean; worktree: boolean }): RefreshScope {
  return payload.refs ? "all" : "worktree";
}

// ---- Echoes of the page's own writes ----
//
// A write the page runs changes files the watcher sees, so after the page has re-read what the
// write touched, the watcher reports the same change again some 250 ms to a second later. Reading
// the graph, the stacks and the remote branches again for that echo would double the cost of
// every commit on a large repository. The echo still re-reads every cheap read of its scope, and
// the cheap reads of the head (summary, head description, stashes, undo, worktrees) act as
// witnesses: when one of them answers differently from the re-read after the write, something else
// moved too and the heavy reads follow. What an echo can hide is a change outside the head made
// in the same second by another program (a fetch in a terminal); the next event, a tab switch or
// Refresh reads it.

export const ECHO_WINDOW_MS = 2000;

export interface Echo {
  scope: RefreshScope;
  until: number;
}

// What a watcher event re-reads: "echo" when it can be the echo of the page's last write (that
// write re-read the references, and its window is still open), in which case the heavy reads wait
// for the witnesses; otherwise everything in the event's scope.
export type EventPlan = { kind: "read" | "echo"; scope: RefreshScope };

export function planEvent(scope: RefreshScope, echo: Echo | null, now: number): EventPlan {
  const isEcho = echo !== null && now <= echo.until && covers(echo.scope, "refs") && covers(scope, "refs");
  return { kind: isEcho ? "echo" : "read", scope };
}
