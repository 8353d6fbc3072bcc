// The workspace's rules that need no React: refresh scopes, the busy count, tab order, recent
// repositories, folder names and the values derived from a refresh.
import type {
  ConflictsDto,
  RemoteBranchDto,
  StackBranchDto,
  StacksDto,
  StatusEntryDto,
  TagDto,
} from "../bridge/records";
import type { RepoTab } from "./types";

// ---- Refresh scopes ----

export { mergeScope } from "./scopes";

// ---- Busy ----

// Busy is a count of running operations, so that the toolbar comes back only when the last of
// two overlapping actions ends. `onIdle` runs each time the count returns to zero.
export class BusyCount {
  private running = 0;
  constructor(
    private readonly changed: (busy: boolean) => void,
    private readonly onIdle: () => void = () => {},
  ) {}

  begin(): void {
    this.running += 1;
    if (this.running === 1) this.changed(true);
  }

  end(): void {
    if (this.running === 0) return;
    this.running -= 1;
    if (this.running === 0) {
      this.changed(false);
      this.onIdle();
    }
  }

  get busy(): boolean {
    return this.running > 0;
  }
}

// ---- Tabs ----

export function lastPathSegment(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function moveTab<T>(tabs: T[], active: number, from: number, to: number): { tabs: T[]; active: number } {
  if (from === to || from < 0 || from >= tabs.length) return { tabs, active };
  const activeTab = tabs[active];
  const next = tabs.slice();
  const [moved] = next.splice(from, 1);
  const at = Math.max(0, Math.min(to, next.length));
  next.splice(at, 0, moved);
  const index = next.indexOf(activeTab);
  return { tabs: next, active: index < 0 ? active : index };
}

// The tab list after closing one: the active index keeps its number, lowered to the last tab.
export function closeTabAt<T>(tabs: T[], active: number, index: number): { tabs: T[]; active: number } {
  if (index < 0 || index >= tabs.length) return { tabs, active };
  const next = tabs.filter((_, i) => i !== index);
  return { tabs: next, active: Math.max(0, Math.min(active, next.length - 1)) };
}

// mod+Tab and friends: the next or previous tab, wrapping at both ends.
export function cycleTabIndex(active: number, count: number, backwards: boolean): number {
  return (active + (backwards ? -1 : 1) + count) % count;
}

export function syncTab(tabs: RepoTab[], path: string, head: string | null, detached: boolean, name?: string): RepoTab[] {
  let changed = false;
  const next = tabs.map((tab) => {
    if (tab.path !== path) return tab;
    if (tab.branch === head && tab.detached === detached && (name === undefined || tab.name === name)) return tab;
    changed = true;
    return { ...tab, branch: head, detached, name: name ?? tab.name };
  });
  return changed ? next : tabs;
}

// ---- Recent repositories ----

export interface RecentRepository {
  path: string;
  name: string;
  at: number;
  pinned: boolean;
}

export const RECENT_UNPINNED_LIMIT = 20;

function orderRecent(list: RecentRepository[]): RecentRepository[] {
  return list.slice().sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.at - a.at);
}

// Every pinned entry and the newest unpinned ones, pinned first.
export function trimRecent(list: RecentRepository[]): RecentRepository[] {
  const ordered = orderRecent(list);
  const pinned = ordered.filter((r) => r.pinned);
  const unpinned = ordered.filter((r) => !r.pinned).slice(0, RECENT_UNPINNED_LIMIT);
  return orderRecent([...pinned, ...unpinned]);
}

export function rememberRecent(list: RecentRepository[], path: string, now: number): RecentRepository[] {
  const pinned = list.some((r) => r.path === path && r.pinned);
  return trimRecent([...list.filter((r) => r.path !== path), { path, name: lastPathSegment(path), at: now, pinned }]);
}

export function forgetRecent(list: RecentRepository[], path: string): RecentRepository[] {
  return trimRecent(list.filter((r) => r.path !== path));
}

export function togglePinned(list: RecentRepository[], path: string): RecentRepository[] {
  return trimRecent(list.map((r) => (r.path === path ? { ...r, pinned: !r.pinned } : r)));
}

// ---- Folder names ----

// The folder a clone goes into: the URL's last piece without ".git". A piece that would name no
// folder of its own ("", "." or "..") would put the clone into the chosen folder itself or its
// parent, so it becomes "repo" as well.
export function cloneFolderName(url: string): string {
  const pieces = url
    .trim()
    .replace(/\.git\/*$/, "")
    .split(/[/:\\]/)
    .filter((p) => p !== "");
  const name = pieces.length > 0 ? pieces[pieces.length - 1] : "";
  return name === "" || name === "." || name === ".." ? "repo" : name;
}

export function worktreeFolderName(branch: string): string {
  return branch.replace(/[^A-Za-z0-9._-]+/g, "-");
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") || folder.endsWith("\\") ? folder + name : `${folder}/${name}`;
}

// ---- Derived values ----

export function conflictsPresent(answer: ConflictsDto | null): ConflictsDto | null {
  if (!answer) return null;
  return answer.files.length > 0 || answer.operation !== "none" ? answer : null;
}

export const stagedCount = (entries: StatusEntryDto[]) => entries.filter((e) => e.staged !== null).length;

export const isFinished = (b: StackBranchDto) => b.state === "landed" || b.state === "squashed";

export function finishedBranches(stacks: StacksDto | null): StackBranchDto[] {
  return stacks ? stacks.branches.filter(isFinished) : [];
}

export function restackCandidates(stacks: StacksDto | null): StackBranchDto[] {
  return stacks ? stacks.branches.filter((b) => b.state === "needs-restack" && b.parent !== null) : [];
}

export function stackedBranches(stacks: StacksDto | null): StackBranchDto[] {
  return stacks ? stacks.branches.filter((b) => !b.isTrunk && !isFinished(b)) : [];
}

export function landings(stacks: StacksDto | null): { from: string; to: string }[] {
  if (!stacks) return [];
  return stacks.branches
    .filter((b) => b.landedIn !== null && b.tip)
    .map((b) => ({ from: b.tip, to: b.landedIn as string }));
}

export function compareSuggestions(stacks: StacksDto | null, remoteBranches: RemoteBranchDto[], tags: TagDto[]): string[] {
  const all = [
    "HEAD",
    ...(stacks ? stacks.branches.map((b) => b.name) : []),
    ...remoteBranches.filter((r) => !r.isHead).map((r) => r.full),
    ...tags.map((t) => t.name),
  ];
  return [...new Set(all)];
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
