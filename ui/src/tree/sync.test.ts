import { describe, expect, it } from "vitest";
import type { TrackingDto } from "../bridge/records";
import { syncState, trackingSyncText } from "./sync";

const t = (upstream: string | null, ahead: number, behind: number, gone = false): TrackingDto => ({
  branch: "feat/x",
  upstream,
  ahead,
  behind,
  gone,
});

describe("tracking state", () => {
  it.each([
    [null, "untracked", "feat/x is not on any remote yet — nothing to compare against"],
    [t(null, 0, 0), "untracked", "feat/x is not on any remote yet — nothing to compare against"],
    [t("origin/x", 3, 4, true), "gone", "origin/x no longer exists — the branch was probably merged and tidied up"],
    [t("origin/x", 0, 0), "level", "In step with origin/x"],
    [t("origin/x", 2, 0), "ahead", "2 to push to origin/x"],
    [t("origin/x", 0, 5), "behind", "5 to pull from origin/x"],
    [t("origin/x", 1, 1), "diverged", "Diverged from origin/x — 1 to push, 1 to pull"],
  ])("%j is %s", (record, kind, text) => {
    const state = syncState(record);
    expect(state.kind).toBe(kind);
    expect(trackingSyncText(state, "feat/x", record?.upstream ?? null)).toBe(text);
  });
});
