// The repository tree: the trunk and the branch stacks (nested, with their restack, landed and
// tracking states), remote branches per remote, tags, stashes, submodules and worktrees, all
// narrowed at once by the filter, local branches grouped by stack or by category.
import { createContext, useContext, useMemo, useState, type DragEvent, type MouseEvent, type ReactNode } from "react";
import type {
  RemoteBranchDto,
  RemoteDto,
  StackBranchDto,
  StacksDto,
  StashDto,
  SubmoduleDto,
  TagDto,
  TrackingDto,
  WorktreeDto,
} from "../bridge/records";
import {
  BranchIcon,
  CheckIcon,
  ChevronIcon,
  RemoteIcon,
  StashIcon,
  SubmoduleIcon,
  TagIcon,
  WorktreeIcon,
} from "../icons";
import {
  branchCategory,
  categoryLabel,
  filterRepositoryTree,
  groupByCategory,
  isFinished,
  shownLanded,
  stackDescendants,
} from "./categories";
import { SyncBadge } from "./SyncBadge";
import { GroupingSwitch, TreeFilterBox, type TreeGrouping } from "./TreeControls";
import "./tree.css";

export type TreeTarget =
  | { kind: "branch"; name: string }
  | { kind: "remote-branch"; branch: RemoteBranchDto }
  | { kind: "tag"; tag: TagDto }
  | { kind: "stash"; index: number; message: string }
  | { kind: "submodule"; submodule: SubmoduleDto }
  | { kind: "worktree"; tree: WorktreeDto };

export interface RepositoryTreeProps {
  grouping: string;
  onGrouping: (grouping: TreeGrouping) => void;
  repoPath: string;
  stacks: StacksDto;
  tracking: ReadonlyMap<string, TrackingDto> | Record<string, TrackingDto>;
  remotes: RemoteDto[];
  remoteBranches: RemoteBranchDto[];
  tags: TagDto[];
  stashes: StashDto[];
  worktrees: WorktreeDto[];
  submodules: SubmoduleDto[];
  selected: string | null;
  head: string | null;
  onSelect: (key: string) => void;
  onCheckout: (name: string) => void;
  onTrack: (remote: string, name: string) => void;
  onOpenWorktree: (path: string) => void;
  onPopStash: (index: number) => void;
  onUpdateSubmodule: (name: string) => void;
  onSelectCommit: (id: string) => void;
  onMenu?: (event: MouseEvent, target: TreeTarget) => void;
  onDropBranch?: (dragged: string, onto: string) => void;
}

// ---- Group open flags, kept per repository for as long as the tree lives ----

type GroupFlags = Record<string, Record<string, boolean>>;

function useTreeGroupState(repoPath: string) {
  const [flags, setFlags] = useState<GroupFlags>({});
  const mine = flags[repoPath] ?? {};
  const isOpen = (key: string, fallback: boolean) => mine[key] ?? fallback;
  const toggle = (key: string, fallback: boolean) =>
    setFlags((all) => {
      const repo = all[repoPath] ?? {};
      return { ...all, [repoPath]: { ...repo, [key]: !(repo[key] ?? fallback) } };
    });
  return { isOpen, toggle };
}

// ---- Drag and drop of local branches ----

interface BranchDrag {
  dragging: string | null;
  over: string | null;
  enabled: boolean;
  start(name: string): void;
  enter(name: string | null): void;
  end(): void;
  drop(target: string): void;
}

const BranchDragContext = createContext<BranchDrag>({
  dragging: null,
  over: null,
  enabled: false,
  start: () => {},
  enter: () => {},
  end: () => {},
  drop: () => {},
});

function useBranchDrag(onDropBranch: RepositoryTreeProps["onDropBranch"]): BranchDrag {
  const [dragging, setDragging] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  return {
    dragging,
    over,
    enabled: onDropBranch !== undefined,
    start: (name) => setDragging(name),
    enter: (name) => setOver(name === null || name === dragging ? null : name),
    end: () => {
      setDragging(null);
      setOver(null);
    },
    drop: (target) => {
      if (dragging !== null && target !== dragging) onDropBranch?.(dragging, target);
      setDragging(null);
      setOver(null);
    },
  };
}

// ---- Pieces ----

function TreeNote({ children }: { children: ReactNode }) {
  return <p className="tree-note">{children}</p>;
}

function TreeSection({
  title,
  count,
  icon,
  open,
  onToggle,
  aside,
  extraClass,
  children,
}: {
  title: string;
  count: number;
  icon: ReactNode;
  open: boolean;
  onToggle: () => void;
  aside?: ReactNode;
  extraClass?: string;
  children: ReactNode;
}) {
  return (
    <section className={`tree-section${extraClass ? ` ${extraClass}` : ""}${open ? " open" : ""}`} aria-label={title}>
      <button type="button" className="section-head" aria-expanded={open} onClick={onToggle}>
        <span className="section-chevron">
          <ChevronIcon size={13} open={open} />
        </span>
        <span className="section-icon">{icon}</span>
        <span className="section-title">{title}</span>
        <span className="num">{count}</span>
      </button>
      {aside && <div className="section-aside">{aside}</div>}
      {open && <div className="section-body">{children}</div>}
    </section>
  );
}

function TreeGroup({
  label,
  hint,
  count,
  open,
  onToggle,
  aside,
  children,
}: {
  label: string;
  hint?: string;
  count: number;
  open: boolean;
  onToggle: () => void;
  aside?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="tree-group">
      <button type="button" className="group-label" aria-expanded={open} title={hint} onClick={onToggle}>
        <span className="group-chevron">
          <ChevronIcon size={11} open={open} />
        </span>
        <span className="group-name">{label}</span>
        {aside}
        <span className="num">{count}</span>
      </button>
      {open && children}
    </div>
  );
}

const Spacer = () => <span className="twisty gap" aria-hidden="true" />;

interface Twisty {
  open: boolean;
  hidden: number;
  toggle: () => void;
}

function BranchRow({
  branch,
  depth,
  label,
  twisty,
  tracked,
  selected,
  head,
  onSelect,
  onCheckout,
  onMenu,
}: {
  branch: StackBranchDto;
  depth: number;
  label?: string;
  twisty?: Twisty;
  tracked: TrackingDto | undefined;
  selected: boolean;
  head: boolean;
  onSelect: (name: string) => void;
  onCheckout: (name: string) => void;
  onMenu?: RepositoryTreeProps["onMenu"];
}) {
  const drag = useContext(BranchDragContext);
  const name = branch.name;
  const finished = isFinished(branch);
  const classes = ["branch-row"];
  if (selected) classes.push("selected");
  if (drag.dragging === name) classes.push("dragging");
  if (drag.over === name) classes.push("drop-target");
  const buttonClasses = ["branch"];
  if (branch.isTrunk) buttonClasses.push("trunk");
  if (finished) buttonClasses.push("landed");
  if (head) buttonClasses.push("head");
  const accepts = (e: DragEvent) => drag.enabled && drag.dragging !== null && drag.dragging !== name && e.dataTransfer !== null;
  return (
    <div
      className={classes.join(" ")}
      style={{ paddingLeft: `calc(1.55rem + ${depth} * 0.85rem)` }}
      data-branch={name}
      draggable={drag.enabled}
      onDragStart={(e) => {
        if (!drag.enabled) return;
        e.dataTransfer.setData("text/plain", name);
        e.dataTransfer.effectAllowed = "move";
        drag.start(name);
      }}
      onDragOver={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        if (drag.over !== name) drag.enter(name);
      }}
      onDragLeave={() => {
        if (drag.over === name) drag.enter(null);
      }}
      onDrop={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        drag.drop(name);
      }}
      onDragEnd={() => drag.end()}
      onContextMenu={
        onMenu
          ? (e) => {
              e.preventDefault();
              onMenu(e, { kind: "branch", name });
            }
          : undefined
      }
    >
      {twisty ? (
        <button
          type="button"
          className="twisty"
          aria-expanded={twisty.open}
          aria-label={`${twisty.open ? "Collapse" : "Expand"} the ${twisty.hidden} branches stacked on ${name}`}
          title={twisty.open ? `Collapse ${name}` : `${twisty.hidden} stacked on ${name}`}
          onClick={twisty.toggle}
        >
          <ChevronIcon size={12} open={twisty.open} />
        </button>
      ) : (
        <Spacer />
      )}
      <button
        type="button"
        className={buttonClasses.join(" ")}
        aria-current={selected ? "true" : undefined}
        title={name}
        onClick={() => onSelect(name)}
      >
        <span className="mark">{head ? <CheckIcon size={13} /> : <BranchIcon size={13} />}</span>
        <span className="label">{label ?? name}</span>
        {twisty && !twisty.open && (
          <span className="stacked" title={`${twisty.hidden} stacked on this`}>
            +{twisty.hidden}
          </span>
        )}
        {!branch.isTrunk && branch.state === "current" && <span className="count">{branch.commitsAhead}</span>}
        {branch.state === "needs-restack" && <span className="flag">needs restack</span>}
        {branch.state === "squashed" && <span className="flag squashed">squashed</span>}
        <SyncBadge tracked={tracked} branch={name} />
      </button>
      {!head && (
        <button
          type="button"
          className="checkout"
          title={`Check out ${name}`}
          aria-label={`Check out ${name}`}
          onClick={() => onCheckout(name)}
        >
          ↪
        </button>
      )}
    </div>
  );
}

// ---- The tree ----

export function RepositoryTree(props: RepositoryTreeProps) {
  const { repoPath, grouping, head, selected } = props;
  const [filter, setFilter] = useState("");
  const [sections, setSections] = useState<Record<string, boolean>>({
    local: true,
    remotes: false,
    tags: false,
    stashes: false,
    submodules: false,
    worktrees: false,
  });
  const groups = useTreeGroupState(repoPath);
  const drag = useBranchDrag(props.onDropBranch);

  const filtered = useMemo(
    () =>
      filterRepositoryTree(filter, {
        stacks: props.stacks,
        remoteBranches: props.remoteBranches,
        tags: props.tags,
        stashes: props.stashes,
        worktrees: props.worktrees,
        submodules: props.submodules,
      }),
    [filter, props.stacks, props.remoteBranches, props.tags, props.stashes, props.worktrees, props.submodules],
  );
  const filtering = filtered.needle !== "";
  const isOpenSection = (key: string) => filtering || sections[key];
  const flip = (key: string) => setSections((s) => ({ ...s, [key]: !s[key] }));

  const trackingOf = (name: string): TrackingDto | undefined =>
    props.tracking instanceof Map ? props.tracking.get(name) : (props.tracking as Record<string, TrackingDto>)[name];

  const branches = filtered.stacks.branches;
  const trunk = branches.find((b) => b.isTrunk);
  const roots = branches.filter((b) => !b.isTrunk && b.parent === null);
  const liveRoots = roots.filter((b) => !isFinished(b));
  const finishedRoots = roots.filter(isFinished);
  const squashedRoots = finishedRoots.filter((b) => b.state === "squashed").length;
  const collator = useMemo(() => new Intl.Collator(undefined), []);

  const row = (branch: StackBranchDto, depth: number, extra: { label?: string; twisty?: Twisty } = {}) => (
    <BranchRow
      key={branch.name}
      branch={branch}
      depth={depth}
      label={extra.label}
      twisty={extra.twisty}
      tracked={trackingOf(branch.name)}
      selected={selected === branch.name}
      head={head === branch.name}
      onSelect={props.onSelect}
      onCheckout={props.onCheckout}
      onMenu={props.onMenu}
    />
  );

  const node = (branch: StackBranchDto, depth: number, seen: Set<string>): ReactNode => {
    const children = branches
      .filter((b) => b.parent === branch.name && !seen.has(b.name))
      .sort((a, b) => collator.compare(a.name, b.name));
    if (children.length === 0) return row(branch, depth);
    const key = `branch:${branch.name}`;
    const open = groups.isOpen(key, true);
    const hidden = stackDescendants(branches, branch.name);
    const nextSeen = new Set(seen).add(branch.name);
    return (
      <div key={branch.name} className="stack-node">
        {row(branch, depth, { twisty: { open, hidden, toggle: () => groups.toggle(key, true) } })}
        {open && children.map((child) => node(child, depth + 1, nextSeen))}
      </div>
    );
  };

  const squashedAside =
    squashedRoots > 0 ? (
      <span className="tag" title="Found by matching the change, not the history">
        {squashedRoots} squashed
      </span>
    ) : undefined;

  const finishedGroup = (labelled: boolean) => (
    <TreeGroup
      label="Finished"
      count={finishedRoots.length}
      open={groups.isOpen("group:landed", false)}
      onToggle={() => groups.toggle("group:landed", false)}
      aside={squashedAside}
    >
      {finishedRoots.length === 0 ? (
        <TreeNote>Nothing finished yet.</TreeNote>
      ) : (
        finishedRoots.map((b) => row(b, 0, labelled ? { label: categoryLabel(b.name, branchCategory(b.name, b.isTrunk)) } : {}))
      )}
    </TreeGroup>
  );

  const local =
    grouping === "category" ? (
      <>
        {groupByCategory(
          branches.filter((b) => !isFinished(b)),
          (b) => b.name,
          (b) => b.isTrunk,
        ).map(({ category, items }) => (
          <TreeGroup
            key={category.id}
            label={category.label}
            count={items.length}
            open={groups.isOpen(`cat:${category.id}`, true)}
            onToggle={() => groups.toggle(`cat:${category.id}`, true)}
          >
            {items.map((b) => row(b, 0, { label: categoryLabel(b.name, category) }))}
          </TreeGroup>
        ))}
        {finishedGroup(true)}
      </>
    ) : (
      <>
        {trunk && (
          <>
            <div className="group-label plain">
              <span className="group-chevron" />
              <span className="group-name">Trunk</span>
            </div>
            {row(trunk, 0)}
          </>
        )}
        <TreeGroup
          label="In flight"
          count={liveRoots.length}
          open={groups.isOpen("group:live", true)}
          onToggle={() => groups.toggle("group:live", true)}
        >
          {liveRoots.length === 0 ? (
            <TreeNote>Nothing in flight.</TreeNote>
          ) : (
            liveRoots.map((b) => node(b, 0, new Set([b.name])))
          )}
        </TreeGroup>
        {finishedRoots.length > 0 && finishedGroup(false)}
      </>
    );

  // ---- Remotes ----
  const shownRemoteBranches = filtered.remoteBranches.filter((r) => !r.isHead);
  const configured = new Set(props.remotes.map((r) => r.name));
  const orphaned = shownRemoteBranches.filter((r) => !configured.has(r.remote));
  const trunkUpstream = trackingOf(props.stacks.trunk)?.upstream ?? null;
  const remoteRow = (r: RemoteBranchDto) => {
    const landed = shownLanded(r, props.stacks.trunk, trunkUpstream);
    return (
      <div
        key={r.full}
        className={`branch-row${selected === r.full ? " selected" : ""}`}
        onContextMenu={
          props.onMenu
            ? (e) => {
                e.preventDefault();
                props.onMenu!(e, { kind: "remote-branch", branch: r });
              }
            : undefined
        }
      >
        <Spacer />
        <button
          type="button"
          className={`branch remote-branch${r.hasLocal ? "" : " remote-only"}`}
          title={r.full}
          onClick={() => props.onSelect(r.full)}
        >
          <span className="mark">
            <BranchIcon size={13} />
          </span>
          <span className="label">{r.name}</span>
        </button>
        {landed !== "no" && (
          <span
            className="tag landed"
            title={
              landed === "squashed"
                ? "Squash-merged: the trunk holds this whole change as one commit, which shares no history with it. Safe to delete."
                : "The trunk contains these commits. Safe to delete."
            }
          >
            {landed === "squashed" ? "squashed" : "merged"}
          </span>
        )}
        {!r.hasLocal && landed === "no" && (
          <button
            type="button"
            className="checkout"
            title={`Check out ${r.full} as a local branch tracking it`}
            aria-label={`Check out ${r.full}`}
            onClick={() => props.onTrack(r.remote, r.name)}
          >
            ↪
          </button>
        )}
      </div>
    );
  };

  const menu = (target: TreeTarget) =>
    props.onMenu
      ? (e: MouseEvent) => {
          e.preventDefault();
          props.onMenu!(e, target);
        }
      : undefined;

  const submoduleFlag = (s: SubmoduleDto): string | null => {
    if (!s.initialised) return "not initialised";
    if (s.recorded && s.checkedOut && s.recorded !== s.checkedOut) return "out of step";
    if (s.modified) return "modified";
    return null;
  };

  const nothing =
    filtering &&
    filtered.stacks.branches.length === 0 &&
    filtered.remoteBranches.length === 0 &&
    filtered.tags.length === 0 &&
    filtered.stashes.length === 0 &&
    filtered.worktrees.length === 0 &&
    filtered.submodules.length === 0;

  return (
    <BranchDragContext.Provider value={drag}>
      <div className="repository-tree">
        <TreeFilterBox value={filter} onChange={setFilter} />
        <div className="panel-scroll">
          {nothing && <TreeNote>Nothing here is called that.</TreeNote>}
          <TreeSection
            title="Local"
            count={branches.length}
            icon={<BranchIcon size={14} />}
            open={isOpenSection("local")}
            onToggle={() => flip("local")}
            aside={<GroupingSwitch value={grouping} onChange={props.onGrouping} />}
            extraClass="tree-branches"
          >
            {local}
          </TreeSection>
          <TreeSection
            title="Remotes"
            count={shownRemoteBranches.length}
            icon={<RemoteIcon size={14} />}
            open={isOpenSection("remotes")}
            onToggle={() => flip("remotes")}
          >
            {props.remotes.length === 0 && <TreeNote>No remotes. This repository is local only.</TreeNote>}
            {props.remotes.map((remote) => {
              const mine = shownRemoteBranches.filter((r) => r.remote === remote.name);
              const key = `group:remote:${remote.name}`;
              return (
                <TreeGroup
                  key={remote.name}
                  label={remote.name}
                  hint={remote.url}
                  count={mine.length}
                  open={groups.isOpen(key, true)}
                  onToggle={() => groups.toggle(key, true)}
                >
                  {mine.length === 0 ? <TreeNote>Nothing fetched yet.</TreeNote> : mine.map(remoteRow)}
                </TreeGroup>
              );
            })}
            {orphaned.length > 0 && (
              <TreeGroup
                label="Orphaned"
                hint="These refs were fetched by a remote that is no longer configured"
                count={orphaned.length}
                open={groups.isOpen("group:orphaned", true)}
                onToggle={() => groups.toggle("group:orphaned", true)}
              >
                {orphaned.map(remoteRow)}
              </TreeGroup>
            )}
          </TreeSection>
          <TreeSection
            title="Tags"
            count={filtered.tags.length}
            icon={<TagIcon size={14} />}
            open={isOpenSection("tags")}
            onToggle={() => flip("tags")}
          >
            {filtered.tags.length === 0 && <TreeNote>No tags.</TreeNote>}
            {filtered.tags.map((t) => (
              <div key={t.name} className="branch-row" onContextMenu={menu({ kind: "tag", tag: t })}>
                <Spacer />
                <button
                  type="button"
                  className="branch tag-row"
                  title={t.message ?? (t.annotated ? t.name : `${t.name} — lightweight`)}
                  onClick={() => props.onSelectCommit(t.target)}
                >
                  <span className="mark">
                    <TagIcon size={13} />
                  </span>
                  <span className="label">{t.name}</span>
                  {!t.annotated && <span className="flag">light</span>}
                </button>
              </div>
            ))}
          </TreeSection>
          <TreeSection
            title="Stashes"
            count={filtered.stashes.length}
            icon={<StashIcon size={14} />}
            open={isOpenSection("stashes")}
            onToggle={() => flip("stashes")}
          >
            {filtered.stashes.length === 0 && <TreeNote>Nothing stashed.</TreeNote>}
            {filtered.stashes.map((s) => (
              <div
                key={s.id}
                className="branch-row"
                onContextMenu={menu({ kind: "stash", index: s.index, message: s.message })}
              >
                <Spacer />
                <button
                  type="button"
                  className="branch"
                  title={`Restore: ${s.message}`}
                  onClick={() => props.onPopStash(s.index)}
                >
                  <span className="mark">
                    <StashIcon size={13} />
                  </span>
                  <span className="label">{s.message}</span>
                </button>
              </div>
            ))}
          </TreeSection>
          {filtered.submodules.length > 0 && (
            <TreeSection
              title="Submodules"
              count={filtered.submodules.length}
              icon={<SubmoduleIcon size={14} />}
              open={isOpenSection("submodules")}
              onToggle={() => flip("submodules")}
            >
              {filtered.submodules.map((s) => {
                const flag = submoduleFlag(s);
                return (
                  <div key={s.name} className="branch-row" onContextMenu={menu({ kind: "submodule", submodule: s })}>
                    <Spacer />
                    <button
                      type="button"
                      className="branch"
                      title={s.url ? `${s.path}\n${s.url}` : s.path}
                      disabled={s.recorded === null}
                      onClick={() => s.recorded && props.onSelectCommit(s.recorded)}
                    >
                      <span className="mark">
                        <SubmoduleIcon size={13} />
                      </span>
                      <span className="label">{s.path}</span>
                      {flag && <span className="flag">{flag}</span>}
                    </button>
                    {(flag === "not initialised" || flag === "out of step") && (
                      <button
                        type="button"
                        className="checkout"
                        aria-label={`Update ${s.path}`}
                        title={
                          flag === "not initialised"
                            ? `Clone ${s.path} and check out the commit this repository records`
                            : `Check ${s.path} out at the commit this repository records`
                        }
                        onClick={() => props.onUpdateSubmodule(s.name)}
                      >
                        ↧
                      </button>
                    )}
                  </div>
                );
              })}
            </TreeSection>
          )}
          <TreeSection
            title="Worktrees"
            count={filtered.worktrees.length}
            icon={<WorktreeIcon size={14} />}
            open={isOpenSection("worktrees")}
            onToggle={() => flip("worktrees")}
          >
            {filtered.worktrees.length === 0 && <TreeNote>No extra worktrees.</TreeNote>}
            {filtered.worktrees.map((w) => (
              <div key={w.path} className="branch-row" onContextMenu={menu({ kind: "worktree", tree: w })}>
                <Spacer />
                <button type="button" className="branch" title={w.path} onClick={() => props.onOpenWorktree(w.path)}>
                  <span className="mark">
                    <WorktreeIcon size={13} />
                  </span>
                  <span className="label">{w.branch ?? w.name}</span>
                  {w.missing && <span className="flag">missing</span>}
                </button>
              </div>
            ))}
          </TreeSection>
        </div>
      </div>
    </BranchDragContext.Provider>
  );
}
