import { afterEach, describe, expect, it, vi } from "vitest";
import type { IgnorePreviewDto, RewriteVerb } from "../bridge/records";
import {
  deleteButtonLabel,
  deleteFinishedOutcome,
  describeUndoable,
  firstFolds,
  firstOf,
  identityFields,
  moveStep,
  previewScheduler,
  rewordPending,
  rewriteInputs,
  squashedNote,
  survivingCount,
  wholeMessage,
  type RewriteStep,
} from "./logic";

const step = (n: number, verb: RewriteVerb = "pick", more: Partial<RewriteStep> = {}): RewriteStep => ({
  verb,
  commit: String(n).repeat(40),
  short: String(n).repeat(7),
  summary: `Summary ${n}`,
  author: "Ada",
  ...more,
});
const verbs = (...list: RewriteVerb[]) => list.map((v, i) => step(i, v));

describe("rewrite", () => {
  it.each([
    [["pick", "pick", "squash", "drop", "pick"], 3],
    [["pick"], 1],
    [["reword", "fixup", "fixup"], 1],
    [["drop", "drop"], 0],
  ] as [RewriteVerb[], number][])("%j leaves %i commits", (list, k) => {
    expect(survivingCount(verbs(...list))).toBe(k);
  });

  it("moves a step by swapping with its neighbour and refuses to move past the ends", () => {
    const list = verbs("fixup", "pick", "reword");
    expect(firstFolds(list)).toBe(true);
    const down = moveStep(list, 0, 1);
    expect(down.map((s) => s.verb)).toEqual(["pick", "fixup", "reword"]);
    expect(firstFolds(down)).toBe(false);
    expect(moveStep(list, 0, -1)).toBe(list);
    expect(moveStep(list, 2, 1)).toBe(list);
  });

  it("sends a reword with the whole message, typed or read, and every other step without one", () => {
    const read = step(1, "reword", { original: wholeMessage("Subject", "Body line\n\nMore") });
    const typed = step(2, "reword", { original: "Old", message: "New subject\n\nNew body" });
    const dropped = step(3, "drop", { message: "ignored" });
    expect(rewriteInputs([read, typed, dropped])).toEqual([
      { verb: "reword", commit: read.commit, message: "Subject\n\nBody line\n\nMore" },
      { verb: "reword", commit: typed.commit, message: "New subject\n\nNew body" },
      { verb: "drop", commit: dropped.commit, message: null },
    ]);
    expect(wholeMessage("Only a subject", "")).toBe("Only a subject");
    expect(wholeMessage("Subject", "Body\n")).toBe("Subject\n\nBody");
    expect(rewordPending(step(4, "reword"))).toBe(true);
    expect(rewordPending(step(4, "reword", { message: "" }))).toBe(false);
  });
});

describe("finished branches", () => {
  it("words the note, the button and the outcome by their counts", () => {
    expect(squashedNote(0)).toBeNull();
    expect(squashedNote(1)).toMatch(/^One is squash-merged, so git itself would refuse to delete it — /);
    expect(squashedNote(2)).toMatch(/^2 are squash-merged, so git itself would refuse to delete them — /);
    expect(deleteButtonLabel(1)).toBe("Delete 1 branch");
    expect(deleteButtonLabel(0)).toBe("Delete 0 branches");
    expect(deleteFinishedOutcome(2, [])).toEqual({ kind: "success", text: "Deleted 2 branches" });
    expect(deleteFinishedOutcome(3, [{ name: "a", why: "locked" }, { name: "b", why: "gone" }])).toEqual({
      kind: "danger",
      text: "Deleted 1 of 3. a: locked (and 1 more)",
    });
    expect(deleteFinishedOutcome(1, [{ name: "a", why: "x" }]).text).toBe("Deleted 0 of 1. a: x");
  });
});

describe("describeUndoable", () => {
  it.each([
    ["commit (amend): Fix", "amending the last commit"],
    ["commit (merge): Merge x", "committing a merge"],
    ["commit: Add a thing", "the last commit"],
    ["commit (initial): First", "the last commit"],
    ["rebase (finish): returning to refs/heads/x", "a rebase"],
    ["reset: moving to HEAD~1", "a reset"],
    ["merge feat: Fast-forward", "a merge"],
    ["pull: fast-forward", "a pull"],
    ["rewrite", "rewrite"],
    ["absorb", "absorb"],
  ])("%s reads %s", (what, phrase) => {
    expect(describeUndoable(what)).toBe(phrase);
  });
});

describe("identity fields", () => {
  it("start from a local identity and are empty for an inherited one", () => {
    expect(identityFields({ name: "Ada", email: "a@x", source: "local" })).toEqual({ name: "Ada", email: "a@x" });
    expect(identityFields({ name: "Ada", email: "a@x", source: "inherited" })).toEqual({ name: "", email: "" });
    expect(identityFields(null)).toEqual({ name: "", email: "" });
  });
});

describe("ignore preview", () => {
  it("shows 12 ignored and 6 tracked paths, then how many more", () => {
    const paths = (n: number) => Array.from({ length: n }, (_, i) => `f${i}`);
    expect(firstOf(paths(13), 12)).toEqual({ shown: paths(12), more: 1 });
    expect(firstOf(paths(7), 6)).toEqual({ shown: paths(6), more: 1 });
    expect(firstOf(paths(6), 6)).toEqual({ shown: paths(6), more: 0 });
  });

  afterEach(() => vi.useRealTimers());

  it("asks once per pause in typing, clears at once for an empty pattern and drops answers that are too late", async () => {
    vi.useFakeTimers();
    const asked: string[] = [];
    const shown: (IgnorePreviewDto | null)[] = [];
    const answers: ((p: IgnorePreviewDto) => void)[] = [];
    const s = previewScheduler(
      (_path, pattern) => {
        asked.push(pattern);
        return new Promise((resolve) => answers.push(resolve));
      },
      (p) => shown.push(p),
    );
    s.change("/r", "*.l");
    vi.advanceTimersByTime(100);
    s.change("/r", "*.lo");
    vi.advanceTimersByTime(100);
    s.change("/r", "*.log");
    vi.advanceTimersByTime(149);
    expect(asked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(asked).toEqual(["*.log"]);
    // A newer change arrives before the answer: the old answer must not show.
    s.change("/r", "*.tmp");
    answers[0]({ ignored: ["old.log"], tracked: [] });
    await Promise.resolve();
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(150);
    answers[1]({ ignored: ["a.tmp"], tracked: [] });
    await Promise.resolve();
    expect(shown).toEqual([{ ignored: ["a.tmp"], tracked: [] }]);
    s.change("/r", "   ");
    expect(shown.at(-1)).toBeNull();
    vi.advanceTimersByTime(1000);
    expect(asked).toEqual(["*.log", "*.tmp"]);
    s.dispose();
  });
});
