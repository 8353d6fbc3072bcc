// The bar under the tabs: the repository and branch, the remote and branch verbs, the view
// switch, commands, undo, refresh and the theme.
import type { ReactNode } from "react";
import type { HeadDescriptionDto } from "../bridge/records";
import {
  BranchIcon,
  CommitIcon,
  DarkIcon,
  FetchIcon,
  LightIcon,
  PullIcon,
  PushIcon,
  RefreshIcon,
  RestackIcon,
  SearchIcon,
  StashIcon,
  SystemIcon,
  UndoIcon,
} from "../icons";
import { Tooltip } from "../primitives";
import { keyText, refresh, showChanges, showHistory, togglePalette } from "../registry/rows";
import { THEME_CYCLE, type Theme } from "../session";
import { useWindowWidth } from "../session";
import { plural } from "./logic";
import type { ViewMode } from "./types";

export interface ToolbarProps {
  repoName: string;
  branch: string | null;
  detached: boolean;
  mode: ViewMode;
  onMode: (mode: ViewMode) => void;
  changedCount: number;
  stagedCount: number;
  needsRestack: number;
  busy: boolean;
  theme: Theme;
  onTheme: (theme: Theme) => void;
  undoable: string | null;
  onUndo: () => void;
  onBranch: () => void;
  onStash: () => void;
  onRestack: () => void;
  onRefresh: () => void;
  onPalette: () => void;
  onFetch: () => void;
  onPull: () => void;
  onPush: () => void;
  hasRemote: boolean;
  ahead: number;
  behind: number;
}

export const NARROW_TOOLBAR = 1000;

const THEME_ICONS: Record<Theme, () => ReactNode> = {
  light: () => <LightIcon size={15} />,
  dark: () => <DarkIcon size={15} />,
  system: () => <SystemIcon size={15} />,
};

const Badge = ({ n }: { n: number }) => (n > 0 ? <span className="badge">{n}</span> : null);

export function Toolbar(props: ToolbarProps) {
  const width = useWindowWidth();
  const narrow = width < NARROW_TOOLBAR;
  const { busy, hasRemote, ahead, behind } = props;
  const noRemote = "This repository has no remote";
  const next = THEME_CYCLE[props.theme];
  return (
    <div className="toolbar">
      <div className="repo-id" title={props.detached ? "HEAD is detached — you are visiting a commit" : props.repoName}>
        <span className="name">{props.repoName}</span>
        <span className="branch">
          <BranchIcon size={13} />
          {props.detached ? "detached" : (props.branch ?? "no commits")}
        </span>
      </div>
      <Tooltip label={hasRemote ? "Fetch from the remote" : noRemote}>
        <button type="button" className="tool remote" aria-label="Fetch" disabled={busy || !hasRemote} onClick={props.onFetch}>
          <FetchIcon />
          <span className="label">Fetch</span>
          <Badge n={behind} />
        </button>
      </Tooltip>
      <Tooltip label={!hasRemote ? noRemote : behind > 0 ? `Bring down ${behind} ${plural(behind, "commit", "commits")}` : "Nothing to pull"}>
        <button
          type="button"
          className="tool remote"
          aria-label="Pull"
          disabled={busy || !hasRemote || behind === 0}
          onClick={props.onPull}
        >
          <PullIcon />
          <span className="label">Pull</span>
        </button>
      </Tooltip>
      <Tooltip label={!hasRemote ? noRemote : ahead > 0 ? `Push ${ahead} ${plural(ahead, "commit", "commits")}` : "Nothing to push"}>
        <button
          type="button"
          className={`tool remote${ahead > 0 ? " ready" : ""}`}
          aria-label="Push"
          disabled={busy || !hasRemote || ahead === 0}
          onClick={props.onPush}
        >
          <PushIcon />
          <span className="label">Push</span>
          <Badge n={ahead} />
        </button>
      </Tooltip>
      <span className="tool-sep first" />
      <Tooltip label="New branch">
        <button type="button" className="tool verb" aria-label="Branch" disabled={busy} onClick={props.onBranch}>
          <BranchIcon />
          <span className="label">Branch</span>
        </button>
      </Tooltip>
      <Tooltip label="Stash changes">
        <button
          type="button"
          className="tool verb"
          aria-label="Stash"
          disabled={busy || props.changedCount === 0}
          onClick={props.onStash}
        >
          <StashIcon />
          <span className="label">Stash</span>
        </button>
      </Tooltip>
      <Tooltip label={props.needsRestack > 0 ? "Restack the stale branch" : "Nothing needs restacking"}>
        <button
          type="button"
          className="tool verb"
          aria-label="Restack"
          disabled={busy || props.needsRestack === 0}
          onClick={props.onRestack}
        >
          <RestackIcon />
          <span className="label">Restack</span>
          <Badge n={props.needsRestack} />
        </button>
      </Tooltip>
      <span className="tool-sep" />
      <Tooltip label="Go to Changes, where staged work is committed">
        <button
          type="button"
          className={`tool${props.stagedCount > 0 ? " primary" : ""}`}
          aria-label="Commit"
          disabled={busy}
          onClick={() => props.onMode("changes")}
        >
          <CommitIcon />
          <span>Commit</span>
          <Badge n={props.stagedCount} />
        </button>
      </Tooltip>
      <span className="tool-spacer" />
      <div className="seg view" role="group" aria-label="View">
        <Tooltip label="The commit graph" shortcut={keyText(showHistory)}>
          <button
            type="button"
            className={props.mode === "history" ? "on" : undefined}
            aria-label="History"
            onClick={() => props.onMode("history")}
          >
            History
          </button>
        </Tooltip>
        <Tooltip label="What is changed, staged and ready to commit" shortcut={keyText(showChanges)}>
          <button
            type="button"
            className={props.mode === "changes" ? "on" : undefined}
            aria-label="Changes"
            onClick={() => props.onMode("changes")}
          >
            Changes
            {props.changedCount > 0 && <span className="count">{props.changedCount}</span>}
          </button>
        </Tooltip>
      </div>
      <Tooltip label="Commands" shortcut={keyText(togglePalette)}>
        <button type="button" className="icon-button" aria-label="Commands" onClick={props.onPalette}>
          <SearchIcon />
        </button>
      </Tooltip>
      {props.undoable !== null && (
        <Tooltip label={`Undo ${props.undoable}`} detail="Keeps your uncommitted changes">
          <button type="button" className="icon-button" aria-label="Undo" disabled={busy} onClick={props.onUndo}>
            <UndoIcon />
          </button>
        </Tooltip>
      )}
      <Tooltip label="Refresh" shortcut={keyText(refresh)}>
        <button type="button" className="icon-button" aria-label="Refresh" disabled={busy} onClick={props.onRefresh}>
          <RefreshIcon />
        </button>
      </Tooltip>
      <span className="tool-sep" />
      {narrow ? (
        <Tooltip label={`Theme: ${props.theme}`} detail={`Switch to ${next}`}>
          <button
            type="button"
            className="icon-button"
            aria-label={`Theme: ${props.theme}. Switch to ${next}`}
            onClick={() => props.onTheme(next)}
          >
            {THEME_ICONS[props.theme]()}
          </button>
        </Tooltip>
      ) : (
        <div className="seg theme" role="group" aria-label="Theme">
          {(["light", "system", "dark"] as Theme[]).map((t) => (
            <Tooltip key={t} label={t === "system" ? "Follow the system theme" : `Always ${t}`}>
              <button
                type="button"
                className={props.theme === t ? "on" : undefined}
                aria-label={`${t} theme`}
                aria-pressed={props.theme === t}
                onClick={() => props.onTheme(t)}
              >
                {THEME_ICONS[t]()}
              </button>
            </Tooltip>
          ))}
        </div>
      )}
    </div>
  );
}

export interface DetachedBarProps {
  description: HeadDescriptionDto;
  onCheckout: (branch: string) => void;
  onNewBranch: () => void;
}

export function DetachedBar({ description, onCheckout, onNewBranch }: DetachedBarProps) {
  return (
    <div className="detached-bar">
      <span>
        Detached at <span className="mono">{description.commit.slice(0, 8)}</span> — {description.summary}
      </span>
      {description.onBranches.length > 0 ? (
        <span className="detached-back">
          Back to:
          {description.onBranches.slice(0, 4).map((branch) => (
            <button key={branch} type="button" className="button" onClick={() => onCheckout(branch)}>
              {branch}
            </button>
          ))}
        </span>
      ) : (
        <span className="detached-back">
          No branch contains this commit — make one here to keep it.
          <button type="button" className="button" onClick={onNewBranch}>
            New branch
          </button>
        </span>
      )}
    </div>
  );
}
