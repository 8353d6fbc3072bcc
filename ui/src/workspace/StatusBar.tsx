// The one-line summary at the bottom: branch, working tree, stacks, tracking and the graph. A
// count that is still being read for the first time (null) says so, never zero.
import { useRunningJobs } from "../bridge/jobs";
import type { AheadBehindDto } from "../bridge/records";
import { useWriteInProgress } from "../bridge/writes";
import { CancelRunning } from "../running";

export interface StatusBarProps {
  branch: string | null;
  detached: boolean;
  changed: number | null;
  staged: number;
  stacked: number | null;
  needsRestack: number;
  finished: number;
  commits: number | null;
  tookMs: number | null;
  hasRemote: boolean;
  tracking: AheadBehindDto | null;
}

export function StatusBar(props: StatusBarProps) {
  const { tracking } = props;
  const writing = useWriteInProgress();
  const waiting = useRunningJobs().length > 0;
  return (
    <div className="statusbar">
      {(writing || waiting) && (
        <span className="item writing">
          <span role="status">Working…</span>
          <CancelRunning />
        </span>
      )}
      <span className="item">
        <span className={`dot${props.changed !== null && props.changed > 0 ? " dirty" : ""}`} aria-hidden="true" />
        {props.detached ? "detached HEAD" : (props.branch ?? "no commits")}
      </span>
      <span className="item">
        {props.changed === null ? <span className="reading">reading changes…</span> : props.changed === 0 ? "clean" : `${props.changed} changed`}
        {props.staged > 0 && <span className="num">· {props.staged} staged</span>}
      </span>
      <span className="item">
        {props.stacked === null ? <span className="reading">reading branches…</span> : `${props.stacked} stacked`}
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
      {props.commits === null ? (
        <span className="item">
          <span className="reading">reading history…</span>
        </span>
      ) : (
        <span className="item num">
          {props.commits.toLocaleString()} commits
          {props.tookMs !== null && ` · ${props.tookMs}ms`}
        </span>
      )}
    </div>
  );
}
