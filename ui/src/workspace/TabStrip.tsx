// The open repositories, one tab each, with close, reorder by drag or Shift+arrows, and the
// button that opens another.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { FolderIcon } from "../icons";
import { formatShortcut, Tooltip } from "../primitives";
import type { RepoTab } from "./types";

export interface TabStripProps {
  tabs: RepoTab[];
  active: number;
  onSelect: (index: number) => void;
  onClose: (index: number) => void;
  onAdd: () => void;
  onReorder?: (from: number, to: number) => void;
}

// Where a drop at `target` (a gap index) moves the dragged tab, or null when it stays.
export function dropTarget(dragged: number, target: number): number | null {
  if (target === dragged || target === dragged + 1) return null;
  return target > dragged ? target - 1 : target;
}

export function TabStrip({ tabs, active, onSelect, onClose, onAdd, onReorder }: TabStripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);

  useEffect(() => {
    const tab = strip.current?.querySelectorAll<HTMLElement>(".tab")[active];
    tab?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active, tabs.length]);

  const gapFor = (e: DragEvent<HTMLElement>, index: number) => {
    const box = e.currentTarget.getBoundingClientRect();
    return e.clientX < box.left + box.width / 2 ? index : index + 1;
  };
  const endDrag = () => {
    setDragged(null);
    setDropAt(null);
  };

  return (
    <div className="tabstrip" role="tablist" aria-label="Open repositories" ref={strip}>
      {tabs.map((tab, index) => {
        const classes = ["tab"];
        if (dragged === index) classes.push("dragging");
        if (dropAt === index) classes.push("drop-before");
        if (index === tabs.length - 1 && dropAt === index + 1) classes.push("drop-after");
        return (
          <Tooltip key={tab.path} label={tab.branch ? `${tab.name} — ${tab.branch}` : tab.name} detail={tab.path}>
            <div
              className={classes.join(" ")}
              role="tab"
              aria-label={tab.name}
              aria-selected={index === active}
              tabIndex={index === active ? 0 : -1}
              draggable={onReorder !== undefined}
              onClick={() => onSelect(index)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  onSelect(index);
                } else if (e.shiftKey && e.key === "ArrowLeft" && onReorder) {
                  e.preventDefault();
                  if (index > 0) onReorder(index, index - 1);
                } else if (e.shiftKey && e.key === "ArrowRight" && onReorder) {
                  e.preventDefault();
                  if (index < tabs.length - 1) onReorder(index, index + 1);
                }
              }}
              onDragStart={(e) => {
                setDragged(index);
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", String(index));
              }}
              onDragOver={(e) => {
                if (dragged === null) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                setDropAt(gapFor(e, index));
              }}
              onDrop={(e) => {
                e.preventDefault();
                const target = gapFor(e, index);
                if (dragged !== null && onReorder) {
                  const to = dropTarget(dragged, target);
                  if (to !== null) onReorder(dragged, to);
                }
                endDrag();
              }}
              onDragEnd={endDrag}
            >
              <span className="tab-name">{tab.name}</span>
              {tab.branch !== null && (
                <span
                  className={`tab-branch${tab.detached ? " detached" : ""}`}
                  title={tab.detached ? "HEAD is detached — you are visiting a commit, not on a branch" : undefined}
                >
                  {tab.detached ? "detached" : tab.branch}
                </span>
              )}
              <button
                type="button"
                className="tab-close"
                aria-label={`Close ${tab.name}`}
                tabIndex={-1}
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(index);
                }}
              >
                ×
              </button>
            </div>
          </Tooltip>
        );
      })}
      <Tooltip label="Open a repository" shortcut={formatShortcut("mod+O")}>
        <button type="button" className="tab-add" aria-label="Open a repository" onClick={onAdd}>
          <FolderIcon size={14} />
        </button>
      </Tooltip>
    </div>
  );
}
