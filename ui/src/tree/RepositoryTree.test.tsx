import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { StackBranchDto, StacksDto } from "../bridge/records";
import { RepositoryTree, type RepositoryTreeProps } from "./RepositoryTree";

const b = (name: string, parent: string | null, extra: Partial<StackBranchDto> = {}): StackBranchDto => ({
  name,
  tip: `${name}-tip`,
  parent,
  commitsAhead: 0,
  rebaseFrom: null,
  state: "current",
  isTrunk: false,
  landedIn: null,
  ...extra,
});

const noop = () => {};
function render(stacks: StacksDto, extra: Partial<RepositoryTreeProps> = {}) {
  const html = renderToStaticMarkup(
    <RepositoryTree
      grouping="stack"
      onGrouping={noop}
      repoPath="/r"
      stacks={stacks}
      tracking={new Map()}
      remotes={[]}
      remoteBranches={[]}
      tags={[]}
      stashes={[]}
      worktrees={[]}
      submodules={[]}
      selected={null}
      head="main"
      onSelect={noop}
      onCheckout={noop}
      onTrack={noop}
      onOpenWorktree={noop}
      onPopStash={noop}
      onUpdateSubmodule={noop}
      onSelectCommit={noop}
      {...extra}
    />,
  );
  const doc = new DOMParserLite(html);
  return doc;
}

// Enough of a DOM for these checks: rows by their data-branch attribute.
class DOMParserLite {
  constructor(readonly html: string) {}
  row(name: string): string {
    const at = this.html.indexOf(`data-branch="${name}"`);
    if (at < 0) return "";
    const start = this.html.lastIndexOf('<div class="branch-row', at);
    const end = this.html.indexOf('<div class="branch-row', at);
    return this.html.slice(start, end < 0 ? undefined : end);
  }
  order(): string[] {
    return [...this.html.matchAll(/data-branch="([^"]+)"/g)].map((m) => m[1]);
  }
}

describe("RepositoryTree", () => {
  const stacks: StacksDto = {
    trunk: "main",
    branches: [
      b("main", null, { isTrunk: true, commitsAhead: 4 }),
      b("root", null, { commitsAhead: 0 }),
      b("Beta", "root", { state: "needs-restack", commitsAhead: 3 }),
      b("alpha", "root", { commitsAhead: 2 }),
      b("deep", "alpha"),
      b("done", null, { state: "squashed" }),
      b("merged", null, { state: "landed" }),
    ],
  };

  it("nests stacked branches by locale order and marks their states", () => {
    const tree = render(stacks);
    expect(tree.order()).toEqual(["main", "root", "alpha", "deep", "Beta"]);
    expect(tree.row("deep")).toContain("calc(1.55rem + 2 * 0.85rem)");
    expect(tree.row("root")).toContain('title="Collapse root"');
    expect(tree.row("root")).toContain('<span class="count">0</span>');
    expect(tree.row("Beta")).toContain('<span class="flag">needs restack</span>');
    expect(tree.row("Beta")).not.toContain('class="count"');
    expect(tree.row("main")).not.toContain('class="count"');
    expect(tree.row("main")).not.toContain('class="checkout"');
    expect(tree.row("root")).toContain('aria-label="Check out root"');
    expect(tree.row("main")).toContain("sync sync-untracked");
  });

  it("counts finished roots, closed by default, with the squashed aside", () => {
    const tree = render(stacks);
    expect(tree.html).toMatch(/Finished<\/span><span class="tag" title="Found by matching the change, not the history">1 squashed<\/span><span class="num">2<\/span>/);
    expect(tree.row("done")).toBe("");
  });

  it("groups by category with the prefix cut, and always shows Finished", () => {
    const tree = render(
      { trunk: "main", branches: [b("main", null, { isTrunk: true }), b("feat/login", null), b("fix/x", "feat/login")] },
      { grouping: "category" },
    );
    expect(tree.html).toMatch(/Feature<\/span><span class="num">1<\/span>/);
    expect(tree.row("feat/login")).toContain('<span class="label">login</span>');
    expect(tree.order()).toEqual(["main", "feat/login", "fix/x"]);
    expect(tree.html).toContain("Finished");
  });
});
