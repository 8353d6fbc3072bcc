// Every command of the open repository, found by typing a few letters of it.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { isRepeatPress, Kbd, formatShortcut } from "../primitives";
import { filterCommands, stepActive, type PaletteCommand } from "./buildPaletteCommands";

export { buildPaletteCommands, branchDetail, scoreCommand } from "./buildPaletteCommands";
export type { PaletteActions, PaletteCommand, PaletteInput } from "./buildPaletteCommands";

export function CommandPalette({ commands, onClose }: { commands: PaletteCommand[]; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState<number | null>(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => filterCommands(commands, query), [commands, query]);
  const current = active !== null && active < shown.length ? shown[active] : null;

  useEffect(() => field.current?.focus(), []);
  useLayoutEffect(() => {
    if (!current) return;
    document.getElementById(`cmd-${current.id}`)?.scrollIntoView({ block: "nearest" });
  }, [current]);

  // The palette is gone before the command starts, so whatever it opens is not hidden behind it.
  const run = (command: PaletteCommand | null) => {
    if (!command) return;
    onClose();
    queueMicrotask(() => command.run());
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") setActive((a) => stepActive(a, shown.length, e.key as "ArrowDown"));
    else if (e.key === "Enter") run(current);
    else if (e.key === "Escape") onClose();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      className="scrim palette-scrim"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !isRepeatPress(e.detail)) onClose();
      }}
    >
      <div className="palette" role="dialog" aria-modal="true" aria-label="Commands" onMouseDown={(e) => e.stopPropagation()}>
        <input
          ref={field}
          className="palette-input"
          placeholder="Type a command, or part of one"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={current ? `cmd-${current.id}` : undefined}
          spellCheck={false}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
          onKeyDown={onKeyDown}
        />
        <div ref={list} className="palette-list" id="palette-list" role="listbox">
          {shown.length === 0 && <p className="palette-empty">Nothing matches that.</p>}
          {shown.map((command, index) => (
            <Fragment key={command.id}>
              {(index === 0 || shown[index - 1].group !== command.group) && (
                <div className="palette-group">{command.group}</div>
              )}
              <div
                id={`cmd-${command.id}`}
                className={`palette-item${command.danger ? " danger" : ""}`}
                role="option"
                aria-selected={index === active || undefined}
                data-active={index === active || undefined}
                onMouseMove={() => {
                  if (index !== active) setActive(index);
                }}
                onClick={() => run(command)}
              >
                <span className="palette-label">{command.label}</span>
                {command.detail && <span className="palette-detail">{command.detail}</span>}
                {command.shortcut && <Kbd>{command.shortcut}</Kbd>}
              </div>
            </Fragment>
          ))}
        </div>
        <div className="palette-foot">
          <span>
            <Kbd>↑</Kbd>
            <Kbd>↓</Kbd> move
          </span>
          <span>
            <Kbd>↵</Kbd> run
          </span>
          <span>
            <Kbd>{formatShortcut("esc")}</Kbd> close
          </span>
        </div>
      </div>
    </div>
  );
}
