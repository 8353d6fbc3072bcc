import { describe, expect, it } from "vitest";
import { INTERACTION_PAUSE_MS, KANA_GLYPHS, KanaField, runKanaLoop, TICK_MS, type KanaEnvironment } from "./kana";

// Frames driven by hand: each call of `frame(t)` runs the pending animation-frame callback.
function fakeEnvironment() {
  let pending: ((time: number) => void) | null = null;
  let running = true;
  let lastInteraction = -Infinity;
  const watchers = new Set<() => void>();
  const env: KanaEnvironment = {
    requestFrame: (step) => {
      pending = step;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
    running: () => running,
    lastInteraction: () => lastInteraction,
    onRunningChange: (changed) => {
      watchers.add(changed);
      return () => watchers.delete(changed);
    },
  };
  return {
    env,
    frame: (time: number) => pending?.(time),
    set: (value: boolean) => {
      running = value;
      watchers.forEach((w) => w());
    },
    interact: (time: number) => {
      lastInteraction = time;
    },
    stopped: () => pending === null && watchers.size === 0,
  };
}

describe("kana background", () => {
  it("ticks at most 24 times a second, and not while hidden or unfocused", () => {
    const page = fakeEnvironment();
    let ticks = 0;
    const stop = runKanaLoop(page.env, () => ticks++);
    for (let t = 0; t <= 1000; t += 1000 / 60) page.frame(t);
    expect(ticks).toBeGreaterThanOrEqual(20);
    expect(ticks).toBeLessThanOrEqual(24);
    page.set(false);
    const before = ticks;
    for (let t = 1000; t <= 3000; t += 1000 / 60) page.frame(t);
    expect(ticks).toBe(before);
    page.set(true);
    page.frame(3000 + TICK_MS);
    expect(ticks).toBe(before + 1);
    stop();
    expect(page.stopped()).toBe(true);
  });

  it("holds still while the user scrolls, types or clicks, and goes on after a pause", () => {
    const page = fakeEnvironment();
    let ticks = 0;
    const stop = runKanaLoop(page.env, () => ticks++);
    page.frame(0);
    expect(ticks).toBe(1);
    // A scroll step every frame for two seconds: not one tick while it lasts.
    for (let t = 1000; t <= 3000; t += 1000 / 60) {
      page.interact(t);
      page.frame(t);
    }
    expect(ticks).toBe(1);
    page.frame(3000 + INTERACTION_PAUSE_MS / 2);
    expect(ticks).toBe(1);
    page.frame(3000 + INTERACTION_PAUSE_MS);
    expect(ticks).toBe(2);
    stop();
  });

  it("lays out one column per cell of each layer and keeps its glyphs katakana", () => {
    const field = new KanaField({ foreground: "#222", primary: "#c2410c", lanes: [], font: "monospace" }, 0.1);
    field.layout(1400, 900);
    expect(field.near).toHaveLength(70);
    expect(field.far).toHaveLength(108);
    for (let i = 0; i < 500; i++) field.tick();
    const glyphs = new Set(field.near.flatMap((c) => c.glyphs));
    for (const g of glyphs) expect(KANA_GLYPHS).toContain(g);
    expect(field.near.every((c) => c.tint === null)).toBe(true);
    expect(field.sparks.every((s) => s.tint === "#c2410c")).toBe(true);
    expect(KANA_GLYPHS).toHaveLength(45);
  });
});
