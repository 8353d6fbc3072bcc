// Placeholder until the command palette lands.
import type { PaletteCommand } from "./buildPaletteCommands";

export interface CommandPaletteProps {
  commands: PaletteCommand[];
  onClose: () => void;
}

export function CommandPalette({ onClose }: CommandPaletteProps) {
  return (
    <div className="scrim palette-scrim" onMouseDown={onClose}>
      <div className="palette placeholder" role="dialog" aria-label="Commands" />
    </div>
  );
}
