import { describe, expect, it } from "vitest";
import type { StatusEntryDto } from "../bridge/records";
import { settleChangesSelection } from "./state";

const entry = (path: string, staged: string | null, unstaged: string | null) => ({ path, staged, unstaged }) as StatusEntryDto;

describe("the changes selection after the work tree or the view changed", () => {
  const entries = [entry("a", null, "modified"), entry("b", "added", null), entry("c", "modified", "modified")];

  it("keeps a selection whose file still has a change on its side, as the same object", () => {
    const selection = { file: "c", staged: false };
    expect(settleChangesSelection(selection, entries, "changes")).toBe(selection);
    expect(settleChangesSelection(selection, entries, "history")).toBe(selection);
  });

  it("drops one whose side is gone, and in the changes view takes the first staged file, else the first unstaged", () => {
    expect(settleChangesSelection({ file: "a", staged: true }, entries, "history")).toBeNull();
    expect(settleChangesSelection({ file: "a", staged: true }, entries, "changes")).toEqual({ file: "b", staged: true });
    expect(settleChangesSelection(null, [entry("a", null, "modified")], "changes")).toEqual({ file: "a", staged: false });
    expect(settleChangesSelection(null, [], "changes")).toBeNull();
  });

  it("keeps the selection while the work tree is still being read", () => {
    const selection = { file: "gone", staged: true };
    expect(settleChangesSelection(selection, undefined, "changes")).toBe(selection);
  });
});
