import { describe, expect, it } from "vitest";
import type { RemoteBranchDto, RemoteLanded, StackBranchDto, StacksDto } from "../bridge/records";
import { branchCategory, categoryLabel, filterRepositoryTree, groupByCategory, shownLanded, stackDescendants } from "./categories";

describe("branchCategory and categoryLabel", () => {
  it.each([
    ["Feature/Login", "feature", "Login"],
    ["BUGFIX/x", "fix", "x"],
    ["release-1.0", "other", "release-1.0"],
    ["/x", "other", "/x"],
    ["wip", "other", "wip"],
    ["develop", "trunk", "develop"],
    ["development", "trunk", "development"],
    ["default", "trunk", "default"],
    ["Master", "trunk", "Master"],
    ["trunk/x", "other", "trunk/x"],
    ["feat/", "feature", "feat/"],
    ["deps/bump/x", "chore", "bump/x"],
    ["spike/idea", "wip", "idea"],
  ])("%s is %s and shows %s", (name, id, label) => {
    const category = branchCategory(name);
    expect(category.id).toBe(id);
    expect(categoryLabel(name, category)).toBe(label);
  });

  it("puts the trunk in Trunk whatever its name", () => {
    expect(branchCategory("feat/base", true).id).toBe("trunk");
  });

  it("orders groups by category, keeping the given order inside each", () => {
    const groups = groupByCategory(["zz", "fix/b", "aa", "fix/a"], (n) => n, () => false);
    expect(groups.map((g) => [g.category.label, g.items])).toEqual([
      ["Fix", ["fix/b", "fix/a"]],
      ["Other", ["zz", "aa"]],
    ]);
  });
});

const branch = (name: string, parent: string | null, tip: string, extra: Partial<StackBranchDto> = {}): StackBranchDto => ({
  name,
  tip,
  parent,
  commitsAhead: 1,
  rebaseFrom: null,
  state: "current",
  isTrunk: false,
  landedIn: null,
  ...extra,
});

describe("filterRepositoryTree", () => {
  const stacks: StacksDto = {
    trunk: "main",
    branches: [
      branch("main", null, "aaaa0000", { isTrunk: true }),
      // The descendant is listed before its parent: matching must not depend on the order.
      branch("a", null, "bbbb1111"),
      branch("b", "a", "cccc2222"),
      branch("c", "b", "dddd3333"),
      branch("d", "c", "eeee4444"),
      branch("other", null, "ffff5555"),
    ],
  };
  const lists = {
    stacks,
    remoteBranches: [
      { remote: "origin", name: "b", full: "origin/b", tip: "9999", hasLocal: true, isHead: false, landed: "no" as const },
      { remote: "origin", name: "x", full: "origin/x", tip: "cccc", hasLocal: false, isHead: false, landed: "no" as const },
    ],
    tags: [{ name: "v1", target: "cccc2222", message: null, annotated: false }],
    stashes: [{ index: 0, message: "WIP on b", id: "1234" }],
    worktrees: [],
    submodules: [],
  };
  const names = (f: ReturnType<typeof filterRepositoryTree>) => f.stacks.branches.map((b) => b.name);

  it("returns everything for a blank filter", () => {
    const f = filterRepositoryTree("   ", lists);
    expect(f.needle).toBe("");
    expect(f.stacks).toBe(stacks);
  });

  it("keeps a match's ancestors and descendants, not the trunk, trimmed and case-blind", () => {
    const f = filterRepositoryTree("  C ", lists);
    expect(f.needle).toBe("c");
    expect(names(f)).toEqual(["a", "b", "c", "d"]);
    expect(f.stacks.trunk).toBe("main");
  });

  it("finds branches, tags and remote branches by a piece of their ids", () => {
    const f = filterRepositoryTree("cccc", lists);
    expect(names(f)).toEqual(["a", "b", "c", "d"]);
    expect(f.tags.map((t) => t.name)).toEqual(["v1"]);
    expect(f.remoteBranches.map((r) => r.full)).toEqual(["origin/x"]);
  });

  it("narrows every list to nothing when nothing matches", () => {
    const f = filterRepositoryTree("zzz", lists);
    expect([f.stacks.branches, f.remoteBranches, f.tags, f.stashes].every((l) => l.length === 0)).toBe(true);
  });

  it("survives a parent cycle", () => {
    const cyclic = { ...lists, stacks: { trunk: "main", branches: [branch("p", "q", "1"), branch("q", "p", "2")] } };
    expect(names(filterRepositoryTree("p", cyclic))).toEqual(["p", "q"]);
  });

  it("counts every branch stacked at any depth", () => {
    expect(stackDescendants(stacks.branches, "a")).toBe(3);
    expect(stackDescendants(stacks.branches, "d")).toBe(0);
  });
});

describe("shownLanded", () => {
  const remote = (full: string, landed: RemoteLanded, isHead = false): RemoteBranchDto => {
    const [remoteName, ...rest] = full.split("/");
    return { remote: remoteName, name: rest.join("/"), full, tip: "t", hasLocal: true, isHead, landed };
  };
  // The trunk "main" tracks upstream/main here.
  it.each([
    ["origin/feat", "merged", false, "merged"],
    ["origin/feat", "squashed", false, "squashed"],
    ["origin/feat", "no", false, "no"],
    ["upstream/main", "merged", false, "no"],
    ["origin/main", "merged", false, "no"],
    ["origin/HEAD", "merged", true, "no"],
    ["upstream/develop", "merged", false, "merged"],
  ] as const)("%s (%s, head %s) shows %s", (full, landed, isHead, shown) => {
    expect(shownLanded(remote(full, landed, isHead), "main", "upstream/main")).toBe(shown);
  });

  it("leaves out the trunk's upstream whatever it is called", () => {
    expect(shownLanded(remote("upstream/develop", "merged"), "main", "upstream/develop")).toBe("no");
    expect(shownLanded(remote("origin/main", "merged"), "main", null)).toBe("no");
  });
});
