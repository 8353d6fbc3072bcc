#include "app/shell/run.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/shell/context.h"
#include "app/shell/menu.h"
#include "app/shell/services.h"
#include "app/shell/shell.h"
#include "app/shell/test_hooks.h"

namespace brisel::shell {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
// A start-up failure that ends the process the way an unrecoverable one does.
constexpr int kAbnormalExit = 101;

// One page call on its way through a worker thread. The call's name and arguments are copied: the
// message they came in is gone once the handler returns.
struct CommandJob {
  std::string command;
  nlohmann::json args;
  bool has_args = false;
  AppContext* app = nullptr;
  std::string job;
  Reply reply;
  Answer answer;
};

// The command handler: every call of the page that names a command goes through the same table
// as brisel-call. Commands run on the shell's command queue, each opening its own repository
// handle: a long blame or a damaged repository must not freeze the window, and two writes to one
// repository never interleave. The reply goes back on the main thread, where the web view lives,
// and the job (and its reference to the reply) ends there too.
bool dispatch_page_command(Shell& shell, const Call& call, const Reply& reply) {
  if (call.command == "cancel_command") {
    // Answered at once, never queued: behind a refresh's reads it would wait for the very calls
    // it is meant to stop. It only marks a call stopped, which takes no time.
    Answer answer;
    try {
      auto found = dispatch_command(call);
      answer = found ? std::move(*found) : std::unexpected(not_found_text(call.command));
    } catch (const std::exception& e) {
      answer = std::unexpected(std::string("internal error: ") + e.what());
    }
    reply.answer(answer);
    return true;
  }
  auto* job = new CommandJob{std::string(call.command), call.args != nullptr ? *call.args : nlohmann::json(),
                             call.args != nullptr, call.app, std::string(call.job), reply, Answer()};
  shell.commands().submit_call(job->command, job->has_args ? &job->args : nullptr, [job](std::stop_token stop) {
    delay_command_for_test(job->command);
    Call copy{job->command, job->has_args ? &job->args : nullptr, job->app};
    copy.job = job->job;
    copy.stop = stop;
    try {
      auto answer = dispatch_command(copy);
      job->answer = answer ? std::move(*answer) : std::unexpected(not_found_text(job->command));
    } catch (const std::exception& e) {
      job->answer = std::unexpected(std::string("internal error: ") + e.what());
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* done = static_cast<CommandJob*>(data);
          done->reply.answer(done->answer);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<CommandJob*>(data); });
  });
  return true;
}

struct ContextJob {
  std::optional<GeneratedContext> context;
  std::string failure;
};

void* make_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "gen-app-context");
  try {
    job->context = generate_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it. Answers the
// exit code instead when that fails.
std::optional<GeneratedContext> produce_context(int& exit_code) {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, make_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    exit_code = kAbnormalExit;
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::string why = job.failure;
    for (char& c : why) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", why.c_str());
    exit_code = kAbnormalExit;
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace

int run(int argc, char** argv) {
  // Answered without a window, so that a package's copy can be checked where there is no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Brisel %s\n", std::string(program_version()).c_str());
    return 0;
  }
  // The application object starts with the command state, whose watched repository is empty. It
  // lives as long as the process: nothing of the program runs at exit, and a watch's thread may
  // still be emitting through it while the process ends.
  Shell& shell = *new Shell(std::vector<std::string>(argv, argv + argc));
  shell.add_service(make_dialog_service());
  shell.add_service(make_opener_service());
  auto installed = std::make_shared<InstalledUpdate>();
  shell.add_service(make_update_service(installed));
  shell.add_service(make_process_service(installed));
  allow_page_service_calls(shell);
  shell.set_setup_hook(setup_app);
  shell.add_menu_event_handler(forward_menu_event);
  shell.set_command_handler(dispatch_page_command);
  add_test_hooks(shell);

  int exit_code = 0;
  auto context = produce_context(exit_code);
  if (!context) return exit_code;

  auto ran = shell.run(*new GeneratedContext(std::move(*context)));
  if (!ran) {
    std::fprintf(stderr, "error while running Brisel: %s\n", ran.error().message.c_str());
    return kAbnormalExit;
  }
  return *ran;
}

}  // namespace brisel::shell
