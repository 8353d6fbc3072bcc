// Failure before any change: every command that moves the work tree, the index or a reference,
// run where it cannot finish (another program holds index.lock, the git directory or the work tree
// is read-only, the disk is full), answers a text that says so and leaves the repository byte for
// byte as it was. The read-only and full-disk cases run the harness in a mount namespace of its
// own (a read-only bind mount, a small filled tmpfs), which goes away with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The value picks three things in run_table: the rows that run, the script that sets up the fault,
// and the text the answer must contain. A new value needs a branch in each switch over it.
enum class Fault { index_locked, git_dir_read_only, work_tree_read_only, disk_full };

std::string fault_name(Fault fault) {
  switch (fault) {
    case Fault::index_locked: return "index locked";
    case Fault::git_dir_read_only: return "git directory read-only";
    case Fault::work_tree_read_only: return "work tree read-only";
    case Fault::disk_full: return "disk full";
  }
  return {};
}

// Every file and folder of a repository (work tree and git directory) with its mode and bytes.
// Left out: the object database, where objects written before a failure lie unreferenced as git
// leaves them, and FETCH_HEAD, which a pull writes when it fetches before it changes anything.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // Paths are compared whole, so only these entries at the top are skipped. Disabling the
    // pending recursion keeps the walk out of the object folder, since `continue` alone would
    // still let the next step descend into it.
    if (rel == ".git/objects" || rel == ".git/FETCH_HEAD" || rel == ".fill") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // The link itself is examined, not its target, so a link that is retargeted or replaced by a
    // file shows up as a change.
    const auto status = it->symlink_status();
    // Type and mode come first, so a mode change alone counts as a difference. For a folder they
    // are the whole record; its entries have records of their own. Times are not recorded.
    std::string facts = std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (status.type() == fs::file_type::regular) {
      std::ifstream in(it->path(), std::ios::binary);
      facts += std::string(std::istreambuf_iterator<char>(in), {});
    } else if (status.type() == fs::file_type::symlink) {
      facts += fs::read_symlink(it->path()).string();
    }
    files[rel] = facts;
  }
  return files;
}

// What differs between two snapshots, one line per path.
std::string differences(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  // The first pass finds paths that are gone or changed, the second those that only the later
  // snapshot has. An empty result means the two are equal.
  std::string out;
  for (const auto& [path, facts] : before) {
    auto found = after.find(path);
    if (found == after.end()) out += "gone: " + path + "\n";
    else if (found->second != facts) out += "changed: " + path + "\n";
  }
  for (const auto& [path, facts] : after) {
    if (!before.contains(path)) out += "new: " + path + "\n";
  }
  return out;
}

// Quotes a text as one word for the shell. A single quote cannot stand inside single quotes, so
// each one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One row of the table: a command, the state it starts from and the faults it must fail under. The
// "@" is only a placeholder, since run_table overwrites "path" with the directory the case really
// uses.
struct Case {
  std::string command;
  // Brings a copy of the base repository (at the path given) to the state the command starts from
  // and answers its arguments (with "@" for the repository's path).
  std::function<json(testing::GitFixture&, const std::string&)> prepare;
  // List only faults that stop this command: run_table expects exit status 1 for each listed pair,
  // so a fault the command can work around would fail the test.
  std::vector<Fault> faults;
};

// Each test calls run_table once. It builds one base repository, gives every matching row a copy
// of it, and runs the command there in a separate process under the fault.
class WriteFaults : public testing::GitFixture {
 protected:
  // main:  c1 ─ c2                      (tracks origin/main, which is one commit ahead: c3)
  //          │    └─ p: p1 ─ p2          (p.txt)
  //          │         └─ k: k1          (k needs restacking onto p)
  //          │    └─ f: f1 ─ f2          (a branch of its own to rewrite)
  //          └─ other: o1                (a, b and n differ from main)
  // A stash on main holds a change to b.
  void build_base() {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
    commit("c1", {{"a", "a1\n"}, {"b", "b1\n"}, {"sub/c", "c1\n"}});
    git({"switch", "-q", "-c", "other"});
    commit("o1", {{"a", "other a\n"}, {"b", "other b\n"}, {"n", "new\n"}});
    git({"switch", "-q", "main"});
    // c2 changes a after other has already changed it from the same c1, so merging other into main
    // conflicts in a. That is the state the two resolve commands start from.
    commit("c2", {{"a", "a2\n"}});
    git({"switch", "-q", "-c", "p"});
    commit("p1", {{"p.txt", "p1\n"}});
    git({"switch", "-q", "-c", "k"});
    commit("k1", {{"k.txt", "k1\n"}});
    git({"switch", "-q", "p"});
    // k was started at p1, so this later commit is what leaves it behind its parent branch.
    commit("p2", {{"p.txt", "p2\n"}});
    git({"switch", "-q", "-c", "f", "main"});
    commit("f1", {{"f.txt", "f1\n"}});
    commit("f2", {{"f.txt", "f2\n"}});
    // Back on main before cloning: the bare clone takes its HEAD from here, the second clone
    // checks that branch out, and the cases start on it.
    git({"switch", "-q", "main"});
    const std::string remote = root() + "/remote.git";
    git({"clone", "-q", "--bare", repo(), remote}, root());
    git({"remote", "add", "origin", remote});
    git({"fetch", "-q", "origin"});
    git({"branch", "-q", "--set-upstream-to=origin/main", "main"});
    const std::string other_clone = root() + "/other-clone";
    git({"clone", "-q", remote, other_clone}, root());
    git({"config", "user.name", "Bo"}, other_clone);
    git({"config", "user.email", "bo@example.com"}, other_clone);
    // c3 adds a path that main does not have and sits directly on c2, so a pull can fast-forward.
    std::ofstream(other_clone + "/r.txt") << "from the remote\n";
    git({"add", "r.txt"}, other_clone);
    git({"commit", "-q", "-m", "c3"}, other_clone);
    git({"push", "-q", "origin", "main"}, other_clone);
    // The second fetch moves origin/main to c3 while main stays at c2.
    git({"fetch", "-q", "origin"});
    // The stash takes this edit away again, so the base is left with a clean work tree and one
    // stash, the index 0 that stash_apply and stash_pop name.
    write("b", "stashed b\n");
    git({"stash", "push", "-q", "-m", "saved"});
  }

  std::string rev(const std::string& what, const std::string& dir) {
    std::string id = git({"rev-parse", what}, dir);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  static std::vector<Case> cases();

  // Whether this machine lets a test make a mount namespace with a tmpfs in it.
  bool can_mount() {
    const std::string probe = root() + "/probe";
    fs::create_directories(probe);
    ProcessSpec spec;
    // Tries what the real cases need: a namespace, a tmpfs mounted in it and a write to that
    // tmpfs. Private propagation keeps the mount from appearing outside, and it goes away with the
    // shell. A process that cannot be started counts as no, like a non-zero exit.
    spec.argv = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs -o size=64k tmpfs " + shell_word(probe) + " && touch " + shell_word(probe + "/x")};
    auto out = run_process(spec);
    return out && out->exit_code == 0;
  }

  void run_table(Fault fault);
};

std::vector<Case> WriteFaults::cases() {
  using F = Fault;
  const std::vector<Fault> all = {F::index_locked, F::git_dir_read_only, F::work_tree_read_only, F::disk_full};
  // Writes into the case's own copy at `dir`, not the fixture's repository. The rows capture this
  // helper by value because they are called after cases() has returned.
  auto in = [](testing::GitFixture& fx, const std::string& dir, const std::string& file, const std::string& text) {
    fs::create_directories(fs::path(dir + "/" + file).parent_path());
    std::ofstream(dir + "/" + file, std::ios::binary | std::ios::trunc) << text;
    (void)fx;
  };
  return {
      {"checkout_stashing",
       [in](testing::GitFixture& fx, const std::string& dir) {
         // A tracked change and an untracked file, both at paths where main and other do not
         // differ, so the edits themselves do not stand in the way of the switch.
         in(fx, dir, "sub/c", "mine\n");
         in(fx, dir, "u", "untracked\n");
         return json{{"path", "@"}, {"branch", "other"}};
       },
       all},
      {"restack_stashing",
       [in](testing::GitFixture& fx, const std::string& dir) {
         // The local edit is to the very file that k1 added, so the branch being restacked is
         // checked out and dirty.
         fx.git({"switch", "-q", "k"}, dir);
         in(fx, dir, "k.txt", "local\n");
         return json{{"path", "@"}, {"branch", "k"}, {"parent", "p"}, {"from", nullptr}};
       },
       all},
      {"stash_push",
       [in](testing::GitFixture& fx, const std::string& dir) {
         in(fx, dir, "sub/c", "mine\n");
         in(fx, dir, "u", "untracked\n");
         return json{{"path", "@"}, {"message", nullptr}};
       },
       all},
      {"checkout", [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"branch", "other"}}; }, all},
      {"checkout_commit", [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"rev", "other"}}; },
       all},
      {"stash_apply", [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"index", 0}}; }, all},
      {"stash_pop", [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"index", 0}}; }, all},
      {"pull", [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"remote", nullptr}}; }, all},
      {"undo",
       [in](testing::GitFixture& fx, const std::string& dir) {
         in(fx, dir, "a", "a3\n");
         fx.git({"commit", "-q", "-am", "c4"}, dir);
         // HEAD~1 is c2, the commit before the c4 made here. The newline that rev-parse prints is
         // removed, as the id goes into the JSON arguments.
         std::string to = fx.git({"rev-parse", "HEAD~1"}, dir);
         to.pop_back();
         return json{{"path", "@"}, {"to", to}, {"keepChanges", false}};
       },
       all},
      {"resolve_conflict",
       [](testing::GitFixture& fx, const std::string& dir) {
         // The merge has to stop on the conflict in a. It happens during preparation, so the
         // half-finished merge is part of the state that must survive the fault.
         EXPECT_NE(fx.git_result({"merge", "-q", "other"}, dir).exit_code, 0);
         return json{{"path", "@"}, {"file", "a"}, {"side", "theirs"}};
       },
       all},
      {"resolve_regions",
       [](testing::GitFixture& fx, const std::string& dir) {
         EXPECT_NE(fx.git_result({"merge", "-q", "other"}, dir).exit_code, 0);
         return json{{"path", "@"}, {"file", "a"}, {"content", "resolved\n"}};
       },
       all},
      {"create_branch",
       [](testing::GitFixture&, const std::string&) {
         // The tree of other differs from main's, so creating the branch and switching to it must
         // change files and the index as well as write references.
         return json{{"path", "@"}, {"name", "nb"}, {"at", "other"}, {"switch", true}};
       },
       all},
      {"rewrite_apply",
       [](testing::GitFixture& fx, const std::string& dir) {
         // Dropping f2 takes f.txt from "f2" back to "f1", so on the checked-out branch this
         // rewrite touches the work tree as well as the history.
         fx.git({"switch", "-q", "f"}, dir);
         std::string f1 = fx.git({"rev-parse", "f~1"}, dir), f2 = fx.git({"rev-parse", "f"}, dir);
         f1.pop_back();
         f2.pop_back();
         return json{{"path", "@"},
                     {"steps", json::array({json{{"verb", "reword"}, {"commit", f1}, {"message", "first"}},
                                            json{{"verb", "drop"}, {"commit", f2}}})}};
       },
       all},
      {"rename_branch",
       [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"from", "main"}, {"to", "trunk"}}; },
       {F::git_dir_read_only, F::disk_full}},
      {"amend_head",
       [](testing::GitFixture&, const std::string&) { return json{{"path", "@"}, {"message", "amended"}}; },
       {F::git_dir_read_only, F::disk_full}},
      {"ignore",
       [](testing::GitFixture&, const std::string&) {
         // A held index.lock and a read-only git directory are not listed here, so this row is
         // tried only where the work tree cannot be written or the disk is full.
         return json{{"path", "@"}, {"pattern", "*.o"}, {"destination", "gitignore"}};
       },
       {F::work_tree_read_only, F::disk_full}},
  };
}

// Prepares the cases one after another, runs them side by side, and checks the outcomes only once
// all threads have ended.
void WriteFaults::run_table(Fault fault) {
  // The lock case needs no mount, so only the other faults are probed for. Skipping also returns
  // from this function before the costly setup.
  if (fault != Fault::index_locked && !can_mount()) {
    GTEST_SKIP() << "this machine does not let a test mount a file system in a namespace of its own";
  }
  build_base();
  const std::string base = root() + "/base";
  fs::copy(repo(), base, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  std::vector<Case> table;
  for (Case& c : cases()) {
    if (std::find(c.faults.begin(), c.faults.end(), fault) != c.faults.end()) table.push_back(std::move(c));
  }
  // What one thread leaves for the checks below. The -1 stays when the process could not be
  // started, and so fails the check for exit status 1.
  struct Outcome {
    int exit_code = -1;
    std::string answer;
    std::string changes;
    std::string fsck;
  };
  // Sized before any thread starts, so elements do not move, and each thread writes only its own,
  // which needs no lock.
  std::vector<Outcome> outcomes(table.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < table.size(); ++i) {
    // Each case in a copy of its own, all at once: the lock waits and the harness starts overlap.
    const std::string dir = root() + "/case" + std::to_string(i);
    fs::copy(base, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Runs on this thread, before the case's own thread takes its first snapshot, so the edits
    // made here belong to the state that must be kept.
    json args = table[i].prepare(*this, dir);
    // The index, path and arguments are copied because they change or end with each turn of the
    // loop. The table, outcomes and fault are shared by reference and outlive the threads, which
    // are joined below.
    runs.emplace_back([&, i, dir, args]() mutable {
      const std::string full = dir + "-full", after = dir + "-after", git_rw = dir + "-git";
      // The disk-full case works in a copy on the small disk and copies it back to compare.
      const std::string where = fault == Fault::disk_full ? full : dir;
      args["path"] = where;
      // The lock is made before the first snapshot and removed after the second, so a command that
      // deletes another program's lock is reported as "gone: .git/index.lock".
      if (fault == Fault::index_locked) std::ofstream(dir + "/.git/index.lock") << "";
      const auto before = snapshot(dir);
      // With `set -e` a failed mount ends the script, so the command is not run without its fault.
      std::string script = "set -e\n";
      const std::string call = shell_word(BRISEL_CALL_PATH) + " " + shell_word(table[i].command) + " " + shell_word(args.dump());
      switch (fault) {
        case Fault::index_locked: script += call + "\n"; break;
        case Fault::git_dir_read_only:
          // Binding the directory onto itself gives it a mount of its own, which can then be made
          // read-only while the work tree around it stays writable.
          script += "mount --bind " + shell_word(dir + "/.git") + " " + shell_word(dir + "/.git") + "\n" +
                    "mount -o remount,bind,ro " + shell_word(dir + "/.git") + "\n" + call + "\n";
          break;
        case Fault::work_tree_read_only:
          fs::create_directories(git_rw);
          // The order matters. The git directory is first bound to a place outside the work tree,
          // then the work tree becomes read-only, and last the writable git directory is bound
          // back over .git. Without that last step .git would be read-only too, and this would no
          // longer be a fault of the work tree alone.
          script += "mount --bind " + shell_word(dir + "/.git") + " " + shell_word(git_rw) + "\n" + "mount --bind " + shell_word(dir) +
                    " " + shell_word(dir) + "\n" + "mount -o remount,bind,ro " + shell_word(dir) + "\n" + "mount --bind " +
                    shell_word(git_rw) + " " + shell_word(dir + "/.git") + "\n" + call + "\n";
          break;
        case Fault::disk_full:
          fs::create_directories(full);
          fs::create_directories(after);
          // dd writes until the disk is full and so ends in an error, which `|| true` absorbs.
          // From `set +e` on, the command may fail without ending the script: its status is saved,
          // the filler is removed, and the result is copied to the ordinary disk, because the
          // tmpfs disappears with the namespace. The saved status becomes the script's own.
          script += "mount -t tmpfs -o size=4m tmpfs " + shell_word(full) + "\n" + "cp -a " + shell_word(dir + "/.") + " " +
                    shell_word(full) + "\n" + "dd if=/dev/zero of=" + shell_word(full + "/.fill") + " bs=4k 2>/dev/null || true\n" +
                    "set +e\n" + call + "\nrc=$?\nrm -f " + shell_word(full + "/.fill") + "\ncp -a " + shell_word(full + "/.") +
                    " " + shell_word(after) + "\nexit $rc\n";
          break;
      }
      ProcessSpec spec;
      spec.argv = {"unshare", "-m", "--propagation", "private", "bash", "-c", script};
      if (fault == Fault::index_locked) spec.argv = {"bash", "-c", script};
      // The fixture's home and no system-wide git configuration, so the settings of the machine do
      // not change the outcome.
      spec.env = {{"HOME", home()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"XDG_CONFIG_HOME", home() + "/.config"}};
      auto ran = run_process(spec);
      Outcome& out = outcomes[i];
      if (!ran) {
        out.answer = ran.error().message;
        return;
      }
      out.exit_code = ran->exit_code;
      out.answer = ran->out;
      // Status 1 is a command's own refusal, with its text on standard output. For any other
      // status the cause is likely on standard error, such as a failed mount or a usage message,
      // so that is added for the failure report.
      if (ran->exit_code != 1) out.answer += ran->err;
      const std::string examined = fault == Fault::disk_full ? after : dir;
      // The read-only mounts existed only inside the script's namespace, so the directory is read
      // here as usual. Paths are relative to the directory examined, which lets the copy from the
      // full disk be compared with the original.
      out.changes = differences(before, snapshot(examined));
      if (fault == Fault::index_locked) fs::remove(dir + "/.git/index.lock");
      // The snapshots leave out the object database, so fsck covers it. Dangling objects are not
      // reported, since a command stopped halfway may leave some.
      auto fsck = git_result({"fsck", "--no-progress", "--no-dangling"}, examined);
      if (fsck.exit_code != 0) out.fsck = fsck.out + fsck.err;
    });
  }
  for (auto& t : runs) t.join();

  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].command + " with the " + fault_name(fault));
    const Outcome& out = outcomes[i];
    EXPECT_EQ(out.exit_code, 1) << out.answer;
    EXPECT_EQ(out.changes, "") << out.answer;
    EXPECT_EQ(out.fsck, "");
    std::string wanted;
    switch (fault) {
      case Fault::index_locked: wanted = "the index is locked — "; break;
      case Fault::git_dir_read_only:
      case Fault::work_tree_read_only: wanted = "Read-only file system — the file system is mounted read-only"; break;
      case Fault::disk_full: wanted = "No space left on device — free some space on that disk and try again"; break;
    }
    // The status alone is not enough: the harness also exits 1 for a command it does not know. The
    // text shows that the command failed because of this fault.
    EXPECT_NE(out.answer.find(wanted), std::string::npos) << out.answer;
  }
}

// This one needs no mounts, so it also runs on machines where the three below are skipped.
TEST_F(WriteFaults, UnderAnotherProgramsIndexLockNothingChanges) { run_table(Fault::index_locked); }
TEST_F(WriteFaults, WithAReadOnlyGitDirectoryNothingChanges) { run_table(Fault::git_dir_read_only); }
TEST_F(WriteFaults, WithAReadOnlyWorkTreeNothingChanges) { run_table(Fault::work_tree_read_only); }
TEST_F(WriteFaults, OnAFullDiskNothingChanges) { run_table(Fault::disk_full); }

}  // namespace
}  // namespace brisel
