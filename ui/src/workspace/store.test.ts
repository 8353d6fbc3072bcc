import { describe, expect, it } from "vitest";
import { createStore } from "./store";

describe("store", () => {
  it("notifies on a change only, and keeps every piece it was not given", () => {
    const list = [1, 2];
    const store = createStore({ list, count: 0, name: "a" });
    let notified = 0;
    const stop = store.subscribe(() => notified++);
    store.set({ count: 0, list });
    expect(notified).toBe(0);
    store.set((s) => ({ count: s.count + 1 }));
    expect(notified).toBe(1);
    expect(store.get().list).toBe(list);
    expect(store.get()).toEqual({ list, count: 1, name: "a" });
    stop();
    store.set({ name: "b" });
    expect(notified).toBe(1);
    expect(store.get().name).toBe("b");
  });

  it("replaces the state object rather than changing it", () => {
    const store = createStore({ count: 0 });
    const before = store.get();
    store.set({ count: 1 });
    expect(before.count).toBe(0);
    expect(store.get()).not.toBe(before);
  });
});
