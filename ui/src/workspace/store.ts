// A small external store: one state object, replaced (never mutated) by `set`, read by React
// through selectors with `useSyncExternalStore`. A component re-renders only when what its
// selector picks changes by identity, so the store keeps an unchanged piece's identity: a `set`
// whose values are all identical to the current ones notifies nobody.
import { useSyncExternalStore } from "react";

export interface Store<S extends object> {
  get(): S;
  set(change: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      const patch = typeof change === "function" ? change(state) : change;
      let changed = false;
      for (const key of Object.keys(patch) as (keyof S)[]) {
        if (!Object.is(state[key], patch[key])) {
          changed = true;
          break;
        }
      }
      if (!changed) return;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// The selected piece of a store's state, kept current. The selector must return a value that is
// identical while its inputs are (a field, or a piece the store keeps), never a fresh object.
export function useStoreSelector<S extends object, T>(store: Store<S>, select: (state: S) => T): T {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
