// The small building blocks every view and dialog is made of: key caps, tooltips, toasts,
// dialogs, the confirm and prompt forms, empty states, splitters and shortcut texts.
import {
  Children,
  cloneElement,
  createContext,
  isValidElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

// ---- Shortcuts ----

function platformText(): string {
  if (typeof navigator === "undefined") return "";
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return data?.platform || navigator.platform || "";
}

export const isMacPlatform = /mac/i.test(platformText());

const SYMBOLS = {
  mac: { mod: "⌘", shift: "⇧", alt: "⌥", ctrl: "⌃", enter: "↵", esc: "esc" },
  other: { mod: "Ctrl", shift: "Shift", alt: "Alt", ctrl: "Ctrl", enter: "↵", esc: "Esc" },
} as const;

export function formatShortcut(text: string, mac: boolean = isMacPlatform): string {
  const symbols: Record<string, string> = mac ? SYMBOLS.mac : SYMBOLS.other;
  // "mod+," and "mod++" keep their punctuation key: a trailing empty part is the "+" key itself.
  const parts = text.split("+");
  const keys: string[] = [];
  for (let i = 0; i < parts.length; i++) {
    let part = parts[i];
    if (part === "" && i === parts.length - 1 && i > 0) part = "+";
    else if (part === "") continue;
    const symbol = symbols[part.toLowerCase()];
    keys.push(symbol ?? (part.length === 1 ? part.toUpperCase() : part));
  }
  return keys.join(mac ? "" : "+");
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}

// ---- Toasts ----

export type ToastKind = "info" | "success" | "danger";
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export const TOAST_LIFETIME_MS = 4000;

// The toast list without React: push and dismiss, with a timer per non-danger toast. A danger
// toast stays until dismissed; the same failure again replaces the one still showing instead of
// piling a copy on top of it.
export class ToastStack {
  private nextId = 1;
  private toasts: Toast[] = [];
  private timers = new Map<number, ReturnType<typeof setTimeout>>();
  constructor(private readonly changed: (toasts: Toast[]) => void) {}

  push(kind: ToastKind, text: string): number {
    const id = this.nextId++;
    const kept = kind === "danger" ? this.toasts.filter((t) => t.kind !== "danger" || t.text !== text) : this.toasts;
    this.toasts = [...kept, { id, kind, text }];
    if (kind !== "danger") this.timers.set(id, setTimeout(() => this.dismiss(id), TOAST_LIFETIME_MS));
    this.changed(this.toasts);
    return id;
  }

  dismiss(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
    if (!this.toasts.some((t) => t.id === id)) return;
    this.toasts = this.toasts.filter((t) => t.id !== id);
    this.changed(this.toasts);
  }

  list(): Toast[] {
    return this.toasts;
  }
}

interface ToastApi {
  push(kind: ToastKind, text: string): void;
}
const ToastContext = createContext<ToastApi>({ push: () => {} });

export function useToasts(): ToastApi {
  return useContext(ToastContext);
}

// The counter lives for the page's life, so ids never repeat even if the provider is remounted.
let sharedStack: ToastStack | null = null;
let showToasts: (toasts: Toast[]) => void = () => {};

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  if (!sharedStack) sharedStack = new ToastStack((list) => showToasts(list));
  const stack = sharedStack;
  useEffect(() => {
    showToasts = setToasts;
    setToasts(stack.list());
    return () => {
      showToasts = () => {};
    };
  }, [stack]);
  const api = useRef<ToastApi>({ push: (kind, text) => void stack.push(kind, text) }).current;
  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="toasts" role="status" aria-live="polite">
        {toasts.map((toast) => (
          <div key={toast.id} className={`toast ${toast.kind}`}>
            <span className="toast-text">{toast.text}</span>
            <button type="button" className="toast-close" aria-label="Dismiss" onClick={() => stack.dismiss(toast.id)}>
              ×
            </button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

// ---- Tooltip ----

let openTooltips = 0;
const TOOLTIP_DELAY_MS = 450;
const EDGE = 8;
const GAP = 7;

export function Tooltip({
  label,
  shortcut,
  detail,
  children,
}: {
  label: string;
  shortcut?: string;
  detail?: string;
  children: ReactNode;
}) {
  const host = useRef<HTMLSpanElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [position, setPosition] = useState<{ x: number; y: number } | null>(null);
  const counted = useRef(false);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = () => {
    const box = host.current?.getBoundingClientRect();
    if (!box) return;
    setPosition({ x: box.left + box.width / 2, y: box.bottom + GAP });
  };
  const open = () => {
    cancel();
    if (openTooltips > 0) show();
    else timer.current = setTimeout(show, TOOLTIP_DELAY_MS);
  };
  const close = () => {
    cancel();
    setPosition(null);
  };

  useEffect(() => {
    if (position && !counted.current) {
      counted.current = true;
      openTooltips++;
    } else if (!position && counted.current) {
      counted.current = false;
      openTooltips--;
    }
  }, [position]);
  useEffect(
    () => () => {
      cancel();
      if (counted.current) openTooltips--;
      counted.current = false;
    },
    [],
  );

  // Keep it inside the window: shift sideways, or put it above the control.
  useLayoutEffect(() => {
    if (!position || !tip.current || !host.current) return;
    const next = keepTipInside(position, tip.current.getBoundingClientRect(), host.current.getBoundingClientRect().top, window);
    if (next !== position) setPosition(next);
  }, [position]);

  let child: ReactNode = children;
  const only = Children.count(children) === 1 ? Children.only(children) : null;
  if (isValidElement(only) && (only.props as { "aria-label"?: string })["aria-label"] === undefined) {
    child = cloneElement(only as ReactElement<{ "aria-label"?: string }>, { "aria-label": label });
  }

  return (
    <span
      ref={host}
      className="tooltip-host"
      onPointerEnter={open}
      onPointerLeave={close}
      onPointerDown={close}
      onFocus={(e) => {
        if ((e.target as Element).matches?.(":focus-visible")) open();
      }}
      onBlur={close}
    >
      {child}
      {position &&
        createPortal(
          <div
            ref={tip}
            role="tooltip"
            className={`tooltip${detail ? " with-detail" : ""}`}
            style={{ left: position.x, top: position.y }}
          >
            <span className="tip-label">{label}</span>
            {shortcut && <Kbd>{shortcut}</Kbd>}
            {detail && <span className="tip-detail">{detail}</span>}
          </div>,
          document.body,
        )}
    </span>
  );
}

// Where a shown tooltip goes so that it stays 8 px inside the window: sideways by what it passes
// an edge, or above its control (`hostTop`) when it passes the bottom. The same position when it
// moves by no more than half a pixel.
export function keepTipInside(
  position: { x: number; y: number },
  box: { left: number; right: number; bottom: number; height: number },
  hostTop: number,
  view: { innerWidth: number; innerHeight: number },
): { x: number; y: number } {
  let { x, y } = position;
  if (box.left < EDGE) x += EDGE - box.left;
  else if (box.right > view.innerWidth - EDGE) x -= box.right - (view.innerWidth - EDGE);
  if (box.bottom > view.innerHeight - EDGE) y = hostTop - GAP - box.height;
  return Math.abs(x - position.x) > 0.5 || Math.abs(y - position.y) > 0.5 ? { x, y } : position;
}

// ---- Title tips ----

// The page shows the `title` of rows, chips and badges itself, as a tooltip of its own. The web
// view's native ones are windows of the toolkit: they stayed on top of an open context menu and
// stayed on screen after their row was gone, until the pointer moved. While the pointer is over an
// element, its title and those of its ancestors wait in `data-title`, so the web view finds none
// to show; they come back when the pointer leaves.
const TITLE_KEPT = "data-title";

function titledChain(target: EventTarget | null): HTMLElement[] {
  const chain: HTMLElement[] = [];
  let node = target instanceof Element ? target : null;
  while (node) {
    if (node instanceof HTMLElement && (node.getAttribute("title") || node.hasAttribute(TITLE_KEPT))) chain.push(node);
    node = node.parentElement;
  }
  return chain;
}

function keepTitle(element: HTMLElement): void {
  const title = element.getAttribute("title");
  if (title === null) return;
  element.setAttribute(TITLE_KEPT, title);
  element.removeAttribute("title");
}

function giveTitleBack(element: HTMLElement): void {
  const kept = element.getAttribute(TITLE_KEPT);
  element.removeAttribute(TITLE_KEPT);
  if (kept !== null && !element.hasAttribute("title")) element.setAttribute("title", kept);
}

export function TitleTips({ suppressed = false }: { suppressed?: boolean }) {
  const [shown, setShown] = useState<{ text: string; x: number; y: number; hostTop: number; over: boolean } | null>(null);
  const tip = useRef<HTMLDivElement>(null);
  const live = useRef({
    chain: [] as HTMLElement[],
    pointerX: 0,
    timer: null as ReturnType<typeof setTimeout> | null,
    held: false,
    suppressed,
  });
  live.current.suppressed = suppressed;

  useEffect(() => {
    const state = live.current;
    const cancel = () => {
      if (state.timer !== null) clearTimeout(state.timer);
      state.timer = null;
    };
    const hide = () => {
      cancel();
      setShown(null);
    };
    const show = () => {
      state.timer = null;
      const element = state.chain[0];
      if (!element || state.held || state.suppressed || !element.isConnected) return;
      const text = element.getAttribute(TITLE_KEPT) ?? "";
      if (text.trim() === "") return;
      const box = element.getBoundingClientRect();
      // A title inside a dialog or the palette shows over its scrim.
      setShown({ text, x: state.pointerX, y: box.bottom + GAP, hostTop: box.top, over: element.closest(".scrim") !== null });
    };
    const forget = () => {
      hide();
      for (const element of state.chain) giveTitleBack(element);
      state.chain = [];
      state.held = false;
    };
    const onMove = (e: PointerEvent) => {
      state.pointerX = e.clientX;
      const chain = titledChain(e.target);
      const same = chain.length === state.chain.length && chain.every((el, i) => el === state.chain[i]);
      if (same) return;
      const before = state.chain[0];
      for (const element of state.chain) if (!chain.includes(element)) giveTitleBack(element);
      for (const element of chain) keepTitle(element);
      state.chain = chain;
      if (chain[0] === before) return;
      state.held = false;
      hide();
      if (chain.length === 0) return;
      if (openTooltips > 0) show();
      else state.timer = setTimeout(show, TOOLTIP_DELAY_MS);
    };
    // A press hides the tip until the pointer moves on to another element, as a tooltip does.
    const onPress = () => {
      state.held = true;
      hide();
    };
    const onOut = (e: PointerEvent) => {
      if (e.relatedTarget === null) forget();
    };
    // React writes a changed title back while it waits here; and a row that goes takes its tip.
    const observer = new MutationObserver(() => {
      if (state.chain.some((element) => !element.isConnected)) {
        forget();
        return;
      }
      for (const element of state.chain) if (element.hasAttribute("title")) keepTitle(element);
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
    document.addEventListener("pointermove", onMove, true);
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("contextmenu", onPress, true);
    document.addEventListener("wheel", onPress, true);
    document.addEventListener("keydown", onPress, true);
    document.addEventListener("pointerout", onOut, true);
    window.addEventListener("blur", forget);
    return () => {
      observer.disconnect();
      document.removeEventListener("pointermove", onMove, true);
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("contextmenu", onPress, true);
      document.removeEventListener("wheel", onPress, true);
      document.removeEventListener("keydown", onPress, true);
      document.removeEventListener("pointerout", onOut, true);
      window.removeEventListener("blur", forget);
      forget();
    };
  }, []);

  useEffect(() => {
    if (suppressed) setShown(null);
  }, [suppressed]);

  // Not counted with the controls' tooltips: a title shown over a row the pointer rests on does not
  // make the next control's tooltip skip its pause.

  useLayoutEffect(() => {
    if (!shown || !tip.current) return;
    const next = keepTipInside(shown, tip.current.getBoundingClientRect(), shown.hostTop, window);
    if (next !== shown) setShown({ ...shown, ...next });
  }, [shown]);

  if (!shown) return null;
  return createPortal(
    <div
      ref={tip}
      aria-hidden="true"
      className={`tooltip title-tip${shown.over ? " over-dialog" : ""}`}
      style={{ left: shown.x, top: shown.y }}
    >
      <span className="tip-label">{shown.text}</span>
    </div>,
    document.body,
  );
}

// ---- Dialogs ----

// The second press of a double click. A double click on the button that opens a dialog lands its
// second press on the dialog's scrim, which would close the dialog it has just opened.
export function isRepeatPress(clickCount: number): boolean {
  return clickCount > 1;
}

export function Dialog({
  title,
  onClose,
  wide,
  children,
}: {
  title: string;
  onClose: () => void;
  wide?: boolean;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    box.current?.focus();
    // Caught on the window before any other handler, so nothing behind the dialog sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div
      className="scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !isRepeatPress(e.detail)) onClose();
      }}
    >
      <div
        ref={box}
        className={`dialog${wide ? " wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}

export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  danger,
  onConfirm,
  onClose,
}: {
  title: string;
  body: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  return (
    <Dialog title={title} onClose={onClose}>
      <div className="dialog-body">{body}</div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={`button ${danger ? "danger" : "primary"}`}
          onClick={() => {
            onConfirm();
            onClose();
          }}
        >
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}

export function PromptDialog({
  title,
  label,
  placeholder,
  initial,
  confirmLabel,
  onSubmit,
  onClose,
}: {
  title: string;
  label: string;
  placeholder?: string;
  initial?: string;
  confirmLabel: string;
  onSubmit: (text: string) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(initial ?? "");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const trimmed = text.trim();
  return (
    <Dialog title={title} onClose={onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (trimmed === "") return;
          onSubmit(trimmed);
          onClose();
        }}
      >
        <label className="field-label">
          {label}
          <input ref={field} value={text} placeholder={placeholder} onChange={(e) => setText(e.target.value)} />
        </label>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={trimmed === ""}>
            {confirmLabel}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function EmptyState({ title, children, centred }: { title: string; children?: ReactNode; centred?: boolean }) {
  return (
    <div className={`empty-state${centred ? " centred" : ""}`}>
      <p className="empty-title">{title}</p>
      {children !== undefined && children !== null && <p className="empty-body">{children}</p>}
    </div>
  );
}

// ---- Splitter ----

export function clampSplit(position: number, parentSize: number, min: number, max: number): number {
  const raised = Math.max(position, min);
  return parentSize > 0 ? Math.min(raised, parentSize * max) : raised;
}

export function Splitter({
  axis,
  size,
  onResize,
  onReset,
  label,
  min = 120,
  max = 0.8,
}: {
  axis: "columns" | "rows";
  size: number;
  onResize: (position: number) => void;
  onReset: () => void;
  label: string;
  min?: number;
  max?: number;
}) {
  const bar = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const parentBox = () => bar.current?.parentElement?.getBoundingClientRect() ?? null;
  const parentSize = () => {
    const box = parentBox();
    return box ? (axis === "columns" ? box.width : box.height) : 0;
  };
  const report = useCallback(
    (position: number) => onResize(clampSplit(position, parentSize(), min, max)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [onResize, min, max, axis],
  );

  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    const before = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = axis === "columns" ? "col-resize" : "row-resize";
    body.userSelect = "none";
    return () => {
      body.cursor = before.cursor;
      body.userSelect = before.userSelect;
    };
  }, [dragging, axis]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    setDragging(true);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    const box = parentBox();
    if (!box) return;
    report(axis === "columns" ? e.clientX - box.left : e.clientY - box.top);
  };
  const end = () => setDragging(false);
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const step = e.shiftKey ? 48 : 12;
    const less = axis === "columns" ? "ArrowLeft" : "ArrowUp";
    const more = axis === "columns" ? "ArrowRight" : "ArrowDown";
    if (e.key === less) report(size - step);
    else if (e.key === more) report(size + step);
    else if (e.key === "Home") onReset();
    else return;
    e.preventDefault();
  };

  return (
    <div
      ref={bar}
      role="separator"
      tabIndex={0}
      className={`splitter ${axis}${dragging ? " dragging" : ""}`}
      aria-label={label}
      aria-orientation={axis === "columns" ? "vertical" : "horizontal"}
      aria-valuenow={Math.round(size)}
      title={`${label} — drag, or arrow keys. Home resets.`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={onKeyDown}
      onDoubleClick={onReset}
    />
  );
}
