// The page's door to the back end: every generated command wrapper of ./commands, the page's own
// defaults where it calls a command with fewer or differently ordered arguments, and the shell's
// services. Nothing here caches, retries or converts an answer: a failed call rejects with the back
// end's text, and `errorText` turns any failure into what the user is shown.
import * as commands from "./commands";
import type {
  EventPayloads,
  IgnoreDestination,
  MergeOutcome,
  PushForce,
  RewriteStepInput,
  SessionState,
  SigningFormat,
} from "./records";
import { transport, type PickOptions, type ShellEvent } from "./transport";
import type { ShellUpdate } from "./records";

export * from "./commands";

// A front-end step that failed shows its own message; a rejected command shows the back end's
// text exactly as it came: no prefix, no translation, no trimming.
export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

// ---- Shell services ----

export function listen<K extends keyof EventPayloads>(
  event: K,
  handler: (event: ShellEvent<EventPayloads[K]>) => void,
): Promise<() => void> {
  return transport().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

// Ends a subscription whose `listen` promise may not have settled yet: it ends as soon as it does.
export function unlistenWhenReady(pending: Promise<() => void>): void {
  pending.then(
    (stop) => stop(),
    () => {},
  );
}

export function pickPath(options: PickOptions): Promise<string | string[] | null> {
  return transport().pickPath(Object.freeze({ ...options }));
}

export function openUrl(url: string): Promise<unknown> {
  return transport().openUrl(url);
}

// The update service: null when there is no newer release.
export function checkUpdate(): Promise<ShellUpdate | null> {
  return transport().checkUpdate();
}

// Downloads, verifies and installs the release the service found under `id`; the program then
// needs a restart.
export function installUpdate(id: number): Promise<unknown> {
  return transport().installUpdate(id);
}

export function restart(): Promise<unknown> {
  return transport().restart();
}

// ---- The page's own defaults ----

// Every row up to the back end's default limit, connections in the compact form (see GraphRowDto):
// a large history's full answer runs to hundreds of megabytes.
export const commitGraph = (path: string) => commands.commitGraph(path, null, "runs");
export const ignore = (path: string, pattern: string, destination: IgnoreDestination = "shared") =>
  commands.ignore(path, pattern, destination);
export const push = (path: string, branch: string, force?: PushForce | null, remote?: string | null) =>
  commands.push(path, branch, remote ?? null, force ?? null);
// Every step carries its message key, null where the step keeps the commit's own message.
export const rewriteApply = (path: string, steps: RewriteStepInput[]) =>
  commands.rewriteApply(
    path,
    steps.map((s) => ({ verb: s.verb, commit: s.commit, message: s.message ?? null })),
  );

// ---- Answers the back end writes as plain text or JSON, with the words they hold ----

export const readSession = () => commands.readSession() as Promise<SessionState | null>;
export const signing = (path: string) => commands.signing(path) as Promise<SigningFormat>;
export const merge = (path: string, branch: string) => commands.merge(path, branch) as Promise<MergeOutcome>;
