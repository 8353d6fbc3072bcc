// The table of the workspace's keys. It handles none of them itself.
import { Dialog, Kbd, formatShortcut } from "../primitives";
import "./help.css";

export interface ShortcutSection {
  title: string;
  keys: [string[], string][];
}

// Texts marked with a leading "=" are key names for formatShortcut; the rest are shown as written.
const fmt = (keys: string[]) => keys.map((k) => (k.startsWith("=") ? formatShortcut(k.slice(1)) : k));

export const SHORTCUT_SECTIONS: ShortcutSection[] = [
  {
    title: "Moving through the history",
    keys: [
      [["↑", "↓"], "Previous or next commit"],
      [["J", "K"], "The same, without leaving the home row"],
      [["Page Up", "Page Down"], "A screenful at a time"],
      [["Home", "End"], "Newest or oldest"],
      [["↵"], "Open the commit's first file"],
      [["Esc"], "Back to the graph from a diff or a search"],
    ],
  },
  {
    title: "Finding things",
    keys: [
      [fmt(["=mod+K"]), "Every command, by name"],
      [fmt(["=mod+F"]), "Find a commit by message, author, hash or tag"],
      // R is the page's own key; the menu's File › Refresh answers mod+R, and says so.
      [["R", ...fmt(["=mod+R"])], "Re-read the repository"],
    ],
  },
  {
    title: "The window",
    keys: [
      [fmt(["=mod+1"]), "History"],
      [fmt(["=mod+2"]), "Changes"],
      [fmt(["=mod+O"]), "Open a repository"],
      [fmt(["=mod+W"]), "Close this tab"],
      [fmt(["=mod+,"]), "Settings"],
      [fmt(["=mod+shift+T"]), "Switch theme"],
      [fmt(["=mod+tab", "=mod+pagedown"]), "Next repository"],
      [["Alt+1…9"], "Go to a repository"],
      [["Shift+←", "Shift+→"], "Move the tab you are on"],
      [["?"], "This list"],
    ],
  },
  { title: "Writing a commit", keys: [[fmt(["=mod+enter"]), "Commit, from either box"]] },
];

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
