// The tracking badge at the end of a local branch row: two dots (the branch and its upstream)
// joined by what separates them, the counts beside, a sentence as its title.
import type { TrackingDto } from "../bridge/records";
import { syncState, trackingSyncText, type SyncState } from "./sync";

// An arrow between x positions a and b at y 5: the line runs 3 px inside each end, the head's
// outer points sit 2.2 px back from its tip and 1.8 px off the line.
function SyncArrow({ a, b }: { a: number; b: number }) {
  const dir = b > a ? 1 : -1;
  const x1 = a + 3 * dir;
  const x2 = b - 3 * dir;
  const back = x2 - 2.2 * dir;
  return (
    <>
      <line x1={x1} y1={5} x2={x2} y2={5} />
      <polyline points={`${back},3.2 ${x2},5 ${back},6.8`} />
    </>
  );
}

export function SyncGlyph({ kind }: { kind: SyncState["kind"] }) {
  const filledLeft = <circle cx={3} cy={5} r={2.5} fill="currentColor" stroke="none" />;
  const filledRight = <circle cx={15} cy={5} r={2.5} fill="currentColor" stroke="none" />;
  let drawing;
  switch (kind) {
    case "untracked":
    case "gone":
      drawing = (
        <>
          <circle cx={3} cy={5} r={2.5} fill="var(--muted-foreground)" stroke="none" />
          {kind === "untracked" ? (
            <circle cx={15} cy={5} r={2} strokeWidth={1} opacity={0.45} />
          ) : (
            <>
              <line x1={12.4} y1={2.4} x2={17.6} y2={7.6} />
              <line x1={17.6} y1={2.4} x2={12.4} y2={7.6} />
            </>
          )}
        </>
      );
      break;
    case "level":
      drawing = (
        <>
          {filledLeft}
          {filledRight}
          <line x1={6} y1={5} x2={12} y2={5} />
        </>
      );
      break;
    case "ahead":
      drawing = (
        <>
          {filledLeft}
          {filledRight}
          <SyncArrow a={3} b={15} />
        </>
      );
      break;
    case "behind":
      drawing = (
        <>
          {filledLeft}
          {filledRight}
          <SyncArrow a={15} b={3} />
        </>
      );
      break;
    case "diverged":
      drawing = (
        <>
          {filledLeft}
          {filledRight}
          <line x1={6} y1={3} x2={12} y2={3} />
          <polyline points="10,1.4 12,3 10,4.6" />
          <line x1={6} y1={7} x2={12} y2={7} />
          <polyline points="8,5.4 6,7 8,8.6" />
        </>
      );
      break;
  }
  return (
    <svg
      width={18}
      height={10}
      viewBox="0 0 18 10"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawing}
    </svg>
  );
}

export function SyncBadge({ tracked, branch }: { tracked: TrackingDto | null | undefined; branch: string }) {
  const state = syncState(tracked);
  return (
    <span className={`sync sync-${state.kind}`} title={trackingSyncText(state, branch, tracked?.upstream ?? null)}>
      <SyncGlyph kind={state.kind} />
      {(state.kind === "ahead" || state.kind === "diverged") && <span className="sync-n ahead">{state.ahead}</span>}
      {(state.kind === "behind" || state.kind === "diverged") && <span className="sync-n behind">{state.behind}</span>}
    </span>
  );
}
