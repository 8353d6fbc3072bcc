import { describe, expect, it } from "vitest";
import type { RemoteDto, ReviewComment } from "../bridge/records";
import { changeRequestNoun, groupByPath, plural, stateClass, webPageUrl } from "./pulls";

const comment = (path: string | null, body: string): ReviewComment => ({
  author: "ada",
  body,
  created: "",
  path,
  line: null,
  context: null,
  outdated: false,
});

describe("change-request list words", () => {
  it("takes the noun from the first remote, and says change request without one", () => {
    const gitlab = { changeRequest: "merge request" } as RemoteDto;
    expect(changeRequestNoun(gitlab)).toBe("merge request");
    expect(changeRequestNoun(null)).toBe("change request");
    expect(plural(1, "merge request")).toBe("merge request");
    expect([0, 2].map((n) => plural(n, "comment"))).toEqual(["comments", "comments"]);
  });

  it("draws the state with its first blank as a hyphen", () => {
    expect(stateClass("changes requested")).toBe("changes-requested");
    expect(stateClass("dismissed")).toBe("dismissed");
  });
});

describe("webPageUrl", () => {
  it.each([
    ["https://github.com/o/r/pull/1", "https://github.com/o/r/pull/1"],
    ["http://git.example.com/o/r/-/merge_requests/2", "http://git.example.com/o/r/-/merge_requests/2"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["", null],
    ["/o/r/pull/1", null],
  ])("%s opens as %s", (url, expected) => {
    expect(webPageUrl(url)).toBe(expected);
  });
});

describe("groupByPath", () => {
  it("groups in first-seen order, keeps order inside a group, and keeps comments on no file apart", () => {
    const groups = groupByPath([
      comment("a.txt", "1"),
      comment("b.txt", "2"),
      comment(null, "3"),
      comment("a.txt", "4"),
      comment("elsewhere", "5"),
    ]);
    expect(groups.map((g) => [g.path, g.comments.map((c) => c.body)])).toEqual([
      ["a.txt", ["1", "4"]],
      ["b.txt", ["2"]],
      [null, ["3"]],
      ["elsewhere", ["5"]],
    ]);
  });
});
