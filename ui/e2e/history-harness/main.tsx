// A stand-in workspace for the history views' end-to-end tests: it reads the repository named in
// the address through the real command client and places the views as the workspace does, with
// the same reads and actions. Built only by ui/e2e/history.test.mjs; never part of the program.
import { StrictMode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import * as api from "../../src/bridge/commands";
import type * as R from "../../src/bridge/records";
import { chooseTransport, setTransport } from "../../src/bridge/transport";
import { ToastProvider, useToasts } from "../../src/primitives";
import { DEFAULT_DIFF_OPTIONS, type DiffOptions } from "../../src/session";
import { CommitDetailPanel } from "../../src/history/CommitDetailPanel";
import { CommitGraphView, type Landing } from "../../src/history/CommitGraphView";
import { CommitSearchBox, CommitSearchResults, useCommitSearch } from "../../src/history/CommitSearch";
import { CompareView } from "../../src/history/CompareView";
import { DiffControls, DiffView } from "../../src/history/DiffView";
import { commitDiffBase, FilePane, type FilePaneKind } from "../../src/history/FilePane";
import "../../src/styles.css";

const repo = new URLSearchParams(location.search).get("repo") ?? "";

function Harness() {
  const toasts = useToasts();
  const [view, setView] = useState<"history" | "changes" | "compare">("history");
  const [graph, setGraph] = useState<R.CommitGraphDto | null>(null);
  const [landings, setLandings] = useState<Landing[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [detail, setDetail] = useState<R.CommitDetailDto | null>(null);
  const [file, setFile] = useState<string | null>(null);
  const [pane, setPane] = useState<FilePaneKind>("diff");
  const [fileDiff, setFileDiff] = useState<R.FileDiffDto | null>(null);
  const [diffError, setDiffError] = useState<string | null>(null);
  const [blame, setBlame] = useState<R.BlameChunkDto[] | null>(null);
  const [history, setHistory] = useState<R.HistoryEntryDto[] | null>(null);
  const [paneError, setPaneError] = useState<string | null>(null);
  const [query, setQuery] = useState<string | null>(null);
  const [options, setOptions] = useState<DiffOptions>(DEFAULT_DIFF_OPTIONS);
  const [busy, setBusy] = useState(false);
  const [tree, setTree] = useState<R.StatusEntryDto[]>([]);
  const [changes, setChanges] = useState<{ file: string; staged: boolean } | null>(null);
  const [changesDiff, setChangesDiff] = useState<R.FileDiffDto | null>(null);
  const [cmp, setCmp] = useState({ from: "", to: "", file: null as string | null });
  const [cmpFiles, setCmpFiles] = useState<R.CompareFileDto[]>([]);
  const [cmpDiff, setCmpDiff] = useState<R.FileDiffDto | null>(null);
  const [cmpError, setCmpError] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);

  const refresh = useCallback(async () => {
    const [g, wt, st] = await Promise.all([
      api.commitGraph(repo),
      api.workingTree(repo).catch(() => []),
      api.stacks(repo).catch(() => null),
    ]);
    setGraph(g);
    setTree(wt);
    setLandings(
      (st?.branches ?? []).filter((b) => b.landedIn !== null && b.tip).map((b) => ({ from: b.tip, to: b.landedIn! })),
    );
    return g;
  }, []);

  useEffect(() => {
    refresh().then((g) => setSelected(g.rows[0]?.id ?? null), (e) => toasts.push("danger", api.errorText(e)));
  }, [refresh, toasts]);

  useEffect(() => {
    setFile(null);
    if (selected === null) return setDetail(null);
    let live = true;
    api.commitDetail(repo, selected).then((d) => live && setDetail(d), () => live && setDetail(null));
    return () => {
      live = false;
    };
  }, [selected]);

  useEffect(() => {
    setPane("diff");
    setBlame(null);
    setHistory(null);
    setPaneError(null);
  }, [file]);

  useEffect(() => {
    setFileDiff(null);
    setDiffError(null);
    if (!detail || !file) return;
    let live = true;
    api.compareFile(repo, commitDiffBase(detail), detail.id, file).then(
      (d) => live && setFileDiff(d),
      (e) => live && setDiffError(api.errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [detail, file]);

  useEffect(() => {
    if (!file || pane === "diff") return;
    setPaneError(null);
    let live = true;
    const read = pane === "blame" ? api.blame(repo, file).then((b) => live && setBlame(b)) : api.fileHistory(repo, file).then((h) => live && setHistory(h));
    read.catch((e) => live && setPaneError(api.errorText(e)));
    return () => {
      live = false;
    };
  }, [file, pane]);

  useEffect(() => {
    if (!changes) return setChangesDiff(null);
    api.fileDiff(repo, changes.file, changes.staged).then(setChangesDiff, () => setChangesDiff(null));
  }, [changes, tree]);

  useEffect(() => {
    if (view !== "compare" || cmp.from.trim() === "" || cmp.to.trim() === "") return;
    const timer = setTimeout(() => {
      api.compare(repo, cmp.from.trim(), cmp.to.trim()).then(
        (f) => (setCmpFiles(f), setCmpError(null)),
        (e) => (setCmpFiles([]), setCmpError(api.errorText(e))),
      );
    }, 250);
    return () => clearTimeout(timer);
  }, [view, cmp.from, cmp.to]);

  useEffect(() => {
    setCmpDiff(null);
    if (view !== "compare" || !cmp.file) return;
    api.compareFile(repo, cmp.from.trim(), cmp.to.trim(), cmp.file).then(setCmpDiff, () => {});
  }, [view, cmp.file, cmp.from, cmp.to]);

  const action = async (run: () => Promise<unknown>, text?: string) => {
    setBusy(true);
    try {
      await run();
      await refresh();
      if (text) toasts.push("success", text);
    } catch (e) {
      toasts.push("danger", api.errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const matches = useCommitSearch(graph?.rows, query);
  const select = useCallback((id: string) => setSelected(id), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "f" && e.ctrlKey) {
        e.preventDefault();
        setView("history");
        setQuery((q) => q ?? "");
        requestAnimationFrame(() => searchField.current?.select());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const trimmed = (query ?? "").trim();
  return (
    <div className={`app mode-${view}`} style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div className="harness-bar" style={{ display: "flex", gap: 8, padding: 4 }}>
        <button type="button" onClick={() => setView("history")}>History</button>
        <button type="button" onClick={() => setView("changes")}>Changes</button>
        {busy && <span>busy</span>}
      </div>
      {view === "compare" ? (
        <CompareView
          from={cmp.from}
          to={cmp.to}
          files={cmpFiles}
          selected={cmp.file}
          diff={cmpDiff}
          error={cmpError}
          busy={busy}
          suggestions={["HEAD", "main"]}
          onFrom={(from) => setCmp((c) => ({ ...c, from }))}
          onTo={(to) => setCmp((c) => ({ ...c, to }))}
          onSwap={() => setCmp((c) => ({ ...c, from: c.to, to: c.from }))}
          onSelect={(f) => setCmp((c) => ({ ...c, file: f }))}
          onClose={() => setView("history")}
        />
      ) : view === "changes" ? (
        <div className="split side-by-side" style={{ display: "grid", gridTemplateColumns: "300px 1fr", flex: 1, minHeight: 0 }}>
          <div className="panel">
            {tree.flatMap((entry) =>
              [
                entry.unstaged && { staged: false, label: "unstaged" },
                entry.staged && { staged: true, label: "staged" },
              ]
                .filter((x): x is { staged: boolean; label: string } => !!x)
                .map((side) => (
                  <button key={`${entry.path}:${side.label}`} type="button" onClick={() => setChanges({ file: entry.path, staged: side.staged })}>
                    {entry.path} ({side.label})
                  </button>
                )),
            )}
          </div>
          <div className="panel diff-wrap">
            {changesDiff && changes && (
              <>
                <div className="diff-head">
                  <span className="path">{changesDiff.path}</span>
                  <span className="tag">{changes.staged ? "staged" : "unstaged"}</span>
                  <DiffControls options={options} onChange={setOptions} />
                </div>
                <div className="diff-scroll">
                  <DiffView
                    diff={changesDiff}
                    staged={changes.staged}
                    busy={busy}
                    options={options}
                    onStageHunk={(header, stage) => void action(() => api.stageHunk(repo, changes.file, header, stage))}
                    onStageLines={(header, lines, stage) =>
                      void action(
                        () => api.stageLines(repo, changes.file, header, lines, stage),
                        `${stage ? "Staged" : "Unstaged"} ${lines.length} ${lines.length === 1 ? "line" : "lines"}`,
                      )
                    }
                  />
                </div>
              </>
            )}
          </div>
        </div>
      ) : (
        <div className="split" style={{ display: "grid", gridTemplateColumns: detail ? "1fr 420px" : "1fr", flex: 1, minHeight: 0 }}>
          <div className="panel" style={{ display: "flex", flexDirection: "column", minHeight: 0 }}>
            {query !== null && (
              <CommitSearchBox
                inputRef={searchField}
                query={query}
                count={matches.length}
                total={graph?.rows.length ?? 0}
                onQuery={setQuery}
                onClose={() => setQuery(null)}
              />
            )}
            {detail && file ? (
              <FilePane
                file={file}
                selected={selected}
                pane={pane}
                diff={fileDiff}
                diffError={diffError}
                blame={blame}
                history={history}
                paneError={paneError}
                options={options}
                onOptions={setOptions}
                onPane={setPane}
                onClose={() => setFile(null)}
                onSelectCommit={setSelected}
              />
            ) : trimmed !== "" ? (
              <CommitSearchResults rows={matches} selected={selected} onSelect={select} />
            ) : graph ? (
              <CommitGraphView
                graph={graph}
                selected={selected}
                onSelect={select}
                landings={landings}
                onOpen={() => detail && detail.files[0] && setFile(detail.files[0].path)}
              />
            ) : null}
          </div>
          {detail && (
            <div className="panel" style={{ minHeight: 0, overflow: "hidden" }}>
              <CommitDetailPanel
                repoPath={repo}
                commit={detail}
                selectedFile={file}
                onSelectFile={setFile}
                onVisit={(id) => void action(() => api.checkoutCommit(repo, id))}
                onCompare={(id) => {
                  setCmp({ from: `${id}^`, to: id, file: null });
                  setCmpFiles([]);
                  setCmpError(null);
                  setView("compare");
                }}
                onCopy={() => {}}
                onEditNote={async (id, namespace, message) => {
                  await api.setNote(repo, id, namespace, message);
                  setDetail(await api.commitDetail(repo, id));
                  toasts.push("success", message.trim() !== "" ? "Note saved" : "Note removed");
                }}
                busy={busy}
              />
            </div>
          )}
        </div>
      )}
    </div>
  );
}

setTransport(chooseTransport());
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ToastProvider>
      <Harness />
    </ToastProvider>
  </StrictMode>,
);
