// The page's reads of the back end as keyed queries. A read is named by its command, the
// repository and its arguments; its answer is kept under that key, so a tab that is not shown
// keeps its answers and shows them again at once, and two parts of the page asking the same thing
// share one call. A change invalidates the reads of its scope (./scopes): the ones in use are read
// again, the others on their next use. An answer equal to the one held is dropped, so nothing
// that shows it draws again.
import { errorText } from "../bridge/client";
import { covers } from "./scopes";
import type { RefreshScope } from "./types";

export type Answer<T> = { ok: true; data: T } | { ok: false; error: string };

export interface ReadDef<A extends readonly unknown[], T> {
  command: string;
  // The narrowest change that can alter the answer.
  scope: RefreshScope;
  // Slow on a large repository (the graph, the stacks, remote branches): an echo of the page's
  // own write does not read it again unless a witness moved (./scopes).
  heavy?: boolean;
  // A cheap read of the head whose change tells a new change from an echo.
  witness?: boolean;
  // A background read: a failure answers this, and shows nothing.
  fallback?: T;
  // A failure keeps the answer held (a refresh whose graph read fails leaves the graph shown).
  keepOnFailure?: boolean;
  same?: (a: T, b: T) => boolean;
  call: (repo: string, ...args: A) => Promise<T>;
  // A read whose answer can be shown in part while the rest arrives (the graph's first rows):
  // used in place of `call` when nothing is held, so that a part never replaces a whole answer.
  callInParts?: (first: (part: T) => void, repo: string, ...args: A) => Promise<T>;
}

// Any read, for the places that hold reads of several shapes.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyRead = ReadDef<any, any>;

export function readDef<A extends readonly unknown[], T>(def: ReadDef<A, T>): ReadDef<A, T> {
  return def;
}

export function queryKey(command: string, repo: string, args: readonly unknown[]): string {
  return JSON.stringify([command, repo, ...args]);
}

// Structural equality of two answers as they came from JSON (typed arrays compared by element).
export function sameAnswer(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameAnswer(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  if (ArrayBuffer.isView(a) || ArrayBuffer.isView(b)) {
    if (!ArrayBuffer.isView(a) || !ArrayBuffer.isView(b) || a.constructor !== b.constructor) return false;
    const x = a as unknown as ArrayLike<unknown>;
    const y = b as unknown as ArrayLike<unknown>;
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!Object.is(x[i], y[i])) return false;
    return true;
  }
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!sameAnswer((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

// Where the answers live: the workspace's store, so that views select them like any other state.
export interface AnswerShelf {
  get(key: string): Answer<unknown> | undefined;
  put(key: string, answer: Answer<unknown>): void;
  drop(keys: readonly string[]): void;
}

interface Entry {
  def: AnyRead;
  repo: string;
  args: readonly unknown[];
  // Raised by every invalidation: a read started under a higher epoch saw a later state.
  epoch: number;
  // The epoch of the read whose answer is held.
  shownEpoch: number;
  stale: boolean;
  observers: number;
  inflight: { epoch: number; promise: Promise<unknown> } | null;
}

// A selection read nobody shows any more is forgotten after this long, so that going back and
// forth between two commits reads neither again, and a long session does not keep every diff.
export const EVICT_AFTER_MS = 10_000;

// A read started by an invalidation; `done` answers its error text, or null.
export interface Reread {
  def: AnyRead;
  key: string;
  done: Promise<string | null>;
}

export class QueryClient {
  private readonly entries = new Map<string, Entry>();
  private readonly listeners = new Set<(def: AnyRead, repo: string, args: readonly unknown[], answer: Answer<unknown>) => void>();

  // `retained`: the reads whose answers stay after their last observer left (a hidden tab's).
  constructor(
    private readonly shelf: AnswerShelf,
    private readonly retained: (def: AnyRead) => boolean = () => true,
  ) {}

  key<A extends readonly unknown[], T>(def: ReadDef<A, T>, repo: string, ...args: A): string {
    return queryKey(def.command, repo, args);
  }

  answer<A extends readonly unknown[], T>(def: ReadDef<A, T>, repo: string, ...args: A): Answer<T> | undefined {
    return this.shelf.get(this.key(def, repo, ...args)) as Answer<T> | undefined;
  }

  // Called with every answer stored (not with one dropped as equal or out of date).
  onAnswer(listener: (def: AnyRead, repo: string, args: readonly unknown[], answer: Answer<unknown>) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The answer, read unless a current one is held; a read of the same key already on its way is
  // shared. Rejects with the error text when a read without fallback fails.
  fetch<A extends readonly unknown[], T>(def: ReadDef<A, T>, repo: string, ...args: A): Promise<T> {
    const key = this.key(def, repo, ...args);
    const entry = this.entry(key, def, repo, args);
    if (entry.inflight && entry.inflight.epoch === entry.epoch) return entry.inflight.promise as Promise<T>;
    const held = this.shelf.get(key);
    if (held && !entry.stale) return held.ok ? Promise.resolve(held.data as T) : Promise.reject(held.error);
    return this.read(key, entry) as Promise<T>;
  }

  // Stores an answer learnt another way (the summary of a repository opened by a path inside it,
  // under the repository's own path), unless one is held.
  seed<T>(def: ReadDef<[], T>, repo: string, data: T): void {
    const key = this.key(def, repo);
    this.entry(key, def, repo, []);
    if (!this.shelf.get(key)) this.shelf.put(key, { ok: true, data });
  }

  // Keeps a read current while somebody shows it: read now when nothing current is held, and
  // again whenever its scope is invalidated. Answers the function that stops observing. A read
  // that is not `retained` leaves with its answer a while after its last observer.
  observe<A extends readonly unknown[], T>(def: ReadDef<A, T>, repo: string, ...args: A): () => void {
    const key = this.key(def, repo, ...args);
    const entry = this.entry(key, def, repo, args);
    entry.observers += 1;
    if (entry.stale || !this.shelf.get(key)) this.fetch(def, repo, ...args).catch(() => {});
    let observing = true;
    return () => {
      if (!observing) return;
      observing = false;
      entry.observers -= 1;
      if (entry.observers === 0 && !this.retained(def)) {
        setTimeout(() => {
          if (entry.observers > 0 || this.entries.get(key) !== entry) return;
          this.entries.delete(key);
          this.shelf.drop([key]);
        }, EVICT_AFTER_MS);
      }
    };
  }

  // Marks the repository's reads within `scope` (and passing `only`) out of date and reads the
  // observed ones again. Answers those re-reads; each settles when its answer is in (or failed).
  invalidate(repo: string, scope: RefreshScope, only: (def: AnyRead) => boolean = () => true): Reread[] {
    const rereads: Reread[] = [];
    for (const [key, entry] of this.entries) {
      if (entry.repo !== repo || !covers(scope, entry.def.scope) || !only(entry.def)) continue;
      entry.epoch += 1;
      entry.stale = true;
      if (entry.observers > 0) {
        const done = this.read(key, entry).then(
          () => null,
          (error: unknown) => String(error),
        );
        rereads.push({ def: entry.def, key, done });
      }
    }
    return rereads;
  }

  // A closed tab's answers go with it.
  forget(repo: string): void {
    const keys: string[] = [];
    for (const [key, entry] of this.entries) {
      if (entry.repo === repo && entry.observers === 0) keys.push(key);
    }
    for (const key of keys) this.entries.delete(key);
    this.shelf.drop(keys);
  }

  private entry(key: string, def: AnyRead, repo: string, args: readonly unknown[]): Entry {
    let entry = this.entries.get(key);
    if (!entry) {
      entry = { def, repo, args, epoch: 0, shownEpoch: -1, stale: false, observers: 0, inflight: null };
      this.entries.set(key, entry);
    }
    return entry;
  }

  private read(key: string, entry: Entry): Promise<unknown> {
    const epoch = entry.epoch;
    entry.stale = false;
    const def = entry.def;
    const settle = (answer: Answer<unknown>) => {
      if (entry.inflight?.promise === promise) entry.inflight = null;
      if (this.entries.get(key) !== entry) return;
      const held = this.shelf.get(key);
      // Overtaken by the answer of a read started later: this one is older than what is shown.
      // One invalidated while on its way is still newer than the answer held, so it is shown
      // while the read after it runs (a staged file shows as staged before the watcher's echo of
      // the staging is read again).
      if (held && epoch < entry.shownEpoch) return;
      if (!answer.ok && held?.ok && def.keepOnFailure) return;
      entry.shownEpoch = epoch;
      if (held && held.ok && answer.ok && (def.same ?? sameAnswer)(held.data, answer.data)) return;
      this.shelf.put(key, answer);
      for (const listener of [...this.listeners]) listener(def, entry.repo, entry.args, answer);
    };
    // The part is shown while nothing else is: not after the whole answer, nor under another
    // read's answer.
    const part = (data: unknown) => {
      if (this.entries.get(key) === entry && !this.shelf.get(key)) this.shelf.put(key, { ok: true, data });
    };
    const call = () =>
      def.callInParts && !this.shelf.get(key) ? def.callInParts(part, entry.repo, ...entry.args) : def.call(entry.repo, ...entry.args);
    const promise: Promise<unknown> = new Promise((resolve) => resolve(call())).then(
      (data) => {
        settle({ ok: true, data });
        return data;
      },
      (failure) => {
        if (def.fallback !== undefined) {
          settle({ ok: true, data: def.fallback });
          return def.fallback;
        }
        const error = errorText(failure);
        settle({ ok: false, error });
        throw error;
      },
    );
    entry.inflight = { epoch, promise };
    return promise;
  }
}
