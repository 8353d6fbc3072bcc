/*
 * Answers the page's update calls without blocking the window: slow steps run on worker threads
 * and their answers return through the main loop. init fills in the settings before any call
 * arrives. A check files the release it finds under a new id, and an install accepts just such an
 * id, so a check has to come first. The service and its workers share one State, whose mutex
 * guards the ids, the releases and the installing flag; a finished install is also recorded in the
 * InstalledUpdate.
 */
#include "app/shell/update_service.h"

#include <cstdio>
#include <map>
#include <thread>

#include "app/shell/context.h"
#include "app/updates/install.h"
#include "app/updates/updater.h"
#include "core/base/record.h"

namespace brisel::shell {
namespace {

// Runs `work` on a thread of its own and answers the page on the main thread, where the web view
// lives; the reply is dropped there too.
void answer_from_worker(const Reply& reply, std::function<Answer()> work) {
  // Passed between the threads without a lock: the worker stores `answer` before it queues the
  // callback and does not touch the job afterwards.
  struct Job {
    Reply reply;
    std::function<Answer()> work;
    Answer answer;
  };
  auto* job = new Job{reply, std::move(work), Answer()};
  // The thread is detached, so `work` must own or share whatever it uses; callers capture the
  // shared State, not `this`.
  std::thread([job] {
    job->answer = job->work();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* done = static_cast<Job*>(data);
          done->reply.answer(done->answer);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
  }).detach();
}

std::string release_json(long id, const updates::Release& release, std::string_view current) {
  return to_json_text(updates::ShellUpdate{id, release.version, std::string(current), release.notes, release.pub_date});
}

class UpdateService : public Service {
 public:
  explicit UpdateService(std::shared_ptr<InstalledUpdate> installed) : state_(std::make_shared<State>()) {
    state_->installed = std::move(installed);
  }

  std::string_view name() const override { return "updater"; }

  void init(Shell& shell) override {
    // Written without State's lock because no worker exists yet; later code just reads it. The
    // program's path is resolved now, before an update can replace the file.
    state_->settings = {shell.context().updater.endpoint, shell.context().updater.public_key,
                        shell.context().version, updates::running_program()};
    std::lock_guard lock(state_->installed->mutex);
    state_->installed->program = state_->settings.program;
  }

  // The program has started: an older copy an update kept for it is no longer needed.
  void window_created(Shell&) override { updates::forget_previous(state_->settings.program); }

  void call(Shell&, std::string_view call, const nlohmann::json& args, const Reply& reply) override {
    if (call == "check") {
      check(reply);
    } else if (call == "download_and_install") {
      install(args, reply);
    } else {
      reply.reject("updater." + std::string(call) + " is not available");
    }
  }

 private:
  struct State {
    updates::UpdaterSettings settings;
    std::shared_ptr<InstalledUpdate> installed;
    std::mutex mutex;
    long next_id = 1;
    std::map<long, updates::Release> found;  // by the id the page was given
    bool installing = false;
  };

  void check(const Reply& reply) {
    answer_from_worker(reply, [state = state_]() -> Answer {
      auto release = updates::check_for_update(state->settings);
      if (!release) {
        std::fprintf(stderr, "brisel: the update check failed: %s\n", release.error().message.c_str());
        return std::unexpected(release.error().message);
      }
      // No release to offer is a success with the JSON value null, distinct from a failed check,
      // which rejects the call.
      if (!*release) return std::string("null");
      std::lock_guard lock(state->mutex);
      // Ids run 1, 2, 3. Two checks that find the same release give it two ids, and both stay
      // valid.
      const long id = state->next_id++;
      state->found.emplace(id, **release);
      return release_json(id, **release, state->settings.current_version);
    });
  }

  void install(const nlohmann::json& args, const Reply& reply) {
    // Arguments that are not an object take the same path as a missing `id`.
    auto it = args.is_object() ? args.find("id") : args.end();
    if (it == args.end() || !it->is_number_integer()) {
      reply.reject("invalid args `id` for updater.download_and_install: expected a number");
      return;
    }
    std::optional<updates::Release> release;
    {
      std::lock_guard lock(state_->mutex);
      if (auto found = state_->found.find(it->get<long>()); found != state_->found.end()) release = found->second;
      // Tested and set under one lock, so two calls cannot both start an install.
      if (release && state_->installing) {
        reply.reject("an update is already being installed");
        return;
      }
      if (release) state_->installing = true;
    }
    if (!release) {
      reply.reject("no such update: check for updates first");
      return;
    }
    answer_from_worker(reply, [state = state_, release = *release]() -> Answer {
      // Runs without the lock, which the main thread also takes and would otherwise wait on for
      // the whole download.
      auto installed = updates::download_and_install(state->settings, release);
      std::lock_guard lock(state->mutex);
      // Cleared on failure too; the release stays in `found`, so the page can retry with the same
      // id.
      state->installing = false;
      if (!installed) {
        std::fprintf(stderr, "brisel: the update did not install: %s\n", installed.error().message.c_str());
        return std::unexpected(installed.error().message);
      }
      // Taken while State's mutex is held; code that needs both must lock in this order.
      std::lock_guard done(state->installed->mutex);
      state->installed->installed = true;
      return std::string("null");
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

// `installed` must not be null, since init locks its mutex.
std::unique_ptr<Service> make_update_service(std::shared_ptr<InstalledUpdate> installed) {
  return std::make_unique<UpdateService>(std::move(installed));
}

}  // namespace brisel::shell
