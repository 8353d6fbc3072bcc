import { useEffect, useState } from "react";
import {
  errorText,
  listen,
  openRepository,
  pickPath,
  startupPaths,
  startupView,
  unlistenWhenReady,
  unwatchRepository,
  watchRepository,
} from "./bridge/commands";
import { AppMark, DarkIcon, LightIcon, SystemIcon } from "./icons";
import { KanaBackground } from "./kana";
import { EmptyState, Tooltip, useToasts } from "./primitives";
import { applyTheme, readTexture, readTheme, sessionSet, type Theme } from "./session";

// A first page for the window until the workspace replaces it: it opens a repository through the
// client, switches the theme, and lists the events the back end sends. Every text that comes from
// a repository is rendered as text.

interface LogLine {
  id: number;
  at: string;
  text: string;
}

const THEMES: { theme: Theme; label: string; Icon: typeof LightIcon }[] = [
  { theme: "light", label: "Light theme", Icon: LightIcon },
  { theme: "dark", label: "Dark theme", Icon: DarkIcon },
  { theme: "system", label: "Follow the system", Icon: SystemIcon },
];

let nextLine = 1;

export function App() {
  const toasts = useToasts();
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [texture, setTexture] = useState(readTexture);
  const [view, setView] = useState<string | null>(null);
  const [paths, setPaths] = useState<string[]>([]);
  const [repo, setRepo] = useState("");
  const [answer, setAnswer] = useState<string | null>(null);
  const [watching, setWatching] = useState<string | null>(null);
  const [log, setLog] = useState<LogLine[]>([]);

  const note = (text: string) =>
    setLog((lines) => [{ id: nextLine++, at: new Date().toLocaleTimeString(), text }, ...lines].slice(0, 50));

  useEffect(() => applyTheme(theme), [theme]);

  useEffect(() => {
    startupView().then(setView, () => setView(null));
    startupPaths().then(
      (found) => {
        setPaths(found);
        if (found.length > 0) setRepo(found[0]);
      },
      () => setPaths([]),
    );
    const subscriptions = [
      listen("menu", (e) => note(`menu ${e.payload}`)),
      listen("repo-changed", (e) =>
        note(`repo-changed ${e.payload.path} refs=${e.payload.refs} worktree=${e.payload.worktree}`),
      ),
    ];
    return () => subscriptions.forEach(unlistenWhenReady);
  }, []);

  const run = async (action: () => Promise<void>) => {
    try {
      await action();
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    }
  };

  const open = (path: string) =>
    run(async () => {
      const opened = await openRepository(path);
      setAnswer(JSON.stringify(opened, null, 2));
      await watchRepository(opened.path);
      setWatching(opened.path);
      toasts.push("info", `Watching ${opened.name}`);
    });

  const choose = () =>
    run(async () => {
      const picked = await pickPath({ directory: true, title: "Open a repository" });
      if (typeof picked === "string") {
        setRepo(picked);
        await open(picked);
      }
    });

  const stop = () =>
    run(async () => {
      await unwatchRepository();
      setWatching(null);
      note("stopped watching");
    });

  return (
    <main className="first-page">
      {texture && <KanaBackground />}
      <header className="brand">
        <AppMark size={36} />
        <h1>Brisel</h1>
        <span style={{ flex: 1 }} />
        <div className="theme-switch" role="group" aria-label="Theme">
          {THEMES.map(({ theme: t, label, Icon }) => (
            <Tooltip key={t} label={label}>
              <button
                type="button"
                className={`icon-button${theme === t ? " on" : ""}`}
                aria-pressed={theme === t}
                onClick={() => setTheme(t)}
              >
                <Icon size={14} />
              </button>
            </Tooltip>
          ))}
        </div>
        <label className="muted">
          <input
            type="checkbox"
            checked={texture}
            onChange={(e) => {
              setTexture(e.target.checked);
              sessionSet("brisel.texture", e.target.checked);
            }}
          />{" "}
          Texture
        </label>
      </header>
      <section className="card">
        <h2>Start</h2>
        <p className="muted">
          View: <code>{view ?? "none"}</code> · Paths: <code>{paths.length > 0 ? paths.join(", ") : "none"}</code>
        </p>
      </section>
      <section className="card">
        <h2>Repository</h2>
        <form
          className="row"
          onSubmit={(e) => {
            e.preventDefault();
            if (repo.trim() !== "") void open(repo.trim());
          }}
        >
          <input
            aria-label="Repository path"
            value={repo}
            placeholder="/path/to/repository"
            onChange={(e) => setRepo(e.target.value)}
          />
          <button type="submit" className="button primary">
            Open
          </button>
          <button type="button" className="button" onClick={() => void choose()}>
            Choose…
          </button>
          <button type="button" className="button" disabled={watching === null} onClick={() => void stop()}>
            Stop watching
          </button>
        </form>
        {answer === null ? (
          <EmptyState title="No repository open">Type a path, or choose a folder.</EmptyState>
        ) : (
          <pre className="answer" aria-label="Answer">
            {answer}
          </pre>
        )}
      </section>
      <section className="card">
        <h2>Events</h2>
        {log.length === 0 ? (
          <EmptyState title="Nothing yet">Changes in a watched repository show here.</EmptyState>
        ) : (
          <ol className="log">
            {log.map((line) => (
              <li key={line.id}>
                <span className="muted">{line.at}</span> {line.text}
              </li>
            ))}
          </ol>
        )}
      </section>
    </main>
  );
}
