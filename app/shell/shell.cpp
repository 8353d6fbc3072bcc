#include "app/shell/shell.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/commands.h"
#include "app/shell/assets.h"
#include "app/shell/page_scripts.h"
#include "core/base/json_writer.h"

namespace brisel::shell {

// Scripts, styles, fonts, images and connections from the app's origin only; no frames, no
// plugins, no forms, no <base>. Together with the refused navigations this keeps any other page
// out of the view, and so away from the commands.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
    "connect-src 'self'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'";

// Whether the machine has a GPU the web view can draw with: a DRM render node. Without one the
// engine composites its layers through a software GL (llvmpipe), where every layer, tile and
// canvas holds buffers in the page's own process: on a long history that doubled the web
// process's memory (485 MiB against 248), and scrolling was slower, not faster.
namespace {
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}
}  // namespace

// ---- Reply ----

struct Reply::State {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool done = false;

  State(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    send("{\"err\":\"the call was dropped without an answer\"}");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& envelope) {
    if (done) return;
    done = true;
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : state_(std::make_shared<State>(reply, context)) {}

void Reply::resolve(std::string json_value) const { state_->send("{\"ok\":" + json_value + "}"); }

void Reply::reject(std::string text) const { state_->send("{\"err\":" + json_string(text) + "}"); }

void Reply::answer(const Answer& answer) const {
  if (answer) {
    resolve(*answer);
  } else {
    reject(answer.error());
  }
}

// ---- The system's light or dark setting ----

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";

// color-scheme: 0 no preference, 1 dark, 2 light. The web view's dark preference follows GTK's.
void apply_color_scheme(GVariant* value) {
  // The portal's Read wraps the value in one variant more than its signal does.
  GVariant* inner = value != nullptr ? g_variant_ref(value) : nullptr;
  while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (inner == nullptr) return;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(inner) == 1,
                 nullptr);
  }
  g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(value);
  }
  g_variant_unref(value);
}

// Desktops publish the user's light or dark choice through the settings portal; GTK 3 does not
// read it by itself. Without a session bus or a portal the GTK theme's own choice stays.
void follow_system_color_scheme() {
  // Only an existing session bus: asking GLib for one where there is none would start one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string runtime_bus = std::string(g_get_user_runtime_dir()) + "/bus";
  if ((address == nullptr || *address == '\0') && !g_file_test(runtime_bus.c_str(), G_FILE_TEST_EXISTS)) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
                                       "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                       nullptr, nullptr);
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                           [](GObject* source, GAsyncResult* res, gpointer) {
                             GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                             if (reply == nullptr) return;
                             GVariant* value = nullptr;
                             g_variant_get(reply, "(v)", &value);
                             apply_color_scheme(value);
                             g_variant_unref(value);
                             g_variant_unref(reply);
                           },
                           nullptr);
    g_object_unref(bus);
  }, nullptr);
}

}  // namespace

// ---- Shell ----

Shell::Shell(std::vector<std::string> process_args) {
  state_.process_args = std::move(process_args);
  state_.emit = [this](std::string_view event, const std::string& payload) { emit(event, payload); };
}

void Shell::add_service(std::unique_ptr<Service> service) { services_.push_back(std::move(service)); }

bool Shell::is_app_uri(std::string_view uri) const {
  const std::string& origin = context_->origin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void Shell::add_bridge_script(const std::string& source) { bridge_scripts_ += source; }

Result<int> Shell::run(const GeneratedContext& context) {
  context_ = &context;
  // GTK sees no argument of ours: a repository directory named like a GTK option stays ours.
  int argc = 1;
  std::string program = state_.process_args.empty() ? "brisel" : state_.process_args.front();
  char* argv_storage[] = {program.data(), nullptr};
  char** argv = argv_storage;
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("failed to initialize GTK: cannot open display") +
                (display != nullptr && *display != '\0' ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
  }
  g_set_application_name(context.product_name.c_str());
  g_set_prgname("brisel");
  follow_system_color_scheme();

  if (auto built = build_web_environment(); !built) return std::unexpected(built.error());
  for (auto& service : services_) service->init(*this);

  // The bridge world's scripts go in once every service has added its own.
  const std::string app_pattern = page_script_pattern(context.origin);
  const char* allow[] = {app_pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      (bridge_world_script() + bridge_scripts_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* api = webkit_user_script_new(page_api_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, api);
  webkit_user_script_unref(api);

  if (!context.window_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(context.window_icon_png.data()),
                                context.window_icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
  }

  running_ = true;
  for (const WindowConfig& window : context.windows) {
    if (!window.create_at_start) continue;
    if (auto created = create_window(window); !created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().message.c_str());
      return 1;
    }
  }
  for (auto& service : services_) service->window_created(*this);
  if (setup_hook_) {
    if (auto setup = setup_hook_(*this); !setup) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", setup.error().message.c_str());
      return 1;
    }
  }
  gtk_main();
  running_ = false;
  return exit_code_;
}

Result<void> Shell::build_web_environment() {
  // Web view data (local storage, caches) lives in the user's data and cache directories, under
  // the application's identifier.
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context_->identifier + "/webview";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context_->identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure, so that the page is a secure context (the clipboard needs one).
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, on_scheme_request_cb, this, nullptr);

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-with-reply-received::brisel", G_CALLBACK(on_bridge_message_cb), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, kBridgeWorld)) {
    return fail("could not register the page bridge");
  }
  return {};
}

Result<void> Shell::create_window(const WindowConfig& config) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_role(window_, config.label.c_str());
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel_group_);

  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, nullptr));
  if (view_ == nullptr) return fail("could not create the web view");
  // The minimum size belongs to the page area; the window's own minimum follows from it.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
#ifdef BRISEL_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy_cb), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request_cb), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy_cb), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), this);

  page_uri_ = context_->origin + "/" + config.page;
  webkit_web_view_load_uri(view_, page_uri_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

void Shell::set_menu_bar(GtkWidget* menu_bar) {
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_bar_ = menu_bar;
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(layout_), menu_bar_, 0);
  gtk_widget_show_all(menu_bar_);
}

void Shell::menu_event(std::string_view id) {
  for (auto& handler : menu_handlers_) handler(*this, id);
}

void Shell::quit(int code) {
  exit_code_ = code;
  if (running_) gtk_main_quit();
  running_ = false;
}

namespace {

struct EmitJob {
  Shell* shell;
  std::string event;
  std::string payload;
  void (*deliver)(Shell*, const std::string&, const std::string&);
};

}  // namespace

void Shell::emit(std::string_view event, std::string payload_json) {
  // The page lives on the main thread; the watcher emits from its own.
  auto* job = new EmitJob{this, std::string(event), std::move(payload_json),
                          [](Shell* s, const std::string& e, const std::string& p) { s->deliver(e, p); }};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<EmitJob*>(data);
        j->deliver(j->shell, j->event, j->payload);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<EmitJob*>(data); });
}

void Shell::deliver(const std::string& event, const std::string& payload_json) {
  if (view_ == nullptr) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_uri(uri)) return;
  const std::string script = "deliver(" + json_string(event) + "," + json_string(payload_json) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Shell::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  Reply reply(raw_reply, jsc_value_get_context(value));
  // Only the app's own page has the bridge world; the address is checked all the same.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_uri(uri)) {
    reply.reject("calls are accepted only from the app's own page");
    return;
  }
  if (!jsc_value_is_string(value)) {
    reply.reject("the call could not be read");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto parsed = parse_call_json(text != nullptr ? text : "");
  g_free(text);
  if (!parsed) {
    reply.reject(parsed.error());
    return;
  }
  const nlohmann::json& message = *parsed;
  if (!message.is_object()) {
    reply.reject("the call could not be read");
    return;
  }
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  auto args_it = message.find("args");
  const nlohmann::json& args = args_it != message.end() ? *args_it : kNoArgs;

  try {
    if (auto service_it = message.find("service"); service_it != message.end()) {
      const std::string name = service_it->is_string() ? service_it->get<std::string>() : std::string();
      if (!permissions_.contains(name)) {
        reply.reject(name + " is not allowed");
        return;
      }
      const size_t dot = name.find('.');
      for (auto& service : services_) {
        if (service->name() == std::string_view(name).substr(0, dot)) {
          service->call(*this, std::string_view(name).substr(dot + 1), args, reply);
          return;
        }
      }
      reply.reject(name + " is not available");
      return;
    }
    auto cmd_it = message.find("cmd");
    if (cmd_it == message.end() || !cmd_it->is_string()) {
      reply.reject("the call names no command");
      return;
    }
    const std::string command = cmd_it->get<std::string>();
    Call call{command, &args, &state_};
    // A job id the page chose lets it cancel the call while it runs (app/running_calls.h).
    std::string job;
    if (auto job_it = message.find("job"); job_it != message.end() && job_it->is_string()) job = job_it->get<std::string>();
    call.job = job;
    if (!command_handler_ || !command_handler_(*this, call, reply)) reply.reject(not_found_text(command));
  } catch (const std::exception& e) {
    reply.reject(std::string("internal error: ") + e.what());
  }
}

namespace {

// Finishes a request of the app's scheme with `body`, handed over without a copy.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* reason,
                           std::string_view content_type, std::string body) {
  const gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes =
      g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own, the content type included.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The value of `key` in the request's query, decoded, or nothing.
std::optional<std::string> query_value(WebKitURISchemeRequest* request, const char* key) {
  GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> found;
  if (const char* query = g_uri_get_query(parsed); query != nullptr) {
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (params != nullptr) {
      if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, key)); value != nullptr) found = value;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(parsed);
  return found;
}

}  // namespace

// A streamed command (a flag on its command-table row) is fetched by the page from the app's scheme
// ("/call?cmd=NAME&args=JSON") and parsed as it arrives. Such commands only read: a request the
// page did not make through its script (an image address, say) changes nothing.
void Shell::serve_call_request(WebKitURISchemeRequest* request) {
  const char* page = webkit_web_view_get_uri(view_);
  const auto command = query_value(request, "cmd");
  if (page == nullptr || !is_app_uri(page) || !command || !is_streamed_command(*command)) {
    finish_scheme_request(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  const auto args_text = query_value(request, "args");
  auto parsed = parse_call_json(args_text.value_or("{}"));
  if (!parsed) {
    finish_scheme_request(request, 422, "Unprocessable Content", "application/json", json_string(parsed.error()));
    return;
  }
  // Like every command, it runs on the command queue; the response is finished on the main thread.
  struct Job {
    WebKitURISchemeRequest* request;
    std::string command;
    nlohmann::json args;
    AppContext* app;
    Answer answer;
  };
  auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), *command, std::move(*parsed), &state_, Answer()};
  commands_.submit_call(job->command, &job->args, [job](std::stop_token) {
    Call call{job->command, &job->args, job->app};
    try {
      auto answer = dispatch_command(call);
      job->answer = answer ? std::move(*answer) : std::unexpected(not_found_text(job->command));
    } catch (const std::exception& e) {
      job->answer = std::unexpected(std::string("internal error: ") + e.what());
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* done = static_cast<Job*>(data);
          if (done->answer) {
            finish_scheme_request(done->request, 200, "OK", "application/json", std::move(*done->answer));
          } else {
            finish_scheme_request(done->request, 422, "Unprocessable Content", "application/json",
                                  json_string(done->answer.error()));
          }
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer data) {
          auto* done = static_cast<Job*>(data);
          g_object_unref(done->request);
          delete done;
        });
  });
}

void Shell::serve_scheme_request(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<ServedAsset> asset;
  if (uri.starts_with(std::string(kAppOrigin) + "/")) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && std::string_view(path) == "/call") {
      serve_call_request(request);
      return;
    }
    asset = serve_asset(path != nullptr ? path : "");
  }
  if (!asset) {
    finish_scheme_request(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  finish_scheme_request(request, 200, "OK", asset->content_type, std::move(asset->body));
}

// ---- GTK and WebKit callbacks ----

gboolean Shell::on_bridge_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  static_cast<Shell*>(self)->on_bridge_message(value, reply);
  return TRUE;
}

void Shell::on_scheme_request_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve_scheme_request(request);
}

gboolean Shell::on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The view shows the app's page and nothing else, in no frame.
      if (uri != nullptr && shell->is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // There is one window; web links go to the browser through the opener instead.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean Shell::on_permission_request_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page may use the clipboard; it asks for nothing else (location, camera, notifications).
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// GTK's own order runs the window's accelerators before the focused widget sees a key, so a menu
// accelerator such as Shift+Slash would swallow a "?" typed into a field of the page. Here the
// page sees every key first; the web view hands back the keys the page left alone, and only those
// reach the accelerators.
gboolean Shell::on_key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  // Never fall through to GTK's own handler: it would hand the key to the web view once more.
  gtk_bindings_activate_event(G_OBJECT(window), event);
  return TRUE;
}

// The page's web process ended under it (a crash, or the system's memory limit): the view shows
// nothing and answers nothing until it loads again. The page is loaded anew with the reason in its
// address; it restores the tabs from the session and says once what happened. A page that keeps
// dying is loaded without its tabs, so that one repository cannot keep the window in a loop.
void Shell::on_web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell->page_uri_.empty()) return;
  constexpr gint64 kWindow = 60 * G_USEC_PER_SEC;
  constexpr size_t kMostLosses = 3;
  const gint64 now = g_get_monotonic_time();
  auto& losses = shell->page_losses_;
  std::erase_if(losses, [&](gint64 at) { return now - at > kWindow; });
  losses.push_back(now);
  const char* why = losses.size() >= kMostLosses                         ? "again"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory"
                                                                         : "crashed";
  std::fprintf(stderr, "the page's web process ended (%s); loading the page again\n", why);
  const std::string uri = shell->page_uri_ + "?recovered=" + why;
  webkit_web_view_load_uri(view, uri.c_str());
}

void Shell::on_destroy_cb(GtkWidget*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  shell->quit(shell->exit_code_);
}

}  // namespace brisel::shell
