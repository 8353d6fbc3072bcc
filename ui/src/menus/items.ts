// What a secondary click offers for each kind of thing in the workspace.
import type { StacksDto, TrackingDto } from "../bridge/records";
import type { ContextMenuActions, ContextTarget } from "../workspace/types";

export type ContextMenuItem =
  | { separator: true }
  | { separator?: false; label: string; hint?: string; danger?: boolean; disabled?: boolean; onSelect: () => void };

export type { ContextMenuActions, ContextTarget };

export interface ContextMenuContext {
  stacks: StacksDto | null;
  tracking: Map<string, TrackingDto> | Record<string, TrackingDto>;
  head: string | null;
  changeRequest: string | null;
  on: ContextMenuActions;
}

const SEP: ContextMenuItem = { separator: true };

function trackingOf(context: ContextMenuContext, name: string): TrackingDto | undefined {
  const t = context.tracking;
  return t instanceof Map ? t.get(name) : Object.prototype.hasOwnProperty.call(t, name) ? t[name] : undefined;
}

// The extension of the file itself: the text after the last "." of its name, never of a folder
// above it, so notes.d/README has none and src/app.test.ts gives "ts".
export function fileExtension(path: string): string | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1);
}

export function contextMenuItems(target: ContextTarget, context: ContextMenuContext): ContextMenuItem[] {
  const on = context.on;
  switch (target.kind) {
    case "commit": {
      const { id, short, summary } = target;
      return [
        { label: "Check out this commit", onSelect: () => on.checkoutCommit(id) },
        { label: "Branch from here…", onSelect: () => on.branchFrom(id) },
        { label: "Tag this commit…", onSelect: () => on.tagAt(id) },
        SEP,
        { label: "Cherry-pick onto this branch", onSelect: () => on.cherryPickAt(id) },
        { label: "Revert this commit", onSelect: () => on.revertAt(id) },
        SEP,
        { label: "Compare with this commit", onSelect: () => on.compareWith(id) },
        SEP,
        { label: "Save as a patch…", onSelect: () => on.exportPatchAt(id) },
        SEP,
        { label: "Copy hash", hint: short, onSelect: () => on.copy(id, "Hash copied") },
        { label: "Copy message", disabled: summary === "", onSelect: () => on.copy(summary, "Message copied") },
        SEP,
        { label: "Reset this branch to here…", danger: true, onSelect: () => on.resetToAt(id) },
      ];
    }
    case "branch": {
      const name = target.name;
      const head = context.head;
      const current = name === head;
      const b = context.stacks?.branches.find((x) => x.name === name);
      const trunk = context.stacks?.trunk ?? null;
      const t = trackingOf(context, name);
      const items: ContextMenuItem[] = [];
      if (!current) items.push({ label: `Check out ${name}`, onSelect: () => on.checkout(name) });
      if (!current && head) items.push({ label: `Merge into ${head}`, onSelect: () => on.merge(name) });
      if (trunk && name !== trunk && head !== trunk) {
        items.push({ label: `Merge into ${trunk}`, hint: `switches to ${trunk} first`, onSelect: () => on.mergeIntoTrunk(name) });
      }
      if (b && b.state === "needs-restack" && b.parent) {
        const parent = b.parent;
        items.push({ label: `Restack onto ${parent}`, onSelect: () => on.restack(name, parent, b.rebaseFrom) });
      }
      if (items.length > 0) items.push(SEP);
      if (current) {
        items.push({ label: "Push", hint: t && t.ahead > 0 ? `↑${t.ahead}` : undefined, onSelect: () => on.pushBranch(name) });
        items.push({ label: "Force push, with lease", danger: true, onSelect: () => on.pushBranch(name, "lease") });
        items.push({
          label: "Pull",
          hint: t && t.behind > 0 ? `↓${t.behind}` : undefined,
          disabled: !t || t.behind === 0,
          onSelect: () => on.pullBranch(),
        });
        items.push(SEP);
      }
      items.push({ label: "Open a change request", hint: context.changeRequest ?? undefined, onSelect: () => on.openChangeRequest(name) });
      items.push(SEP);
      items.push({ label: "Rename…", onSelect: () => on.renameBranch(name) });
      items.push({ label: "Copy branch name", onSelect: () => on.copy(name, "Branch name copied") });
      if (!current) {
        items.push(SEP);
        items.push({ label: `Delete ${name}`, danger: true, onSelect: () => on.deleteBranch(name) });
      }
      return items;
    }
    case "remote-branch": {
      const r = target.branch;
      return [
        r.hasLocal
          ? { label: `Check out ${r.name}`, onSelect: () => on.checkout(r.name) }
          : { label: "Check out as a local branch", onSelect: () => on.track(r.remote, r.name) },
        SEP,
        { label: "Copy name", hint: r.full, onSelect: () => on.copy(r.full, "Name copied") },
      ];
    }
    case "tag": {
      const t = target.tag;
      return [
        { label: "Go to the commit", onSelect: () => on.selectCommit(t.target) },
        { label: "Branch from here…", onSelect: () => on.branchFrom(t.target) },
        SEP,
        { label: "Copy tag name", onSelect: () => on.copy(t.name, "Tag copied") },
        SEP,
        { label: `Delete ${t.name}`, danger: true, onSelect: () => on.deleteTag(t.name) },
      ];
    }
    case "stash": {
      const index = target.index;
      return [
        { label: "Apply, keeping the stash", onSelect: () => on.applyStash(index) },
        { label: "Restore and drop it", onSelect: () => on.popStash(index) },
        SEP,
        { label: "Discard this stash", danger: true, onSelect: () => on.dropStash(index) },
      ];
    }
    case "worktree": {
      const w = target.tree;
      return [
        { label: "Open in a tab", disabled: w.missing, onSelect: () => on.openWorktree(w.path) },
        { label: "Copy path", onSelect: () => on.copy(w.path, "Path copied") },
        SEP,
        { label: w.missing ? "Remove this record" : `Remove ${w.name}`, danger: true, onSelect: () => on.removeWorktree(w.name) },
      ];
    }
    case "submodule": {
      const m = target.submodule;
      const moved = m.recorded !== null && m.checkedOut !== null && m.recorded !== m.checkedOut;
      return [
        {
          label: m.initialised ? "Check out the recorded commit" : "Clone and check out",
          disabled: m.initialised && !moved,
          onSelect: () => on.updateSubmodule(m.name),
        },
        { label: "Open as a repository", disabled: !m.initialised, onSelect: () => on.openPath(m.path) },
        SEP,
        { label: "Copy path", onSelect: () => on.copy(m.path, "Path copied") },
      ];
    }
    case "file": {
      const { path, where } = target;
      const items: ContextMenuItem[] = [];
      if (where === "commit") {
        items.push({ label: "Blame this file", onSelect: () => on.showFilePane("blame") });
        items.push({ label: "Commits that changed it", onSelect: () => on.showFilePane("history") });
        items.push(SEP);
      }
      if (where === "unstaged") items.push({ label: "Stage this file", onSelect: () => on.stageFile(path) });
      if (where === "staged") items.push({ label: "Unstage this file", onSelect: () => on.unstageFile(path) });
      items.push({ label: "Copy path", onSelect: () => on.copy(path, "Path copied") });
      if (where !== "commit") {
        items.push(SEP);
        items.push({ label: "Ignore this file", onSelect: () => on.ignore(path, `/${path}`) });
        const ext = fileExtension(path);
        if (ext !== null) {
          const pattern = `*.${ext}`;
          items.push({ label: `Ignore every ${pattern}`, onSelect: () => on.ignore(path, pattern) });
        }
        items.push({ label: "Ignore…", onSelect: () => on.ignoreOther(path) });
        items.push(SEP);
        items.push({ label: "Discard changes to this file", danger: true, onSelect: () => on.discardFile(path) });
      }
      return items;
    }
  }
}

// ---- Placement and keys, without the DOM ----

const EDGE = 8;

// Opens to the left of (or above) the pointer when the menu would pass the window's edge, but
// never closer than 8 px to the opposite edge.
export function placeMenu(x: number, y: number, width: number, height: number, viewWidth: number, viewHeight: number) {
  const left = x + width > viewWidth - EDGE ? Math.max(EDGE, x - width) : x;
  const top = y + height > viewHeight - EDGE ? Math.max(EDGE, y - height) : y;
  return { left, top };
}

const enabled = (item: ContextMenuItem | undefined) => !!item && !item.separator && !item.disabled;

// The next enabled item in the arrow's direction, wrapping round; from nothing (or a disabled
// item under the pointer) ArrowDown starts at the first and ArrowUp at the last.
export function nextEnabled(items: ContextMenuItem[], active: number | null, key: "ArrowDown" | "ArrowUp"): number | null {
  const order = items.map((_, i) => i).filter((i) => enabled(items[i]));
  if (order.length === 0) return active;
  const at = active === null ? -1 : order.indexOf(active);
  if (at < 0) return key === "ArrowDown" ? order[0] : order[order.length - 1];
  const step = key === "ArrowDown" ? 1 : -1;
  return order[(at + step + order.length) % order.length];
}

export function isEnabledItem(item: ContextMenuItem | undefined): boolean {
  return enabled(item);
}
