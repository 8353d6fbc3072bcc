// The one-line summary at the bottom: branch, working tree, stacks, tracking and the graph.
import type { AheadBehindDto } from "../bridge/records";
import { useWriteInProgress } from "../bridge/writes";

export interface StatusBarProps {
  branch: string | null;
  detached: boolean;
  changed: number;
  staged: number;
  stacked: number;
  needsRestack: number;
  finished: number;
  commits: number;
  tookMs: number | null;
  hasRemote: boolean;
  tracking: AheadBehindDto | null;
}

export function StatusBar(props: StatusBarProps) {
  const { tracking } = props;
  const writing = useWriteInProgress();
  return (
    <div className="statusbar">
      {writing && (
        <span className="item writing" role="status">
          Working…
        </span>
      )}
      <span className="item">
        <span className={`dot${props.changed > 0 ? " dirty" : ""}`} aria-hidden="true" />
        {props.detached ? "detached HEAD" : (props.branch ?? "no commits")}
      </span>
      <span className="item">
        {props.changed === 0 ? "clean" : `${props.changed} changed`}
        {props.staged > 0 && <span className="num">· {props.staged} staged</span>}
      </span>
      <span className="item">
        {props.stacked} stacked
        {props.needsRestack > 0 && <span className="warn">· {props.needsRestack} stale</span>}
      </span>
      {props.finished > 0 && <span className="item">{props.finished} finished</span>}
      <span className="spacer" />
      <span className="item">
        {!props.hasRemote ? (
          "no remote"
        ) : !tracking ? (
          "not pushed yet"
        ) : tracking.ahead === 0 && tracking.behind === 0 ? (
          <span className="num">up to date</span>
        ) : (
          <span className="num">
            {tracking.ahead > 0 && `↑${tracking.ahead}`}
            {tracking.ahead > 0 && tracking.behind > 0 && " "}
            {tracking.behind > 0 && <span className="warn">↓{tracking.behind}</span>}
          </span>
        )}
      </span>
      <span className="item num">
        {props.commits.toLocaleString()} commits
        {props.tookMs !== null && ` · ${props.tookMs}ms`}
      </span>
    </div>
  );
}
