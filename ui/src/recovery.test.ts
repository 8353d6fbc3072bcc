import { describe, expect, it } from "vitest";
import { recoveryOf } from "./recovery";

describe("the reason a page was loaded again", () => {
  it.each([
    ["?recovered=crashed", "crashed"],
    ["?recovered=memory", "memory"],
    ["?recovered=again", "again"],
    ["?token=abc&recovered=crashed", "crashed"],
    ["", null],
    ["?recovered=", null],
    ["?recovered=<script>", null],
  ])("%s gives %s", (search, reason) => {
    expect(recoveryOf(search)).toBe(reason);
  });
});
