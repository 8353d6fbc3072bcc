/*
 * Lets a script in the app's page inspect and drive the native window during tests. add_test_hooks
 * reads that script from a file and registers a service, whose init hooks up the message handler
 * and injects the script. A message is a JSON text with an `op`; on_test_message decodes it, makes
 * the GTK or WebKit calls in the event loop and answers with JSON text through send. Operations
 * that must wait hold their own references to the reply and its context, and answer from a later
 * callback. delay_command_for_test is separate from this and just blocks its caller.
 */
#include "app/shell/test_hooks.h"

#ifdef BRISEL_TEST_HOOKS

#include <gdk/gdk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <iterator>

#include "app/shell/context.h"
#include "app/shell/menu.h"
#include "app/shell/page_scripts.h"
#include "app/shell/shell.h"
#include "core/base/json_writer.h"

namespace brisel::shell {
namespace {

// What the "shrink" timeout needs once its message handler has returned. `reply` and `context` are
// owned references that the timeout releases; `shell` is borrowed and must still exist when the
// timeout fires.
struct Pending {
  Shell* shell;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// The value travels as a string of JSON text, so the script has to parse what it receives: a bool
// arrives as "true", a nullptr as "null".
void send(WebKitScriptMessageReply* reply, JSCContext* context, const nlohmann::json& value) {
  JSCValue* v = jsc_value_new_string(context, value.dump().c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// Reports the window's size next to the view's allocation, so a test can tell how much of the
// window the page really got.
nlohmann::json window_facts(Shell& shell) {
  int width = 0, height = 0;
  gtk_window_get_size(shell.window(), &width, &height);
  // The view has no URI until something is loaded; the null is turned into "" below because a JSON
  // string cannot be built from a null pointer.
  const char* uri = webkit_web_view_get_uri(shell.view());
  return {{"title", gtk_window_get_title(shell.window())},
          {"width", width},
          {"height", height},
          {"viewWidth", gtk_widget_get_allocated_width(GTK_WIDGET(shell.view()))},
          {"viewHeight", gtk_widget_get_allocated_height(GTK_WIDGET(shell.view()))},
          {"uri", uri != nullptr ? uri : ""}};
}

// Looks through the direct children of the window's one child container, so a menu bar nested
// deeper would not be found. Answers null when there is none; the widget stays owned by its
// container.
GtkWidget* menu_bar_of(Shell& shell) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(shell.window()))));
  GtkWidget* bar = nullptr;
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_MENU_BAR(c->data)) bar = GTK_WIDGET(c->data);
  }
  // Frees the list cells alone; the widgets still belong to the container.
  g_list_free(children);
  return bar;
}

// Every entry of the menu bar as the user sees it: titles, labels, ids and accelerators.
nlohmann::json menu_facts(Shell& shell, const std::string& activate_id, bool& activated) {
  nlohmann::json out = nlohmann::json::array();
  // Without a menu bar the answer is an empty array, and `activated` keeps the value the caller
  // gave it.
  GtkWidget* bar = menu_bar_of(shell);
  if (bar == nullptr) return out;
  GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = titles; t != nullptr; t = t->next) {
    GtkMenuItem* title = GTK_MENU_ITEM(t->data);
    nlohmann::json entries = nlohmann::json::array();
    GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(title)));
    for (GList* i = items; i != nullptr; i = i->next) {
      GtkWidget* w = GTK_WIDGET(i->data);
      if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
        entries.push_back({{"kind", "separator"}});
        continue;
      }
      // Null for an item that was not tagged with an id; such an item is reported as "standard"
      // with an empty id.
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "brisel-menu-id"));
      // The accelerator the item shows: its first visible one.
      gchar* accel = nullptr;
      // A widget knows its accelerators just as closures, so each closure is looked up in the
      // shell's accelerator group until one yields a visible key.
      GList* closures = gtk_widget_list_accel_closures(w);
      for (GList* c = closures; c != nullptr && accel == nullptr; c = c->next) {
        GtkAccelKey* key = gtk_accel_group_find(
            shell.accel_group(),
            [](GtkAccelKey* k, GClosure* closure, gpointer wanted) -> gboolean {
              // An accelerator registered without the visible flag is passed over; an item that
              // has no other kind reports an empty `accel`.
              return closure == wanted && (k->accel_flags & GTK_ACCEL_VISIBLE);
            },
            c->data);
        if (key != nullptr) accel = gtk_accelerator_name(key->accel_key, key->accel_mods);
      }
      g_list_free(closures);
      entries.push_back({{"kind", id != nullptr ? "item" : "standard"},
                         {"id", id != nullptr ? id : ""},
                         {"label", gtk_menu_item_get_label(GTK_MENU_ITEM(w))},
                         {"accel", accel != nullptr ? accel : ""}});
      g_free(accel);
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      // Standard items have no id: "standard:_About" names one by its label.
      if ((id != nullptr && activate_id == id) || (id == nullptr && activate_id == std::string("standard:") + label)) {
        // The item's handlers run here, inside the walk. The walk then goes on, so the remaining
        // entries are still listed and a second item with the same id or label would be activated
        // too.
        gtk_menu_item_activate(GTK_MENU_ITEM(w));
        activated = true;
      }
    }
    g_list_free(items);
    out.push_back({{"title", gtk_menu_item_get_label(title)}, {"entries", entries}});
  }
  g_list_free(titles);
  return out;
}

// Combines the named masks by OR: ["ctrl", "shift"] gives 4 | 1 = 5. An unknown name adds nothing,
// and an empty list gives no modifiers.
GdkModifierType modifiers_of(const nlohmann::json& names) {
  int mods = 0;
  for (const auto& n : names) {
    if (n == "ctrl") mods |= GDK_CONTROL_MASK;
    if (n == "shift") mods |= GDK_SHIFT_MASK;
    if (n == "alt") mods |= GDK_MOD1_MASK;
  }
  return GdkModifierType(mods);
}

// Every branch returns TRUE, which tells WebKit that the message is taken care of, even when the
// reply is sent later from a callback.
gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCContext* context = jsc_value_get_context(value);
  gchar* text = jsc_value_to_string(value);
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  // A request without `op` gets the empty string and ends in the last branch, which rejects it.
  const std::string op = request.value("op", "");

  if (op == "window") {
    send(reply, context, window_facts(*shell));
  } else if (op == "version") {
    // After an update has restarted the program, the same script runs again and uses this to tell
    // which build it is in.
    send(reply, context, shell->context().version);
  } else if (op == "about") {
    // What the open About box shows; it is closed once read when `close` is set.
    nlohmann::json facts = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      // The list of toplevels includes hidden windows, so visibility is checked as well as type.
      // If no About box qualifies, `facts` stays null and that is the answer.
      if (!GTK_IS_ABOUT_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      GtkAboutDialog* about = GTK_ABOUT_DIALOG(w->data);
      // The getters return null for a field that was not set, which a std::string cannot be built
      // from.
      auto str = [](const char* t) { return t != nullptr ? std::string(t) : std::string(); };
      facts = {{"name", str(gtk_about_dialog_get_program_name(about))},
               {"version", str(gtk_about_dialog_get_version(about))},
               {"comments", str(gtk_about_dialog_get_comments(about))},
               {"website", str(gtk_about_dialog_get_website(about))},
               {"copyright", str(gtk_about_dialog_get_copyright(about))},
               {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(about)))},
               {"transientForMain", gtk_window_get_transient_for(GTK_WINDOW(about)) == shell->window()}};
      // Sent after the facts are read, since whatever handles the response may destroy the dialog.
      if (request.value("close", false)) gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free(windows);
    send(reply, context, facts);
  } else if (op == "shrink") {
    // The size is a request: the window's minimum size or the window manager may keep it larger,
    // and the facts sent later show the outcome.
    gtk_window_resize(shell->window(), 300, 200);
    // Both references are needed because the handler returns long before the timeout uses them.
    auto* pending = new Pending{shell, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    // Reading the size at once would give the old geometry, as the resize takes effect through the
    // event loop. The delay leaves it time to settle.
    g_timeout_add(700, [](gpointer p) -> gboolean {
      auto* pend = static_cast<Pending*>(p);
      send(pend->reply, pend->context, window_facts(*pend->shell));
      webkit_script_message_reply_unref(pend->reply);
      g_object_unref(pend->context);
      delete pend;
      // Removing the source is essential: `pend` is already deleted, and a second run would use
      // freed memory.
      return G_SOURCE_REMOVE;
    }, pending);
  } else if (op == "menu" || op == "activate") {
    bool activated = false;
    // Both operations make the same walk, so "menu" sent with an `id` activates that item too.
    // They differ in the answer: the entries, or whether an item matched.
    nlohmann::json facts = menu_facts(*shell, request.value("id", ""), activated);
    send(reply, context, op == "menu" ? facts : nlohmann::json(activated));
  } else if (op == "open-menu") {
    GtkWidget* bar = menu_bar_of(*shell);
    GList* titles = bar != nullptr ? gtk_container_get_children(GTK_CONTAINER(bar)) : nullptr;
    // The index counts from 0. An index past the end, or an empty list for want of a menu bar,
    // gives null and so the answer false.
    GList* nth = g_list_nth(titles, request.value("index", 0u));
    if (nth != nullptr) gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), GTK_WIDGET(nth->data));
    g_list_free(titles);
    send(reply, context, nth != nullptr);
  } else if (op == "answer-dialog") {
    // Answers the open file chooser: accepts `path` as the chosen folder, or cancels without one.
    GtkWidget* chooser = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) chooser = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    if (chooser != nullptr) {
      const std::string path = request.value("path", "");
      if (!path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
      nlohmann::json filters = nlohmann::json::array();
      GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
      for (GSList* f = list; f != nullptr; f = f->next) filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
      g_slist_free(list);
      nlohmann::json facts = {{"title", gtk_window_get_title(GTK_WINDOW(chooser))},
                              {"folders", gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER},
                              {"multiple", static_cast<bool>(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)))},
                              {"filters", filters}};
      // Answered before the dialog is, so the script can go on while the call that opened the
      // chooser is still waiting.
      send(reply, context, facts);
      // The chooser loads the folder asynchronously; answer once it has.
      g_object_set_data(G_OBJECT(chooser), "brisel-test-accept", GINT_TO_POINTER(!path.empty()));
      g_timeout_add(600, [](gpointer dialog) -> gboolean {
        bool accept = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "brisel-test-accept"));
        gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      }, chooser);
    } else {
      send(reply, context, nullptr);
    }
  } else if (op == "key") {
    guint keyval = gdk_keyval_from_name(request.value("key", "").c_str());
    GdkModifierType mods = modifiers_of(request.value("mods", nlohmann::json::array()));
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell->window()));
    // An unknown key name gives the void symbol and stops the chain before any event is sent; the
    // release follows only a press that was sent.
    bool ok = keyval != GDK_KEY_VoidSymbol && gdk_test_simulate_key(window, 400, 400, keyval, mods, GDK_KEY_PRESS) &&
              gdk_test_simulate_key(window, 400, 400, keyval, mods, GDK_KEY_RELEASE);
    send(reply, context, ok);
  } else if (op == "screenshot") {
    // The root window covers the whole screen, so dialogs and open menus beside the main window
    // are in the picture.
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    bool ok = shot != nullptr && gdk_pixbuf_save(shot, request.value("path", "").c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) g_object_unref(shot);
    send(reply, context, ok);
  } else if (op == "snapshot") {
    // The page as the web view drew it (a picture of the screen misses what it composites).
    struct Shot {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      std::string path;
    };
    auto* shot = new Shot{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)),
                          request.value("path", "")};
    // The snapshot is asynchronous. Its callback also runs on failure, with a null surface, so it
    // is the one place that answers, drops both references and deletes `shot`.
    webkit_web_view_get_snapshot(
        shell->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer taken) {
          auto* done = static_cast<Shot*>(taken);
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          const bool ok =
              surface != nullptr && cairo_surface_write_to_png(surface, done->path.c_str()) == CAIRO_STATUS_SUCCESS;
          if (surface != nullptr) cairo_surface_destroy(surface);
          send(done->reply, done->context, ok);
          webkit_script_message_reply_unref(done->reply);
          g_object_unref(done->context);
          delete done;
        },
        shot);
  } else if (op == "write") {
    // Append mode makes repeated writes to one path add up instead of replacing each other.
    std::ofstream out(request.value("path", ""), std::ios::binary | std::ios::app);
    out << request.value("text", "");
    send(reply, context, static_cast<bool>(out));
  } else if (op == "done") {
    // dump() without indentation escapes line breaks inside strings, so the report stays on one
    // line that a reader can find by its prefix.
    std::printf("RESULT %s\n", request["result"].dump().c_str());
    // Standard output into a pipe is block-buffered; flushing before the reply gets the report out
    // before the script goes on to quit the program.
    std::fflush(stdout);
    send(reply, context, nullptr);
  } else {
    // Rejects the script's promise, unlike a null answer, which resolves it.
    webkit_script_message_reply_return_error_message(reply, ("unknown test op " + op).c_str());
  }
  return TRUE;
}

// Being a service gets init called while the shell is built, before the page exists. The script
// talks through its own message handler, so calls by the service's name are all rejected.
class TestHooks : public Service {
 public:
  explicit TestHooks(std::string script) : script_(std::move(script)) {}
  std::string_view name() const override { return "test"; }

  void init(Shell& shell) override {
    WebKitUserContentManager* content = shell.content_manager();
    // The signal's detail must equal the name registered on the next line. Connecting first means
    // no message can arrive without a listener; `shell` is passed as a bare pointer and must
    // outlive the content manager's signals.
    g_signal_connect(content, "script-message-with-reply-received::brisel_test", G_CALLBACK(on_test_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brisel_test", nullptr);
    // Limits the injection to pages that match the app's origin; the array passed to WebKit has to
    // end with a null.
    const std::string pattern = page_script_pattern(shell.context().origin);
    const char* allow[] = {pattern.c_str(), nullptr};
    // Injected in the top frame once the document is parsed. What the page's own code adds later
    // may not be there yet, so a script has to wait for it.
    WebKitUserScript* script = webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  void call(Shell&, std::string_view, const nlohmann::json&, const Reply& reply) override {
    reply.reject("not available");
  }

 private:
  std::string script_;
};

}  // namespace

// Must be called before the shell runs, while services can still be added. With the variable unset
// or empty nothing is registered; a file that cannot be opened gives an empty script, but the
// message handler is still installed.
void add_test_hooks(Shell& shell) {
  const char* path = std::getenv("BRISEL_TEST_SCRIPT");
  if (path == nullptr || *path == '\0') return;
  std::ifstream in(path, std::ios::binary);
  std::string script(std::istreambuf_iterator<char>(in), {});
  shell.add_service(std::make_unique<TestHooks>(std::move(script)));
}

void delay_command_for_test(std::string_view command) {
  const char* slow = std::getenv("BRISEL_TEST_SLOW_COMMAND");
  if (slow == nullptr) return;
  const std::string_view spec(slow);
  // Splits at the last colon, so a name may contain colons itself: "a:b:250" delays the command
  // "a:b" by 250 ms. The name must match exactly, and a non-numeric delay counts as 0.
  const size_t colon = spec.rfind(':');
  if (colon == std::string_view::npos || spec.substr(0, colon) != command) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::string(spec.substr(colon + 1)).c_str())));
}

}  // namespace brisel::shell

#endif
