// Two writers at once, as separate programs: the window runs each call on its own thread, the
// watcher refreshes while the user acts, and a terminal is open beside it. Each case starts its
// calls as separate brisel-call processes released together, several rounds over, and then checks
// that every edit, commit and note is still somewhere, that every call that answered success did
// what it said, and that `git fsck` finds nothing wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;

struct Launch {
  std::string command;
  json args;
};

struct Answered {
  bool ok = false;
  std::string text;
};

class Races : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
  }

  // Starts every call as its own process at (nearly) the same moment and waits for them all.
  std::vector<Answered> at_once(const std::vector<Launch>& launches) {
    std::vector<Answered> answers(launches.size());
    std::barrier start(static_cast<std::ptrdiff_t>(launches.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < launches.size(); ++i) {
      threads.emplace_back([&, i] {
        json args = launches[i].args;
        args["path"] = repo();
        start.arrive_and_wait();
        ProcessOutput out = testing::run_harness({launches[i].command, args.dump()});
        answers[i].ok = out.exit_code == 0;
        answers[i].text = out.out;
        if (out.exit_code != 0 && out.exit_code != 1) answers[i].text += " (exit " + std::to_string(out.exit_code) + ") " + out.err;
      });
    }
    for (auto& t : threads) t.join();
    return answers;
  }

  void expect_fsck_clean() {
    ProcessOutput fsck = git_result({"fsck", "--strict", "--no-progress", "--no-dangling"});
    EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
    EXPECT_FALSE(std::filesystem::exists(at(".git/index.lock")));
  }

  // The patch text of every stash, joined: where a stashed edit is found when it is not in the work tree.
  std::string all_stashes() {
    std::string text;
    const std::string ids = git({"stash", "list", "--format=%H"});
    for (size_t start = 0; start < ids.size();) {
      const size_t end = ids.find('\n', start);
      text += git({"stash", "show", "-p", ids.substr(start, end - start)});
      start = end + 1;
    }
    return text;
  }
};

constexpr int kRounds = 3;
constexpr int kWriters = 16;

// stash_pop pressed many times at once (a double click is enough for two): each stash is dropped
// only after its own changes were applied, and by its own id, so every edit is either back in the
// work tree or still in a stash, and no two pops answer success for one stash.
TEST_F(Races, StashPopsAtOnceLoseNoEdit) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < kWriters; ++i) files["s" + std::to_string(i)] = "base\n";
  commit("base", files);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    git({"reset", "-q", "--hard"});
    git({"stash", "clear"});
    for (int i = 0; i < kWriters; ++i) {
      const std::string file = "s" + std::to_string(i);
      write(file, "edit " + std::to_string(round) + "." + std::to_string(i) + "\n");
      git({"stash", "push", "-q", "--", file});
    }
    const auto answers = at_once(std::vector<Launch>(kWriters, Launch{"stash_pop", json{{"index", 0}}}));
    const size_t successes = std::count_if(answers.begin(), answers.end(), [](const Answered& a) { return a.ok; });
    const std::string stashed = all_stashes();
    size_t applied = 0;
    for (int i = 0; i < kWriters; ++i) {
      SCOPED_TRACE(i);
      const std::string file = "s" + std::to_string(i);
      const std::string edit = "edit " + std::to_string(round) + "." + std::to_string(i);
      const bool in_tree = read(file) == edit + "\n";
      const bool in_stash = stashed.find("+" + edit + "\n") != std::string::npos;
      EXPECT_TRUE(in_tree || in_stash) << "the edit of " << file << " is gone";
      EXPECT_FALSE(in_tree && in_stash) << file << " was applied and its stash kept";
      if (in_tree) ++applied;
    }
    // Each success is a stash of its own applied and dropped.
    EXPECT_GE(applied, successes);
    EXPECT_GE(successes, 1u);
    expect_fsck_clean();
  }
}

// Notes on many commits at once wait their turn on the notes reference: every success is a note
// git shows, and the one removal among them holds.
TEST_F(Races, NotesWrittenAtOnceAllLand) {
  std::vector<std::string> commits;
  for (int i = 0; i < kWriters; ++i) commits.push_back(commit("c" + std::to_string(i), {{"f", std::to_string(i) + "\n"}}));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    git({"notes", "add", "-f", "-m", "to remove", commits[0]});
    std::vector<Launch> launches;
    for (int i = 1; i < kWriters; ++i) {
      launches.push_back({"set_note", json{{"id", commits[i]}, {"namespace", ""},
                                           {"message", "note " + std::to_string(round) + "." + std::to_string(i)}}});
    }
    launches.push_back({"set_note", json{{"id", commits[0]}, {"namespace", ""}, {"message", ""}}});
    const auto answers = at_once(launches);
    for (int i = 1; i < kWriters; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(answers[i - 1].ok) << answers[i - 1].text;
      EXPECT_EQ(git({"notes", "show", commits[i]}), "note " + std::to_string(round) + "." + std::to_string(i));
    }
    EXPECT_TRUE(answers.back().ok) << answers.back().text;
    EXPECT_NE(git_result({"notes", "show", commits[0]}).exit_code, 0);
    expect_fsck_clean();
  }
}

// Staging while another call switches branches: the index is read, changed and written under its
// lock, so a stage that answers success is in the index whichever branch is checked out.
TEST_F(Races, StagingWhileSwitchingBranchesKeepsEveryStage) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < kWriters; ++i) files["f" + std::to_string(i)] = "base\n";
  commit("base", files);
  git({"branch", "other"});
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    git({"reset", "-q"});
    std::vector<Launch> launches;
    for (int i = 0; i < kWriters; ++i) {
      write("f" + std::to_string(i), "edit " + std::to_string(round) + "\n");
      launches.push_back({"stage", json{{"file", "f" + std::to_string(i)}}});
    }
    launches.push_back({"checkout", json{{"branch", "other"}}});
    launches.push_back({"checkout", json{{"branch", "main"}}});
    const auto answers = at_once(launches);
    const std::string staged = git({"diff", "--cached", "--name-only"});
    for (int i = 0; i < kWriters; ++i) {
      SCOPED_TRACE(i);
      const std::string file = "f" + std::to_string(i);
      // The edit is never lost, staged or not.
      EXPECT_EQ(read(file), "edit " + std::to_string(round) + "\n");
      if (answers[i].ok) EXPECT_NE(staged.find(file + "\n"), std::string::npos) << file << " answered staged";
    }
    EXPECT_TRUE(std::any_of(answers.begin(), answers.begin() + kWriters, [](const Answered& a) { return a.ok; }));
    git({"checkout", "-q", "main"});
    expect_fsck_clean();
  }
}

// A commit racing a rewrite of its branch: whichever comes first, a commit that answered success
// is on the branch afterwards, and a rewrite that answered success rewrote what it planned.
TEST_F(Races, ACommitRacingARewriteIsNeverDropped) {
  commit("base", {{"base.txt", "base\n"}});
  for (int round = 0; round < kRounds + 2; ++round) {
    SCOPED_TRACE(round);
    const std::string branch = "feature" + std::to_string(round);
    git({"checkout", "-q", "-b", branch, "main"});
    for (int i = 0; i < 3; ++i) commit("c" + std::to_string(i), {{"c" + std::to_string(i), "x\n"}});
    ProcessOutput planned = testing::run_harness({"rewrite_plan", json{{"path", repo()}}.dump()});
    ASSERT_EQ(planned.exit_code, 0) << planned.out;
    json steps = json::array();
    for (const auto& step : json::parse(planned.out)) {
      steps.push_back(json{{"verb", "reword"}, {"commit", step["commit"]}, {"message", "renamed"}});
    }
    write("newer.txt", "round " + std::to_string(round) + "\n");
    git({"add", "newer.txt"});
    const auto answers = at_once({{"rewrite_apply", json{{"steps", steps}}},
                                  {"commit", json{{"message", "newer " + std::to_string(round)}}}});
    const std::string log = git({"log", "--format=%s", branch, "^main"});
    if (answers[1].ok) {
      EXPECT_NE(log.find("newer " + std::to_string(round) + "\n"), std::string::npos) << log;
      EXPECT_EQ(git({"show", branch + ":newer.txt"}), "round " + std::to_string(round) + "\n");
    } else {
      // Refused because the branch moved under it: what was staged is still staged.
      EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "newer.txt\n") << answers[1].text;
      git({"commit", "-q", "-m", "staged after a refusal"});
    }
    if (answers[0].ok) {
      EXPECT_NE(log.find("renamed\n"), std::string::npos) << log;
    } else {
      // Refused because the commit was still to come (the index was not clean) or had come.
      EXPECT_TRUE(answers[0].text.find("after this rewrite was planned") != std::string::npos ||
                  answers[0].text.find("there are uncommitted changes") != std::string::npos)
          << answers[0].text;
    }
    EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=no"}), "");
    expect_fsck_clean();
  }
}

// Configuration writers meet on git's config.lock: each waits its turn instead of failing with
// libgit2's "failed to create locked file", and every remote that answered added is there. A lock
// that another program keeps is answered with a text a user can act on.
TEST_F(Races, ConfigurationWritesAtOnceAllLand) {
  commit("base", {{"f", "x\n"}});
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<Launch> launches;
    for (int i = 0; i < kWriters; ++i) {
      launches.push_back({"add_remote", json{{"name", "r" + std::to_string(round) + "-" + std::to_string(i)},
                                             {"url", "https://example.com/" + std::to_string(i) + ".git"}}});
    }
    const auto answers = at_once(launches);
    const std::string remotes = git({"remote"});
    for (int i = 0; i < kWriters; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(answers[i].ok) << answers[i].text;
      EXPECT_NE(remotes.find("r" + std::to_string(round) + "-" + std::to_string(i) + "\n"), std::string::npos);
    }
    expect_fsck_clean();
  }
  std::ofstream(at(".git/config.lock")) << "held\n";
  const auto held = at_once({{"add_remote", json{{"name", "late"}, {"url", "https://example.com/late.git"}}}});
  EXPECT_FALSE(held[0].ok);
  EXPECT_NE(held[0].text.find("the configuration is locked"), std::string::npos) << held[0].text;
  EXPECT_EQ(held[0].text.find("failed to"), std::string::npos) << held[0].text;
  std::filesystem::remove(at(".git/config.lock"));
}

}  // namespace
}  // namespace brisel
