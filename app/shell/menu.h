// The native menu: five submenus whose own items do nothing in the back end but send the page the
// event "menu" with their id, beside the platform's standard items (Quit, the edit commands,
// About).
#pragma once

#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace brisel::shell {

class Shell;

enum class StandardItem { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, About };

struct MenuEntry {
  enum class Kind { Item, Separator, Standard };
  Kind kind;
  std::string_view id;           // an item of the program's own
  std::string_view label;        // an item of the program's own
  std::string_view accelerator;  // in the menu's accelerator syntax; empty: none
  StandardItem standard = StandardItem::Quit;
};

struct Submenu {
  std::string_view title;
  std::vector<MenuEntry> entries;
};

// The whole menu, in order.
const std::vector<Submenu>& app_menu_table();

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// Parses "CmdOrCtrl+Shift+N", "Shift+Slash", "CmdOrCtrl+Comma": modifiers then one key, joined
// by "+". CmdOrCtrl is Ctrl here.
Result<Accelerator> parse_accelerator(std::string_view text);

// Builds the menu bar from the table, item by item; the first failure ends the build.
Result<GtkWidget*> build_app_menu(Shell& shell);

// The setup hook: builds the menu and installs it on the window.
Result<void> setup_app(Shell& shell);

// The menu-event handler: sends the page "menu" with the clicked item's id.
void forward_menu_event(Shell& shell, std::string_view id);

}  // namespace brisel::shell
