// Typed access to what the desktop shell gives the page: the command call, the event
// subscription and the shell services the window may use. The shell defines `window.brisel`
// before any script of the page runs.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

interface ShellApi {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
  dialog: { open(options: OpenDialogOptions): Promise<string | string[] | null> };
  opener: { openUrl(url: string): Promise<null> };
  process: { restart(): Promise<null> };
  updater: { check(): Promise<unknown>; downloadAndInstall(): Promise<null> };
}

declare global {
  interface Window {
    brisel?: ShellApi;
  }
}

function shell(): ShellApi {
  if (!window.brisel) throw new Error("This page runs only inside the Brisel window.");
  return window.brisel;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke(command, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  return shell().listen(event, handler);
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return shell().dialog.open(Object.freeze({ ...options }));
}

export function openUrl(url: string): Promise<null> {
  return shell().opener.openUrl(url);
}

export interface RepoChangedPayload {
  path: string;
  refs: boolean;
  worktree: boolean;
}
