// The workspace in React: one context holding the workspace object (created once), selectors
// over its store, and reads that stay current while a component shows them.
import { createContext, useContext, useEffect, useRef } from "react";
import type { Answer, ReadDef } from "./queries";
import { queryKey } from "./queries";
import { useStoreSelector } from "./store";
import type { WorkspaceState } from "./state";
import type { Workspace } from "./workspace";
import type { Actions } from "./actions";

export interface WorkspaceHandle {
  ws: Workspace;
  actions: Actions;
}

export const WorkspaceContext = createContext<WorkspaceHandle | null>(null);

export function useWorkspaceHandle(): WorkspaceHandle {
  const handle = useContext(WorkspaceContext);
  if (!handle) throw new Error("the workspace is used outside its provider");
  return handle;
}

export const useWorkspace = () => useWorkspaceHandle().ws;
export const useActions = () => useWorkspaceHandle().actions;

// A piece of the workspace state; the component draws again only when it changes.
export function useWs<T>(select: (state: WorkspaceState) => T): T {
  return useStoreSelector(useWorkspace().store, select);
}

// The shown repository's answer of a repository read (none while it is first read).
export function useRepoAnswer<T>(def: ReadDef<[], T>): Answer<T> | undefined {
  return useWs((s) => (s.shown === null ? undefined : (s.answers[queryKey(def.command, s.shown, [])] as Answer<T> | undefined)));
}

// The data of a repository read, or none while it is read for the first time (or failed).
export function useRepoData<T>(def: ReadDef<[], T>): T | undefined {
  const answer = useRepoAnswer(def);
  return answer?.ok ? answer.data : undefined;
}

// A read with arguments, kept current while the component shows it; none while `args` is null.
// With `keepPrevious`, the last answer stays until the new key has one of its own.
export function useRead<A extends readonly unknown[], T>(
  def: ReadDef<A, T>,
  repo: string | null,
  args: A | null,
  options: { keepPrevious?: boolean } = {},
): Answer<T> | undefined {
  const ws = useWorkspace();
  const key = repo !== null && args !== null ? queryKey(def.command, repo, args) : null;
  useEffect(() => {
    if (repo === null || args === null) return;
    return ws.queries.observe(def, repo, ...args);
    // The key stands for the arguments.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ws, def, key]);
  const answer = useWs((s) => (key === null ? undefined : (s.answers[key] as Answer<T> | undefined)));
  const previous = useRef<Answer<T> | undefined>(undefined);
  if (key === null) {
    previous.current = undefined;
    return undefined;
  }
  if (answer !== undefined) previous.current = answer;
  return answer ?? (options.keepPrevious ? previous.current : undefined);
}
