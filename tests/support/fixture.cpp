/*
 * Builds the throwaway surroundings a test runs in and carries its calls to the command table. The
 * fixture makes a temporary directory with a home and a repository directory, then points the
 * process environment and libgit2 there, so in-process code and the git programs it starts see the
 * same configuration. Git dates come from one clock, moved on before each commit. Calls go through
 * dispatch_command, and its answer becomes a CallResult for ok() and err() to check.
 */
#include "tests/support/fixture.h"

#include <git2.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands.h"
#include "core/base/git.h"

namespace brisel::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "brisel-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; pattern holds
  // the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolved, so that paths compare equal to what libgit2 and realpath answer.
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  fs::remove_all(path_, ec);
}

namespace {

// Points this process's libgit2 and environment at the fixture's HOME, so no test reads the
// machine's own Git configuration.
void isolate_configuration(const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  for (const char* var : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL"}) ::unsetenv(var);
  // libgit2 must be initialised before its options are set. It works out its search paths once, so
  // a later fixture's new HOME would not reach it without the calls below.
  ensure_git_init();
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home + "/.config/git").c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (home + "/no-system").c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, (home + "/no-system").c_str());
}

}  // namespace

GitFixture::GitFixture() {
  home_ = tmp_.path() + "/home";
  repo_ = tmp_.path() + "/repo";
  fs::create_directories(home_);
  fs::create_directories(repo_);
  isolate_configuration(home_);
}

// extra goes before the directory, so {"--bare"} gives `git init -q -b main --bare <dir>`. A
// relative dir is resolved against root(), not repo().
void GitFixture::init(const std::string& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"init", "-q", "-b", "main"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(dir.empty() ? repo_ : dir);
  git(args, tmp_.path());
}

std::string GitFixture::next_date() {
  // The clock starts at 1700000000 and moves before it is read, so the first date is "@1700000060
  // +0000".
  clock_ += 60;
  return "@" + std::to_string(clock_) + " +0000";
}

ProcessOutput GitFixture::git_result(const std::vector<std::string>& args, const std::string& cwd,
                                     const std::string& input) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd.empty() ? repo_ : cwd;
  spec.input = input;
  // Reads the clock without moving it: a test that commits through git() keeps the previous date
  // unless it calls next_date() first.
  std::string date = "@" + std::to_string(clock_) + " +0000";
  spec.env = {
      {"HOME", home_},
      {"XDG_CONFIG_HOME", home_ + "/.config"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", std::nullopt},
      {"GIT_AUTHOR_NAME", "Ada Tester"},
      {"GIT_AUTHOR_EMAIL", "ada@example.com"},
      {"GIT_COMMITTER_NAME", "Ada Tester"},
      {"GIT_COMMITTER_EMAIL", "ada@example.com"},
      {"GIT_AUTHOR_DATE", date},
      {"GIT_COMMITTER_DATE", date},
      {"LC_ALL", "C"},
      {"TZ", "UTC"},
      {"GIT_PAGER", "cat"},
      {"PAGER", "cat"},
  };
  auto out = run_process(spec);
  if (!out) {
    ADD_FAILURE() << out.error().message;
    return {};
  }
  return *out;
}

std::string GitFixture::git(const std::vector<std::string>& args, const std::string& cwd) {
  ProcessOutput out = git_result(args, cwd);
  if (out.exit_code != 0) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    ADD_FAILURE() << "git" << line << " exited " << out.exit_code << ": " << out.err;
  }
  return out.out;
}

void GitFixture::write(const std::string& relative, const std::string& content) {
  fs::path p = fs::path(repo_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

// A file that cannot be opened reads as an empty string.
std::string GitFixture::read(const std::string& relative) const {
  std::ifstream f(fs::path(repo_) / relative, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string GitFixture::commit(const std::string& message, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) write(name, content);
  next_date();
  // Stages the whole working tree, so edits and deletions the test made outside `files` enter the
  // commit too.
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  std::string id = git({"rev-parse", "HEAD"});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

std::ostream& operator<<(std::ostream& os, const CallResult& r) {
  return os << (r.ok ? "ok " : "err ") << r.text;
}

// The answer has two layers: empty outside means the command was not found, and inside is either
// the answer's text or an error. Call holds pointers to args and app, so both must outlive the
// dispatch.
CallResult call(const std::string& command, const nlohmann::json& args, AppContext* app) {
  AppContext fallback;
  Call c{command, &args, app != nullptr ? app : &fallback};
  auto answer = dispatch_command(c);
  if (!answer) return {false, not_found_text(command)};
  if (answer->has_value()) return {true, **answer};
  return {false, answer->error()};
}

CallResult call(const std::string& command, const nlohmann::json& args, std::stop_token stop) {
  AppContext app;
  Call c{command, &args, &app};
  c.stop = std::move(stop);
  auto answer = dispatch_command(c);
  if (!answer) return {false, not_found_text(command)};
  if (answer->has_value()) return {true, **answer};
  return {false, answer->error()};
}

// app has no fallback here, because a cancel_command has to be sent to the same context to find
// the job.
CallResult call_as_job(const std::string& command, const nlohmann::json& args, AppContext& app, const std::string& job) {
  Call c{command, &args, &app};
  c.job = job;
  auto answer = dispatch_command(c);
  if (!answer) return {false, not_found_text(command)};
  if (answer->has_value()) return {true, **answer};
  return {false, answer->error()};
}

// Catches string literals that would otherwise convert to a JSON string: "{}" is parsed as an
// object.
CallResult call(const std::string& command, const char* args_json, AppContext* app) {
  return call(command, parse_call_args(args_json), app);
}

ProcessOutput run_harness(const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                          const std::string& cwd) {
  ProcessSpec spec;
  spec.argv = {BRISEL_CALL_PATH};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env;
  spec.cwd = cwd;
  auto out = run_process(spec);
  if (!out) {
    ADD_FAILURE() << out.error().message;
    return {};
  }
  // A non-zero exit code does not fail the test, so error exits can be checked by the caller.
  return *out;
}

nlohmann::json ok(const CallResult& r) {
  EXPECT_TRUE(r.ok) << r.text;
  // An error text need not be JSON and parsing it could throw, so a failed call answers JSON null.
  if (!r.ok) return nullptr;
  return r.json();
}

std::string err(const CallResult& r) {
  EXPECT_FALSE(r.ok) << r.text;
  return r.ok ? std::string() : r.text;
}

}  // namespace brisel::testing
