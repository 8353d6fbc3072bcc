// The calls that change a repository, as the back end's command table marks them (its kWrite
// rows, generated into ./commands as WRITE_COMMANDS). The back end runs the writes
// to one repository one at a time; the page starts no second one while one is running, so that
// nothing the user did not see waits in line behind a push or a restack, and it shows the running
// one (useWriteInProgress).
import { useSyncExternalStore } from "react";
import { WRITE_COMMANDS } from "./commands";

export { WRITE_COMMANDS };

export const WRITE_REFUSED = "Another change to this repository is still running. Try again when it has finished.";

// The repository a write is kept in order for: its "path" argument ("" when it names none).
export function writeKey(args: Record<string, unknown>): string {
  const path = typeof args.path === "string" ? args.path : "";
  return path.length > 1 ? path.replace(/\/+$/u, "") : path;
}

// The writes running now, by repository. One per repository at most: a second is refused.
export class WriteTracker {
  private readonly running = new Map<string, string>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  // Starts `call` unless a write to the same repository is running; reads always start.
  run<T>(command: string, args: Record<string, unknown>, call: () => Promise<T>): Promise<T> {
    if (!WRITE_COMMANDS.has(command)) return call();
    const key = writeKey(args);
    if (this.running.has(key)) return Promise.reject(WRITE_REFUSED);
    this.running.set(key, command);
    this.changed();
    const settle = () => {
      this.running.delete(key);
      this.changed();
    };
    let started: Promise<T>;
    try {
      started = call();
    } catch (failure) {
      settle();
      return Promise.reject(failure);
    }
    return started.finally(settle);
  }

  // The command of the write running on the repository at `path`, or null.
  runningOn(path: string): string | null {
    return this.running.get(writeKey({ path })) ?? null;
  }

  get size(): number {
    return this.running.size;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): number => this.version;

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }
}

export const writes = new WriteTracker();

// Whether a write is running anywhere: the page shows it while it runs.
export function useWriteInProgress(): boolean {
  useSyncExternalStore(writes.subscribe, writes.snapshot, writes.snapshot);
  return writes.size > 0;
}
