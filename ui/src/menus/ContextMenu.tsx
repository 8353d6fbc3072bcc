// The one context menu of the window: any view below the provider opens it at the pointer with a
// list of items; it flips at the window's edges and is driven by pointer or keys.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { TitleTips } from "../primitives";
import { isEnabledItem, nextEnabled, placeMenu, type ContextMenuItem } from "./items";
import "./menus.css";

export { contextMenuItems, fileExtension } from "./items";
export type { ContextMenuActions, ContextMenuContext, ContextMenuItem, ContextTarget } from "./items";

export interface OpenedContextMenu {
  id: number;
  x: number;
  y: number;
  items: ContextMenuItem[];
}

type PointerLike = { preventDefault(): void; stopPropagation?(): void; clientX: number; clientY: number } | ReactMouseEvent;

interface ContextMenuApi {
  open(event: PointerLike, items: ContextMenuItem[]): void;
}

// Each opening is a new menu: measured afresh and starting with no active item.
let openings = 0;

const ContextMenuContextHolder = createContext<ContextMenuApi>({ open: () => {} });

export function useContextMenu(): ContextMenuApi {
  return useContext(ContextMenuContextHolder);
}

// Where a secondary click opened none of our menus, the web view's own menu (Back, Forward,
// Reload) has nothing to offer in a window that is not a browser; it stays only where it edits or
// copies text: in a field, or over a text selection.
export function keepsNativeMenu(target: EventTarget | null, selectedText: string): boolean {
  if (selectedText.trim() !== "") return true;
  if (!target || typeof (target as Element).closest !== "function") return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  const field = element.closest("input, textarea");
  if (!field) return false;
  if (field.tagName === "TEXTAREA") return true;
  const type = ((field as HTMLInputElement).type || "text").toLowerCase();
  return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"].includes(type);
}

export function ContextMenuProvider({ children }: { children: ReactNode }) {
  const [menu, setMenu] = useState<OpenedContextMenu | null>(null);
  useEffect(() => {
    // Bubbling, so a view's own menu (which stops the event) is never second-guessed.
    const onContextMenu = (e: MouseEvent) => {
      if (e.defaultPrevented) return;
      if (!keepsNativeMenu(e.target, window.getSelection()?.toString() ?? "")) e.preventDefault();
    };
    window.addEventListener("contextmenu", onContextMenu);
    return () => window.removeEventListener("contextmenu", onContextMenu);
  }, []);
  const open = useCallback((event: PointerLike, items: ContextMenuItem[]) => {
    if (items.length === 0) return;
    event.preventDefault();
    event.stopPropagation?.();
    setMenu({ id: ++openings, x: event.clientX, y: event.clientY, items });
  }, []);
  const api = useRef<ContextMenuApi>({ open }).current;
  return (
    <ContextMenuContextHolder.Provider value={api}>
      {children}
      <TitleTips suppressed={menu !== null} />
      {menu && <ContextMenu key={menu.id} menu={menu} onClose={() => setMenu(null)} />}
    </ContextMenuContextHolder.Provider>
  );
}

function ContextMenu({ menu, onClose }: { menu: OpenedContextMenu; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const [active, setActive] = useState<number | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const close = useRef(onClose);
  close.current = onClose;
  const { items } = menu;

  const choose = useCallback(
    (index: number) => {
      const item = items[index];
      if (!isEnabledItem(item) || item.separator) return;
      close.current();
      item.onSelect();
    },
    [items],
  );

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPlace(placeMenu(menu.x, menu.y, width, height, window.innerWidth, window.innerHeight));
  }, [menu]);

  useEffect(() => {
    if (place) box.current?.focus();
  }, [place]);

  useEffect(() => {
    // Caught before anything else in the page, so the workspace's own Escape (closing a search or
    // a file) does not also run.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        e.preventDefault();
        close.current();
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        e.stopPropagation();
        setActive(nextEnabled(items, activeRef.current, e.key));
      } else if (e.key === "Enter" && activeRef.current !== null) {
        e.preventDefault();
        e.stopPropagation();
        choose(activeRef.current);
      }
    };
    const onPress = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && box.current.contains(e.target)) return;
      close.current();
    };
    const shut = () => close.current();
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("wheel", shut, true);
    window.addEventListener("resize", shut);
    window.addEventListener("blur", shut);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("wheel", shut, true);
      window.removeEventListener("resize", shut);
      window.removeEventListener("blur", shut);
    };
  }, [items, choose]);

  return (
    <div
      ref={box}
      className="context-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: place?.left ?? menu.x, top: place?.top ?? menu.y, visibility: place ? "visible" : "hidden" }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((item, index) =>
        item.separator ? (
          <hr key={index} />
        ) : (
          <button
            key={index}
            type="button"
            role="menuitem"
            tabIndex={-1}
            disabled={item.disabled}
            aria-disabled={item.disabled || undefined}
            className={[item.danger ? "danger" : "", index === active && !item.disabled ? "active" : ""].filter(Boolean).join(" ") || undefined}
            onMouseMove={() => {
              if (index !== active) setActive(index);
            }}
            onClick={() => choose(index)}
          >
            <span className="label">{item.label}</span>
            {item.hint && <span className="hint">{item.hint}</span>}
          </button>
        ),
      )}
    </div>
  );
}
