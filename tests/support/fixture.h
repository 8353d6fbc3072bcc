// Test support shared by every back-end test: fixture repositories built by the real `git` in a
// temporary directory (fixed author, committer and dates; HOME inside the directory; no system
// configuration), and calls through the command table in-process or through build/brisel-call.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "core/base/process.h"

namespace brisel::testing {

// A tangle of branches and merges: the first tip grows by a commit, then `commits` times a tip
// picked at random merges the tip beside it (one time in `merge_one_in`), forks a new tip (one
// time in `fork_one_in`, while there are fewer than `max_tips`) or grows by a commit; at the end
// every tip is merged into the first, whose commit is answered. `add(parents)` makes a commit on
// the parents named (the first may name none) and answers its name.
template <typename Name, typename Add>
Name grow_tangle(std::mt19937& rng, Name start, int commits, unsigned merge_one_in, unsigned fork_one_in,
                 size_t max_tips, Add add) {
  std::vector<Name> tips = {add(std::vector<Name>{start})};
  for (int n = 0; n < commits; ++n) {
    const size_t t = rng() % tips.size();
    if (tips.size() > 1 && rng() % merge_one_in == 0) {
      const size_t other = (t + 1) % tips.size();
      tips[t] = add(std::vector<Name>{tips[t], tips[other]});
      tips.erase(tips.begin() + static_cast<long>(other));
    } else if (tips.size() < max_tips && rng() % fork_one_in == 0) {
      tips.push_back(add(std::vector<Name>{tips[t]}));
    } else {
      tips[t] = add(std::vector<Name>{tips[t]});
    }
  }
  while (tips.size() > 1) {
    tips[0] = add(std::vector<Name>{tips[0], tips.back()});
    tips.pop_back();
  }
  return tips[0];
}

// A directory under the system temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A temporary HOME with a repository directory `repo` inside it. Every git command it runs gets
// the same fixed identity; each commit made through commit() is one minute after the one before.
class GitFixture : public ::testing::Test {
 public:
  GitFixture();
  ~GitFixture() override = default;

  const std::string& root() const { return tmp_.path(); }
  const std::string& home() const { return home_; }
  const std::string& repo() const { return repo_; }
  std::string at(const std::string& relative) const { return repo_ + "/" + relative; }

  // `git init -b main` of `dir` (default: repo()).
  void init(const std::string& dir = {}, const std::vector<std::string>& extra = {});

  // Runs git in `cwd` (default: repo()); a non-zero exit fails the test. Answers standard output.
  std::string git(const std::vector<std::string>& args, const std::string& cwd = {});
  // Runs git and answers the whole outcome, whatever the exit code.
  ProcessOutput git_result(const std::vector<std::string>& args, const std::string& cwd = {},
                           const std::string& input = {});

  // Writes `content` to `relative` under repo(), creating parent directories.
  void write(const std::string& relative, const std::string& content);
  std::string read(const std::string& relative) const;

  // Writes the files, stages them (`git add -A`) and commits; answers the new commit's id.
  std::string commit(const std::string& message, const std::map<std::string, std::string>& files = {});

  // The date used for the next commit ("@<seconds> +0000"); advances the clock by one minute.
  std::string next_date();
  long long clock() const { return clock_; }

 private:
  TempDir tmp_;
  std::string home_;
  std::string repo_;
  long long clock_ = 1700000000;
};

// The outcome of one call: ok with the answer's JSON text, or not ok with the error text.
struct CallResult {
  bool ok = false;
  std::string text;
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

std::ostream& operator<<(std::ostream& os, const CallResult& r);

// Calls a command through the command table, in this process.
CallResult call(const std::string& command, const nlohmann::json& args, AppContext* app = nullptr);
CallResult call(const std::string& command, const char* args_json, AppContext* app = nullptr);
// The same with the call's stop signal: stopping `stop` from another thread cancels it.
CallResult call(const std::string& command, const nlohmann::json& args, std::stop_token stop);
// The same as the page sends it with a job id, which cancel_command in `app` can name.
CallResult call_as_job(const std::string& command, const nlohmann::json& args, AppContext& app, const std::string& job);

// Runs build/brisel-call with `args` (everything after the program name), in `cwd` (default
// "/"); answers its exit code and output.
ProcessOutput run_harness(const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                          const std::string& cwd = {});

// Shorthands: EXPECT that a call succeeded / failed, answering the JSON or the error text.
nlohmann::json ok(const CallResult& r);
std::string err(const CallResult& r);

}  // namespace brisel::testing
