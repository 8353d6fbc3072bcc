// Placeholder until the shortcut help lands.
import { Dialog } from "../primitives";

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Keyboard shortcuts" onClose={onClose} wide>
      <div className="placeholder" />
    </Dialog>
  );
}
