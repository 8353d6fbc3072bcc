/*
 * Builds the GTK menu bar from a fixed table and routes what the user picks. setup_app needs the
 * main window to exist, then has build_app_menu turn each table entry into a widget and bind its
 * accelerator through parse_accelerator. Items of the application carry an id that goes to
 * Shell::menu_event, while standard items such as Copy or Quit are carried out here, on the web
 * view or the shell. The widgets hold plain pointers to the Shell, so it must outlive them.
 */
#include "app/shell/menu.h"

#include <gtk/gtk.h>

#include <string>

#include "app/shell/context.h"
#include "app/shell/shell.h"
#include "core/base/json_writer.h"

namespace brisel::shell {
namespace {

// An empty accelerator means none: add_accelerator then binds nothing, as for "check-updates".
MenuEntry item(std::string_view id, std::string_view label, std::string_view accelerator = {}) {
  return {MenuEntry::Kind::Item, id, label, accelerator};
}
MenuEntry separator() { return {MenuEntry::Kind::Separator, {}, {}, {}}; }
MenuEntry standard(StandardItem which) { return {MenuEntry::Kind::Standard, {}, {}, {}, which}; }

// The platform's own label and accelerator of a standard item.
struct StandardLook {
  const char* label;
  const char* accelerator;
};

// The underscore marks the letter that picks the item from the keyboard, so "Cu_t" underlines the
// t. These labels therefore need a widget made with a mnemonic.
StandardLook look_of(StandardItem which) {
  switch (which) {
    case StandardItem::Quit: return {"_Quit", "CmdOrCtrl+Q"};
    case StandardItem::Undo: return {"_Undo", "CmdOrCtrl+Z"};
    case StandardItem::Redo: return {"_Redo", "CmdOrCtrl+Shift+Z"};
    case StandardItem::Cut: return {"Cu_t", "CmdOrCtrl+X"};
    case StandardItem::Copy: return {"_Copy", "CmdOrCtrl+C"};
    case StandardItem::Paste: return {"_Paste", "CmdOrCtrl+V"};
    case StandardItem::SelectAll: return {"Select _All", "CmdOrCtrl+A"};
    case StandardItem::About: return {"_About", ""};
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new item is not handled.
  return {"", ""};
}

// The name under which an item's widget stores its id; build_app_menu writes it and
// on_item_activate reads it.
constexpr const char* kMenuIdKey = "brisel-menu-id";

void on_item_activate(GtkMenuItem* menu_item, gpointer shell) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), kMenuIdKey));
  if (id != nullptr) static_cast<Shell*>(shell)->menu_event(id);
}

// Does nothing while there is no web view, so the Edit items may be activated at any time.
void edit(Shell& shell, const char* command) {
  if (shell.view() != nullptr) webkit_web_view_execute_editing_command(shell.view(), command);
}

// The size GTK's own About boxes draw an application's icon at.
constexpr int kAboutLogoSize = 128;

void show_about(Shell& shell) {
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), shell.context().product_name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), shell.context().version.c_str());
  gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(about), kAboutComments);
  // GTK would show the window's icon at its own size, which is far larger than an About box.
  if (GList* icons = gtk_window_get_default_icon_list()) {
    // The list belongs to the caller but the icons in it do not, so g_list_free releases the list
    // alone. Only the first icon is used.
    GdkPixbuf* icon = GDK_PIXBUF(icons->data);
    GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, kAboutLogoSize, kAboutLogoSize, GDK_INTERP_HYPER);
    // Scaling answers null when memory runs out, and the dialog then goes without this logo.
    // Otherwise the dialog takes its own reference and ours is dropped.
    if (logo != nullptr) {
      gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), logo);
      g_object_unref(logo);
    }
    g_list_free(icons);
  }
  gtk_window_set_transient_for(GTK_WINDOW(about), shell.window());
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  // The dialog is shown without waiting for an answer, so the handler of its response, such as the
  // Close button, is what destroys it.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

// What the handler of a standard item needs. Each item has its own on the heap, freed together
// with its signal connection.
struct StandardAction {
  Shell* shell;
  StandardItem which;
};

void on_standard_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<StandardAction*>(data);
  Shell& shell = *action->shell;
  switch (action->which) {
    case StandardItem::Quit: shell.quit(0); break;
    case StandardItem::Undo: edit(shell, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::Redo: edit(shell, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::Cut: edit(shell, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::Copy: edit(shell, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::Paste: edit(shell, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::SelectAll: edit(shell, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardItem::About: show_about(shell); break;
  }
}

// Binds `text` to the item's "activate" signal, so that the key runs the same handler as a click.
// Empty text is no error; text that does not parse is, and leaves the item unbound.
Result<void> add_accelerator(Shell& shell, GtkWidget* menu_item, std::string_view text) {
  if (text.empty()) return {};
  auto accel = parse_accelerator(text);
  if (!accel) return std::unexpected(accel.error());
  gtk_widget_add_accelerator(menu_item, "activate", shell.accel_group(), accel->key, accel->modifiers,
                             GTK_ACCEL_VISIBLE);
  // A key pressed with Shift arrives as its shifted symbol ("?" rather than "/"), which GTK never
  // matches against the unshifted one. The shifted symbol of the same key is bound as well, hidden,
  // so that the label still reads as given.
  const bool letter = accel->key >= GDK_KEY_a && accel->key <= GDK_KEY_z;
  // Letters are left out: "CmdOrCtrl+Shift+N" is bound once, as n with Control and Shift.
  if ((accel->modifiers & GDK_SHIFT_MASK) && !letter) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(menu_item));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (keymap != nullptr && gdk_keymap_get_entries_for_keyval(keymap, accel->key, &keys, &count)) {
      for (gint i = 0; i < count; ++i) {
        guint shifted = 0;
        // Level 0 is the symbol a key gives without Shift. For "Shift+Slash" on a US layout the
        // slash key qualifies, translates to "?" and gets the second binding. Where slash itself
        // needs Shift, that key is passed over. The first key that fits ends the search.
        if (keys[i].level == 0 &&
            gdk_keymap_translate_keyboard_state(keymap, keys[i].keycode, GDK_SHIFT_MASK, keys[i].group, &shifted,
                                                nullptr, nullptr, nullptr) &&
            shifted != accel->key && shifted != GDK_KEY_VoidSymbol) {
          gtk_widget_add_accelerator(menu_item, "activate", shell.accel_group(), shifted, accel->modifiers,
                                     GtkAccelFlags(0));
          break;
        }
      }
      // GDK allocates the array of keys and leaves it to the caller to free.
      g_free(keys);
    }
  }
  return {};
}

}  // namespace

// The ids are what the page receives in the "menu" event, so changing one here means changing it
// there too. The table is built on the first call and stays for the life of the program, and its
// texts are views of string literals.
const std::vector<Submenu>& app_menu_table() {
  static const std::vector<Submenu> table = {
      {"File",
       {item("open", "Open Repository\u2026", "CmdOrCtrl+O"), item("close-tab", "Close Repository", "CmdOrCtrl+W"),
        separator(), item("refresh", "Refresh", "CmdOrCtrl+R"), separator(),
        item("settings", "Settings\u2026", "CmdOrCtrl+Comma"), separator(), standard(StandardItem::Quit)}},
      {"Edit",
       {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(), standard(StandardItem::Cut),
        standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll)}},
      {"Branch",
       {item("new-branch", "New Branch\u2026", "CmdOrCtrl+Shift+N"),
        item("restack", "Restack Stale Branch", "CmdOrCtrl+Shift+R"), separator(),
        item("stash", "Stash Changes", "CmdOrCtrl+Shift+S")}},
      {"View",
       {item("view-history", "History", "CmdOrCtrl+1"), item("view-changes", "Changes", "CmdOrCtrl+2"), separator(),
        item("commands", "Commands\u2026", "CmdOrCtrl+K"), item("cycle-theme", "Switch Theme", "CmdOrCtrl+Shift+T")}},
      {"Help",
       {item("keyboard", "Keyboard shortcuts", "Shift+Slash"), item("check-updates", "Check for Updates\u2026"),
        separator(), standard(StandardItem::About)}},
  };
  return table;
}

// Reads modifiers up to the last plus sign and takes what remains as the key. "CmdOrCtrl+Shift+N"
// gives Control, then Shift, then the key n. Modifier and key names are case-sensitive, and an
// empty part is invalid: "Ctrl++" fails on the empty token before the second plus, so that key is
// written "Plus".
Result<Accelerator> parse_accelerator(std::string_view text) {
  // Quotes the whole text rather than the part left in `rest`, so the message shows the
  // accelerator as it was given.
  auto invalid = [&] { return fail("invalid accelerator \"" + std::string(text) + "\""); };
  Accelerator out;
  std::string_view rest = text;
  for (;;) {
    size_t plus = rest.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view token = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    if (token == "CmdOrCtrl" || token == "CommandOrControl" || token == "Ctrl" || token == "Control") {
      out.modifiers = GdkModifierType(out.modifiers | GDK_CONTROL_MASK);
    } else if (token == "Shift") {
      out.modifiers = GdkModifierType(out.modifiers | GDK_SHIFT_MASK);
    } else if (token == "Alt" || token == "Option") {
      out.modifiers = GdkModifierType(out.modifiers | GDK_MOD1_MASK);
    } else if (token == "Super" || token == "Meta" || token == "Cmd" || token == "Command") {
      out.modifiers = GdkModifierType(out.modifiers | GDK_SUPER_MASK);
    } else {
      return invalid();
    }
  }
  struct Named {
    std::string_view name;
    guint key;
  };
  static constexpr Named kNamed[] = {
      {"Comma", GDK_KEY_comma},        {"Period", GDK_KEY_period},         {"Slash", GDK_KEY_slash},
      {"Backslash", GDK_KEY_backslash}, {"Minus", GDK_KEY_minus},          {"Equal", GDK_KEY_equal},
      {"Plus", GDK_KEY_plus},          {"Semicolon", GDK_KEY_semicolon},   {"Quote", GDK_KEY_apostrophe},
      {"Backquote", GDK_KEY_grave},    {"BracketLeft", GDK_KEY_bracketleft}, {"BracketRight", GDK_KEY_bracketright},
      {"Space", GDK_KEY_space},        {"Tab", GDK_KEY_Tab},               {"Enter", GDK_KEY_Return},
      {"Escape", GDK_KEY_Escape},      {"Backspace", GDK_KEY_BackSpace},   {"Delete", GDK_KEY_Delete},
      {"Up", GDK_KEY_Up},              {"Down", GDK_KEY_Down},             {"Left", GDK_KEY_Left},
      {"Right", GDK_KEY_Right},        {"Home", GDK_KEY_Home},             {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},     {"PageDown", GDK_KEY_Page_Down},
  };
  if (rest.size() == 1 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form: "N" (0x4E)
    // becomes "n" (0x6E), 13 past "a". Shift is carried by the modifiers alone, so "N" and "n"
    // mean the same key.
    out.key = GDK_KEY_a + static_cast<guint>((rest[0] | 0x20) - 'a');
    return out;
  }
  if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
    out.key = GDK_KEY_0 + static_cast<guint>(rest[0] - '0');
    return out;
  }
  // At most two digits follow the F, so n cannot overflow. "F12" gives n = 12 and the key 11 past
  // F1; "F0" and "F25" are refused. A lone "F" was taken as a letter above.
  if (rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'F') {
    int n = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return invalid();
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 24) return invalid();
    out.key = GDK_KEY_F1 + static_cast<guint>(n - 1);
    return out;
  }
  for (const Named& named : kNamed) {
    if (named.name == rest) {
      out.key = named.key;
      return out;
    }
  }
  return invalid();
}

// Answers a bar that the caller owns one reference to and must release. If an accelerator does not
// parse, the bar built so far is released and the error is returned instead.
Result<GtkWidget*> build_app_menu(Shell& shell) {
  GtkWidget* bar = gtk_menu_bar_new();
  // A new widget has a floating reference; sinking it makes it ours, so that the unref on the
  // error paths frees the bar.
  g_object_ref_sink(bar);
  for (const Submenu& submenu : app_menu_table()) {
    GtkWidget* title = gtk_menu_item_new_with_label(std::string(submenu.title).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), shell.accel_group());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
    // Attached before its entries are made, so that releasing the bar after a failure takes this
    // submenu along.
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    for (const MenuEntry& entry : submenu.entries) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::Separator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuEntry::Kind::Item: {
          widget = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
          // A string_view need not end in a NUL, which the handler's C string requires, so the id
          // is copied by length. The widget owns the copy and frees it with g_free.
          g_object_set_data_full(G_OBJECT(widget), kMenuIdKey, g_strndup(entry.id.data(), entry.id.size()), g_free);
          g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), &shell);
          if (auto added = add_accelerator(shell, widget, entry.accelerator); !added) {
            // The widget is not in a menu yet and its reference still floats, so it is sunk and
            // released by itself; releasing the bar would not reach it.
            g_object_ref_sink(widget);
            g_object_unref(widget);
            g_object_unref(bar);
            return std::unexpected(added.error());
          }
          break;
        }
        case MenuEntry::Kind::Standard: {
          StandardLook look = look_of(entry.standard);
          widget = gtk_menu_item_new_with_mnemonic(look.label);
          // The closure's destroy notification deletes the StandardAction when the widget goes
          // away, which covers the error path below as well.
          g_signal_connect_data(widget, "activate", G_CALLBACK(on_standard_activate),
                                new StandardAction{&shell, entry.standard},
                                [](gpointer data, GClosure*) { delete static_cast<StandardAction*>(data); },
                                GConnectFlags(0));
          if (auto added = add_accelerator(shell, widget, look.accelerator); !added) {
            g_object_ref_sink(widget);
            g_object_unref(widget);
            g_object_unref(bar);
            return std::unexpected(added.error());
          }
          break;
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
  }
  return bar;
}

// Must run after the main window has been made. A failure while building leaves the shell without
// a call to set_menu_bar.
Result<void> setup_app(Shell& shell) {
  if (shell.window() == nullptr) return fail("the window \"main\" does not exist");
  auto bar = build_app_menu(shell);
  if (!bar) return std::unexpected(bar.error());
  shell.set_menu_bar(*bar);
  // Gives up the reference build_app_menu handed over, and only after the shell has received the
  // bar.
  g_object_unref(*bar);
  return {};
}

// The payload of an event is JSON text, so the id goes through json_string instead of being sent
// bare.
void forward_menu_event(Shell& shell, std::string_view id) { shell.emit("menu", json_string(id)); }

}  // namespace brisel::shell
