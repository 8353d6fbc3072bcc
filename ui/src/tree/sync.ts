// How a branch stands against its upstream, from its tracking record.
import type { TrackingDto } from "../bridge/records";

export type SyncState =
  | { kind: "level" }
  | { kind: "ahead"; ahead: number }
  | { kind: "behind"; behind: number }
  | { kind: "diverged"; ahead: number; behind: number }
  | { kind: "untracked" }
  | { kind: "gone" };

export function syncState(t: TrackingDto | null | undefined): SyncState {
  if (!t) return { kind: "untracked" };
  if (t.gone) return { kind: "gone" };
  if (t.upstream === null) return { kind: "untracked" };
  if (t.ahead > 0 && t.behind > 0) return { kind: "diverged", ahead: t.ahead, behind: t.behind };
  if (t.ahead > 0) return { kind: "ahead", ahead: t.ahead };
  if (t.behind > 0) return { kind: "behind", behind: t.behind };
  return { kind: "level" };
}

export function trackingSyncText(state: SyncState, branch: string, upstream: string | null): string {
  const up = upstream ?? "its upstream";
  switch (state.kind) {
    case "level":
      return `In step with ${up}`;
    case "ahead":
      return `${state.ahead} to push to ${up}`;
    case "behind":
      return `${state.behind} to pull from ${up}`;
    case "diverged":
      return `Diverged from ${up} — ${state.ahead} to push, ${state.behind} to pull`;
    case "untracked":
      return `${branch} is not on any remote yet — nothing to compare against`;
    case "gone":
      return `${up} no longer exists — the branch was probably merged and tidied up`;
  }
}
