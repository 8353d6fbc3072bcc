// Branch categories read from the conventional prefix of a branch name, and the tree filter that
// narrows every list of the repository tree while keeping a matching branch's whole stack.
import type {
  RemoteBranchDto,
  RemoteLanded,
  StackBranchDto,
  StacksDto,
  StashDto,
  SubmoduleDto,
  TagDto,
  WorktreeDto,
} from "../bridge/records";

export interface BranchCategory {
  id: string;
  label: string;
  order: number;
}

const cat = (id: string, label: string, order: number): BranchCategory => ({ id, label, order });

export const TRUNK_CATEGORY = cat("trunk", "Trunk", 0);
export const OTHER_CATEGORY = cat("other", "Other", 90);

export const BRANCH_CATEGORIES: ReadonlyArray<readonly [readonly string[], BranchCategory]> = [
  [["feat", "feature", "feats"], cat("feature", "Feature", 10)],
  [["fix", "bugfix", "hotfix", "bug"], cat("fix", "Fix", 20)],
  [["refactor", "polish", "perf", "style", "cleanup"], cat("refactor", "Refactor", 30)],
  [["docs", "doc"], cat("docs", "Docs", 40)],
  [["test", "tests", "spec"], cat("test", "Test", 50)],
  [["chore", "build", "ci", "deps", "dependabot"], cat("chore", "Chore", 60)],
  [["release", "rel"], cat("release", "Release", 70)],
  [["wip", "spike", "experiment", "try"], cat("wip", "Work in progress", 80)],
];

export const TRUNK_NAMES: ReadonlySet<string> = new Set(["main", "master", "trunk", "develop", "development", "default"]);

export function branchCategory(name: string, isTrunk = false): BranchCategory {
  if (isTrunk || TRUNK_NAMES.has(name.toLowerCase())) return TRUNK_CATEGORY;
  const slash = name.indexOf("/");
  const prefix = slash < 0 ? "" : name.slice(0, slash).toLowerCase();
  if (prefix === "") return OTHER_CATEGORY;
  for (const [prefixes, category] of BRANCH_CATEGORIES) {
    if (prefixes.includes(prefix)) return category;
  }
  return OTHER_CATEGORY;
}

export function categoryLabel(name: string, category: BranchCategory): string {
  if (category.id === "other" || category.id === "trunk") return name;
  const slash = name.indexOf("/");
  if (slash < 0 || slash === name.length - 1) return name;
  return name.slice(slash + 1);
}

export interface CategoryGroup<T> {
  category: BranchCategory;
  items: T[];
}

export function groupByCategory<T>(
  branches: readonly T[],
  nameOf: (branch: T) => string,
  isTrunk: (branch: T) => boolean,
): CategoryGroup<T>[] {
  const groups = new Map<string, CategoryGroup<T>>();
  for (const branch of branches) {
    const category = branchCategory(nameOf(branch), isTrunk(branch));
    let group = groups.get(category.id);
    if (!group) {
      group = { category, items: [] };
      groups.set(category.id, group);
    }
    group.items.push(branch);
  }
  return [...groups.values()].sort((a, b) => a.category.order - b.category.order);
}

export interface TreeLists {
  stacks: StacksDto;
  remoteBranches: RemoteBranchDto[];
  tags: TagDto[];
  stashes: StashDto[];
  worktrees: WorktreeDto[];
  submodules: SubmoduleDto[];
}

export interface FilteredTree extends TreeLists {
  needle: string;
}

function matcher(needle: string) {
  return (...values: (string | null | undefined)[]) =>
    values.some((value) => value != null && value.toLowerCase().includes(needle));
}

// The branches kept by a filter: every match, everything stacked on it at any depth, and its
// parent chain up to the root.
function keptBranches(branches: readonly StackBranchDto[], matches: (b: StackBranchDto) => boolean): Set<string> {
  const byName = new Map(branches.map((b) => [b.name, b]));
  const children = new Map<string, string[]>();
  for (const b of branches) {
    if (b.parent === null) continue;
    const list = children.get(b.parent) ?? [];
    list.push(b.name);
    children.set(b.parent, list);
  }
  const kept = new Set<string>();
  const descendantsWalked = new Set<string>();
  const addDescendants = (name: string) => {
    const stack = [name];
    while (stack.length > 0) {
      const next = stack.pop()!;
      if (descendantsWalked.has(next)) continue;
      descendantsWalked.add(next);
      kept.add(next);
      for (const child of children.get(next) ?? []) stack.push(child);
    }
  };
  for (const b of branches) {
    if (!matches(b)) continue;
    addDescendants(b.name);
    const walked = new Set<string>([b.name]);
    let parent = b.parent;
    while (parent !== null && !walked.has(parent) && byName.has(parent)) {
      walked.add(parent);
      kept.add(parent);
      parent = byName.get(parent)!.parent;
    }
  }
  return kept;
}

export function filterRepositoryTree(filter: string, lists: TreeLists): FilteredTree {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return { needle, ...lists };
  const has = matcher(needle);
  const kept = keptBranches(lists.stacks.branches, (b) => has(b.name, b.tip));
  return {
    needle,
    stacks: { ...lists.stacks, branches: lists.stacks.branches.filter((b) => kept.has(b.name)) },
    remoteBranches: lists.remoteBranches.filter((r) => has(r.name, r.full, r.remote, r.tip)),
    tags: lists.tags.filter((t) => has(t.name, t.message, t.target)),
    stashes: lists.stashes.filter((s) => has(s.message, s.id)),
    worktrees: lists.worktrees.filter((w) => has(w.name, w.path, w.branch)),
    submodules: lists.submodules.filter((s) => has(s.name, s.path, s.url)),
  };
}

export function isFinished(branch: StackBranchDto): boolean {
  return branch.state === "landed" || branch.state === "squashed";
}

// The landed mark a remote branch shows in the tree, which tells the user it is safe to delete.
// The trunk's own counterparts are never that: the remote's HEAD, the trunk's upstream, and the
// trunk's namesake on any remote are contained in the trunk because they are where it comes from.
export function shownLanded(branch: RemoteBranchDto, trunk: string, trunkUpstream: string | null): RemoteLanded {
  if (branch.isHead || branch.name === trunk || branch.full === trunkUpstream) return "no";
  return branch.landed;
}

// Every branch stacked on `name`, at any depth.
export function stackDescendants(branches: readonly StackBranchDto[], name: string): number {
  let count = 0;
  const seen = new Set<string>([name]);
  const queue = [name];
  while (queue.length > 0) {
    const parent = queue.shift()!;
    for (const b of branches) {
      if (b.parent === parent && !seen.has(b.name)) {
        seen.add(b.name);
        count++;
        queue.push(b.name);
      }
    }
  }
  return count;
}
