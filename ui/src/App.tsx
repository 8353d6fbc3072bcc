import { useEffect, useState } from "react";
import { errorText, listen, pickPath, startupPaths, startupView, unwatchRepository, watchRepository } from "./bridge/commands";

// A first page for the window: it shows how the program was started, lets a repository be
// watched, and lists the events the back end sends. The workspace replaces it.

interface LogLine {
  at: string;
  text: string;
}

export function App() {
  const [view, setView] = useState<string | null>(null);
  const [paths, setPaths] = useState<string[]>([]);
  const [repo, setRepo] = useState("");
  const [watching, setWatching] = useState<string | null>(null);
  const [log, setLog] = useState<LogLine[]>([]);

  const note = (text: string) =>
    setLog((lines) => [{ at: new Date().toLocaleTimeString(), text }, ...lines].slice(0, 50));

  useEffect(() => {
    startupView().then(setView, () => setView(null));
    startupPaths().then(
      (found) => {
        setPaths(found);
        if (found.length > 0) setRepo(found[0]);
      },
      () => setPaths([]),
    );
    const ends = [
      listen("menu", (e) => note(`menu ${e.payload}`)),
      listen("repo-changed", (e) =>
        note(`repo-changed ${e.payload.path} refs=${e.payload.refs} worktree=${e.payload.worktree}`),
      ),
    ];
    return () => {
      for (const end of ends) end.then((stop) => stop());
    };
  }, []);

  const watch = async (path: string) => {
    try {
      await watchRepository(path);
      setWatching(path);
      note(`watching ${path}`);
    } catch (failure) {
      note(errorText(failure));
    }
  };

  const choose = async () => {
    try {
      const picked = await pickPath({ directory: true, title: "Open a repository" });
      if (typeof picked === "string") {
        setRepo(picked);
        await watch(picked);
      }
    } catch (failure) {
      note(errorText(failure));
    }
  };

  const stop = async () => {
    await unwatchRepository();
    setWatching(null);
    note("stopped watching");
  };

  return (
    <main className="first-page">
      <header className="brand">
        <img src="/favicon.svg?v=1" alt="" width={28} height={28} />
        <h1>Brisel</h1>
      </header>
      <section className="card">
        <h2>Start</h2>
        <p>
          View: <code>{view ?? "none"}</code>
        </p>
        <p>
          Paths: <code>{paths.length > 0 ? paths.join(", ") : "none"}</code>
        </p>
      </section>
      <section className="card">
        <h2>Repository</h2>
        <form
          className="row"
          onSubmit={(e) => {
            e.preventDefault();
            if (repo.trim() !== "") void watch(repo.trim());
          }}
        >
          <input
            aria-label="Repository path"
            value={repo}
            placeholder="/path/to/repository"
            onChange={(e) => setRepo(e.target.value)}
          />
          <button type="submit">Watch</button>
          <button type="button" onClick={() => void choose()}>
            Choose…
          </button>
          <button type="button" disabled={watching === null} onClick={() => void stop()}>
            Stop
          </button>
        </form>
        <p className="muted">{watching ? `Watching ${watching}` : "Nothing is watched."}</p>
      </section>
      <section className="card grow">
        <h2>Events</h2>
        <ol className="log">
          {log.map((line, i) => (
            <li key={log.length - i}>
              <span className="muted">{line.at}</span> {line.text}
            </li>
          ))}
        </ol>
      </section>
    </main>
  );
}
