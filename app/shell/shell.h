// Our small application object on GTK3 and WebKitGTK: it is built with the managed command state,
// the shell services in order, a setup hook, menu-event handlers and a command handler, and then
// runs the window and the event loop on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/bridge.h"
#include "app/shell/context.h"
#include "core/base/result.h"

namespace brisel::shell {

class Shell;

// The answer to one call of the page, sent exactly once: a JSON value or one error text. A reply
// dropped unanswered rejects the call, so the page's promise always settles.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);
  void resolve(std::string json_value) const;
  void reject(std::string text) const;
  void answer(const Answer& answer) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A shell service the page may call through its own names ("dialog.open", "opener.open_url").
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Once, in registration order, while the shell is built: before any window exists.
  virtual void init(Shell&) {}
  // Once the window exists, in registration order.
  virtual void window_created(Shell&) {}
  // A call admitted by the permission table; `call` is the part after the service's name.
  virtual void call(Shell& shell, std::string_view call, const nlohmann::json& args, const Reply& reply) = 0;
};

using SetupHook = std::function<Result<void>(Shell&)>;
using MenuEventHandler = std::function<void(Shell&, std::string_view id)>;
// Answers whether it served the call (and then answered it).
using CommandHandler = std::function<bool(Shell&, const Call&, const Reply&)>;

class Shell {
 public:
  explicit Shell(std::vector<std::string> process_args);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Building.
  void add_service(std::unique_ptr<Service> service);
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
  void add_menu_event_handler(MenuEventHandler handler) { menu_handlers_.push_back(std::move(handler)); }
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  // The shell service calls the page may make; everything else of the services is refused.
  void allow(std::string service_call) { permissions_.insert(std::move(service_call)); }

  // Builds the application on this thread and runs the event loop until the window closes or the
  // program quits. Answers the loop's exit code, or why the application could not be built.
  Result<int> run(const GeneratedContext& context);

  // For hooks and services, once running.
  AppContext& state() { return state_; }
  const GeneratedContext& context() const { return *context_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  GtkAccelGroup* accel_group() const { return accel_group_; }
  WebKitUserContentManager* content_manager() const { return content_; }
  const std::vector<std::string>& process_args() const { return state_.process_args; }

  // Puts `menu_bar` above the page, replacing any earlier one.
  void set_menu_bar(GtkWidget* menu_bar);
  // Adds a script to the bridge world of the app's page (before the page loads).
  void add_bridge_script(const std::string& source);
  // Sends an event to the page; safe from any thread.
  void emit(std::string_view event, std::string payload_json);
  // Called by the menu for a click on an item of the program's own.
  void menu_event(std::string_view id);
  // Ends the event loop with `code`.
  void quit(int code);
  // Whether `uri` belongs to the app's own origin.
  bool is_app_uri(std::string_view uri) const;

 private:
  Result<void> build_web_environment();
  Result<void> create_window(const WindowConfig& config);
  void deliver(const std::string& event, const std::string& payload_json);
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve_scheme_request(WebKitURISchemeRequest* request);
  void serve_call_request(WebKitURISchemeRequest* request);

  static gboolean on_bridge_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void on_scheme_request_cb(WebKitURISchemeRequest*, gpointer);
  static gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_permission_request_cb(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_key_press_cb(GtkWidget*, GdkEventKey*, gpointer);
  static void on_destroy_cb(GtkWidget*, gpointer);

  AppContext state_;
  const GeneratedContext* context_ = nullptr;
  std::vector<std::unique_ptr<Service>> services_;
  std::set<std::string, std::less<>> permissions_;
  SetupHook setup_hook_;
  std::vector<MenuEventHandler> menu_handlers_;
  CommandHandler command_handler_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string bridge_scripts_;
  GtkWindow* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  int exit_code_ = 0;
  bool running_ = false;
};

// The strict content security policy sent with every page file of the app's origin.
extern const char* const kContentSecurityPolicy;

}  // namespace brisel::shell
