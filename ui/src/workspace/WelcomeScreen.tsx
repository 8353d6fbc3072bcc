// What the window shows while no repository is: open one, clone one, or pick a recent one.
import { AppMark } from "../icons";
import { KanaBackground } from "../kana";
import { CancelRunning } from "../running";
import type { RecentRepository } from "./logic";

export interface WelcomeScreenProps {
  busy: boolean;
  texture: boolean;
  recent: RecentRepository[];
  onOpen: () => void;
  onClone: () => void;
  onOpenRecent: (path: string) => void;
  onTogglePinned: (path: string) => void;
  onForget: (path: string) => void;
}

export function WelcomeScreen({ busy, texture, recent, onOpen, onClone, onOpenRecent, onTogglePinned, onForget }: WelcomeScreenProps) {
  return (
    <div className="welcome">
      {texture && <KanaBackground />}
      <div className="mark">
        <AppMark size={56} />
      </div>
      <h1>Brisel</h1>
      <p>Open a repository and start working — branches, history, conflicts and remotes, with nothing to set up first.</p>
      <div className="welcome-actions">
        <button type="button" className="button primary" disabled={busy} onClick={onOpen}>
          {busy ? "Opening…" : "Open a repository"}
        </button>
        <button type="button" className="button" disabled={busy} onClick={onClone}>
          Clone…
        </button>
        <CancelRunning />
      </div>
      {recent.length > 0 && (
        <div className="recents">
          <div className="recents-head">Recent</div>
          {recent.map((entry) => (
            <div className="recent-row" key={entry.path}>
              <button type="button" className="recent" title={entry.path} disabled={busy} onClick={() => onOpenRecent(entry.path)}>
                <span className="recent-name">{entry.name}</span>
                <span className="recent-path">{entry.path}</span>
              </button>
              <button
                type="button"
                className={`pin${entry.pinned ? " on" : ""}`}
                title={entry.pinned ? "Unpin" : "Pin to the top"}
                aria-label={entry.pinned ? `Unpin ${entry.name}` : `Pin ${entry.name}`}
                onClick={() => onTogglePinned(entry.path)}
              >
                ★
              </button>
              <button
                type="button"
                className="pin"
                title="Forget this one"
                aria-label={`Forget ${entry.name}`}
                onClick={() => onForget(entry.path)}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
