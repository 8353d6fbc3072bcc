// The table of the workspace's keys, drawn from the command registry. It handles none of them
// itself.
import { Dialog, Kbd } from "../primitives";
import { shortcutSections } from "../registry/surfaces";
import "./help.css";

export type { ShortcutSection } from "../registry/surfaces";

export const SHORTCUT_SECTIONS = shortcutSections();

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Keyboard" onClose={onClose} wide>
      <div className="shortcuts">
        {SHORTCUT_SECTIONS.map((section) => (
          <section key={section.title}>
            <h4>{section.title}</h4>
            {section.keys.map(([keys, what]) => (
              <div key={what} className="shortcut">
                <span className="keys">
                  {keys.map((k) => (
                    <Kbd key={k}>{k}</Kbd>
                  ))}
                </span>
                <span className="what">{what}</span>
              </div>
            ))}
          </section>
        ))}
      </div>
    </Dialog>
  );
}

// The same dialog under the name its folder suggests.
export const ShortcutHelp = ShortcutsDialog;
