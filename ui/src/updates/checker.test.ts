// UpdateChecker's timing and messages, with fake timers and a stand-in update service.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BACKGROUND_CHECK_MS, startUpdateChecker, type CheckerState } from "./checker";
import type { AvailableUpdate, UpdateCheckResult } from "./updateService";

const offer = (version: string): AvailableUpdate => ({ version, notes: "", update: null });

function harness(answers: { background?: () => AvailableUpdate | null; explicit?: () => UpdateCheckResult } = {}) {
  const states: CheckerState[] = [];
  const toasts: string[] = [];
  let menu: (id: unknown) => void = () => {};
  let unsubscribed = false;
  const calls = { background: 0, explicit: 0 };
  const checker = startUpdateChecker(
    {
      findAvailableUpdate: () => {
        calls.background += 1;
        return Promise.resolve(answers.background ? answers.background() : null);
      },
      checkForUpdate: () => {
        calls.explicit += 1;
        return Promise.resolve(answers.explicit ? answers.explicit() : { kind: "current" });
      },
      listenMenu: (handler) => {
        menu = handler;
        return Promise.resolve(() => {
          unsubscribed = true;
        });
      },
      toast: (kind, text) => toasts.push(`${kind}: ${text}`),
    },
    (state) => states.push(state),
  );
  return {
    checker,
    calls,
    toasts,
    last: () => states.at(-1),
    click: async (id: unknown = "check-updates") => {
      menu(id);
      await vi.advanceTimersByTimeAsync(0);
    },
    unsubscribed: () => unsubscribed,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("UpdateChecker", () => {
  it("checks at start and every 360 minutes in silence, and stops once an update is found", async () => {
    let found: AvailableUpdate | null = null;
    const h = harness({ background: () => found });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.background).toBe(1);
    await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS - 1);
    expect(h.calls.background).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls.background).toBe(2);
    found = offer("0.2.9");
    await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS);
    expect(h.last()).toEqual({ available: offer("0.2.9"), dismissed: false });
    await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS * 3);
    expect(h.calls.background).toBe(3);
    expect(h.toasts).toEqual([]);
  });

  it("offline at start: no message, and the next check comes 360 minutes later", async () => {
    let calls = 0;
    const h = harness({
      background: () => {
        calls += 1;
        return calls === 1 ? null : offer("0.3.0");
      },
    });
    await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS - 1000);
    expect(h.last()).toBeUndefined();
    expect(h.toasts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.last()?.available?.version).toBe("0.3.0");
  });

  it("says what an explicit check found, and only for check-updates", async () => {
    let answer: UpdateCheckResult = { kind: "current" };
    const h = harness({ explicit: () => answer });
    await h.click("keyboard");
    expect(h.calls.explicit).toBe(0);
    await h.click();
    answer = { kind: "unreachable" };
    await h.click();
    expect(h.toasts).toEqual(["success: Brisel is up to date.", "danger: Could not check for updates."]);
    expect(h.last()).toBeUndefined();
  });

  it("after Later, background checks never bring the notice back; an explicit check does, with the newest version", async () => {
    let explicitAnswer: UpdateCheckResult = { kind: "available", available: offer("0.2.10") };
    const h = harness({ background: () => offer("0.2.9"), explicit: () => explicitAnswer });
    await vi.advanceTimersByTimeAsync(0);
    h.checker.dismiss();
    expect(h.last()).toEqual({ available: offer("0.2.9"), dismissed: true });
    await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS * 2);
    expect(h.calls.background).toBe(1);
    expect(h.last()?.dismissed).toBe(true);
    await h.click();
    expect(h.last()).toEqual({ available: offer("0.2.10"), dismissed: false });
    expect(h.toasts).toEqual([]);
    explicitAnswer = { kind: "current" };
  });

  it("when it goes away, a pending answer is dropped, the timer cleared and the menu left", async () => {
    let release: (value: AvailableUpdate | null) => void = () => {};
    const states: CheckerState[] = [];
    const pending = new Promise<AvailableUpdate | null>((resolve) => (release = resolve));
    let ended = false;
    let checks = 0;
    const checker = startUpdateChecker(
      {
        findAvailableUpdate: () => {
          checks += 1;
          return pending;
        },
        checkForUpdate: () => Promise.resolve({ kind: "current" }),
        listenMenu: () => Promise.resolve(() => (ended = true)),
        toast: () => {},
      },
      (s) => states.push(s),
    );
    checker.stop();
    release(offer("0.2.9"));
    await vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_MS * 2);
    expect(states).toEqual([]);
    expect(checks).toBe(1);
    expect(ended).toBe(true);
  });
});
