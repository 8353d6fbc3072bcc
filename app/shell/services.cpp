/*
 * Carries out what the page asks of the desktop: picking files, opening an address in another
 * program and restarting, and it shows the page's alerts and confirms as native boxes. A service
 * checks the call's name, and its arguments where it takes some, then settles the given Reply with
 * JSON text or a refusal. The opener and the restart answer before `call` returns; the file dialog
 * answers later, from its response handler. The restart shares an InstalledUpdate with the update
 * service that run() creates beside it, and reads it under its mutex.
 */
#include "app/shell/services.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/shell/page_scripts.h"
#include "app/updates/install.h"
#include "core/base/json_writer.h"

namespace brisel::shell {
namespace {

// ---- Dialogs ----

struct PickerRequest {
  // Kept by value, because the answer is given long after the service's `call` has returned.
  Reply reply;
  bool multiple;
};

// Ends one file dialog: null when it was cancelled, an array of paths when several were allowed,
// even if one was picked, and otherwise a single string. It frees the request and drops the
// reference that `call` got on creating the dialog, so neither may be used afterwards.
void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<PickerRequest*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    request->reply.resolve("null");
  } else if (request->multiple) {
    JsonWriter w;
    w.begin_array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) w.value(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
    w.end_array();
    request->reply.resolve(w.take());
  } else {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The chooser gives no name for a choice without a local path, and the page then gets null as
    // for a cancel.
    request->reply.resolve(file != nullptr ? json_string(file) : "null");
    g_free(file);
  }
  delete request;
  g_object_unref(dialog);
}

// Returning FALSE leaves the other kinds, such as prompts, to the web view's own handling; TRUE
// says that the box shown here will answer.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer shell_ptr) {
  auto* shell = static_cast<Shell*>(shell_ptr);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // The page's text is passed through "%s", so a percent sign in it is shown as it stands and not
  // read as a format.
  GtkWidget* box = gtk_message_dialog_new(shell->window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL,
                                          "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), shell->context().product_name.c_str());
  // The box is answered after this handler has returned, so the script dialog needs a reference
  // until then; the response handler drops it.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
                     // Only a confirm carries an answer. It must be set before the close, which
                     // lets the waiting script go on; closing the box by other means than OK
                     // counts as no.
                     if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }

  void window_created(Shell& shell) override {
    g_signal_connect(shell.view(), "script-dialog", G_CALLBACK(on_script_dialog), &shell);
  }

  // Shows the chooser without blocking and leaves the reply to on_picker_response. Unknown calls
  // and arguments that are no object are rejected before a dialog exists.
  void call(Shell& shell, std::string_view call, const nlohmann::json& args, const Reply& reply) override {
    if (call != "open") {
      reply.reject("dialog." + std::string(call) + " is not available");
      return;
    }
    if (!args.is_object()) {
      reply.reject("invalid options for the open dialog: expected an object");
      return;
    }
    // A missing key or a value that is not a boolean counts as false, so {"multiple": 1} still
    // picks one file.
    auto flag = [&](const char* key) {
      auto it = args.find(key);
      return it != args.end() && it->is_boolean() && it->get<bool>();
    };
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    std::string title = directory ? "Choose a folder" : "Choose files";
    if (auto it = args.find("title"); it != args.end() && it->is_string()) title = it->get<std::string>();

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), shell.window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
      // Entries of the wrong type are skipped and do not fail the call. Extensions come without
      // the dot: "png" becomes the pattern "*.png".
      for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (auto n = f.find("name"); n != f.end() && n->is_string()) gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& ext : *exts) {
            if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
      }
    }
    // Owned by the response handler from here on, which deletes it.
    auto* request = new PickerRequest{reply, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

// ---- Opener ----

class OpenerService : public Service {
 public:
  std::string_view name() const override { return "opener"; }

  // The click rule goes into the bridge world because it calls `post`, which the page's own world
  // does not have.
  void init(Shell& shell) override { shell.add_bridge_script(link_click_script()); }

  void call(Shell&, std::string_view call, const nlohmann::json& args, const Reply& reply) override {
    if (call != "open_url") {
      reply.reject("opener." + std::string(call) + " is not available");
      return;
    }
    auto it = args.is_object() ? args.find("url") : args.end();
    if (!args.is_object() || it == args.end() || !it->is_string()) {
      reply.reject("invalid args `url` for opener.open_url: expected a string");
      return;
    }
    const std::string url = it->get<std::string>();
    if (!opener_allows(url)) {
      reply.reject("not allowed to open " + url);
      return;
    }
    // argv only, never a shell: the address is one argument of the system's opener.
    gchar* xdg_open = g_find_program_in_path("xdg-open");
    // gio is looked for only when xdg-open is missing, so at most one of the two is set.
    gchar* gio = xdg_open == nullptr ? g_find_program_in_path("gio") : nullptr;
    std::vector<std::string> argv;
    if (xdg_open != nullptr) {
      argv = {xdg_open, url};
    } else if (gio != nullptr) {
      argv = {gio, "open", url};
    }
    // `argv` holds copies of the paths, so the found strings can go already.
    g_free(xdg_open);
    g_free(gio);
    if (argv.empty()) {
      reply.reject("could not open " + url + ": neither xdg-open nor gio was found");
      return;
    }
    // These pointers lead into the strings of `argv`, which must stay unchanged until the spawn;
    // the null marks the end of the list.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, &error)) {
      reply.reject("could not open " + url + ": " + (error != nullptr ? error->message : "unknown error"));
      g_clear_error(&error);
      return;
    }
    // Means that the opener was started, not that it managed to show the address.
    reply.resolve("null");
  }
};

// ---- Process ----

class ProcessService : public Service {
 public:
  explicit ProcessService(std::shared_ptr<InstalledUpdate> installed) : installed_(std::move(installed)) {}

  std::string_view name() const override { return "process"; }

  void init(Shell&) override {
    // Resolved now: after an update has replaced the program, the path still names the new one.
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the length it returns bounds the text. On failure
    // `program_` stays empty and a restart uses the first argument as it was given.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) program_.assign(buf, static_cast<size_t>(n));
  }

  void call(Shell& shell, std::string_view call, const nlohmann::json&, const Reply& reply) override {
    if (call != "restart") {
      reply.reject("process." + std::string(call) + " is not available");
      return;
    }
    // The new process gets the same arguments as this one; only the program's path is replaced,
    // when it is known.
    std::vector<std::string> argv = shell.process_args();
    if (argv.empty()) argv.push_back("brisel");
    if (!program_.empty()) argv[0] = program_;
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string why = std::string("could not restart: ") + (error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      // The new program does not start: the old one goes back in its place, so the copy on disk is
      // the one that ran.
      std::lock_guard lock(installed_->mutex);
      // The lock covers both the test and the reset of the flag. The flag is cleared only when the
      // old program is back; otherwise the reason is added to the rejection.
      if (installed_->installed) {
        if (auto restored = updates::restore_previous(installed_->program); restored) {
          installed_->installed = false;
        } else {
          why += "; " + restored.error().message;
        }
      }
      reply.reject(why);
      return;
    }
    reply.resolve("null");
    // Reached only once the new process has started: a failed start returns above and this window
    // stays open.
    shell.quit(0);
  }

 private:
  std::shared_ptr<InstalledUpdate> installed_;
  std::string program_;
};

}  // namespace

// Accepts an address that starts with one of the four prefixes and has something after it: "tel:"
// alone has size 4, not more than 4, and fails. The match is exact, so upper-case schemes are
// refused. As the prefix must come first, an accepted address can't begin with "-" and be taken
// for an option of the program that opens it.
bool opener_allows(std::string_view url) {
  static constexpr std::string_view kScopes[] = {"mailto:", "tel:", "http://", "https://"};
  bool in_scope = false;
  for (std::string_view scope : kScopes) in_scope = in_scope || (url.starts_with(scope) && url.size() > scope.size());
  if (!in_scope) return false;
  // Read as unsigned, so that bytes of non-ASCII characters, 0x80 and up, are not negative and do
  // not fall below 0x20.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  }
  return true;
}

// These names must match the ones page_api_script sends, service and call joined by a dot; a new
// call needs an entry here as well as in its service.
void allow_page_service_calls(Shell& shell) {
  for (const char* call : {"dialog.open", "opener.open_url", "process.restart", "updater.check",
                           "updater.download_and_install"}) {
    shell.allow(call);
  }
}

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }
std::unique_ptr<Service> make_opener_service() { return std::make_unique<OpenerService>(); }
std::unique_ptr<Service> make_process_service(std::shared_ptr<InstalledUpdate> installed) {
  return std::make_unique<ProcessService>(std::move(installed));
}

}  // namespace brisel::shell
