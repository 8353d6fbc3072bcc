#include "core/stacks/patches.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Patches : public testing::GitFixture {
 protected:
  std::string rev(const std::string& r, const std::string& cwd = {}) { return git({"rev-parse", r}, cwd).substr(0, 40); }

  // main:    m1 (root: adds base.txt)
  // feature:  └── c1 (Latin-1 and binary files, a body) ── c2 (subject with punctuation) ── c3
  std::vector<std::string> make_series() {
    init();
    git({"config", "--global", "user.name", "Ada Tester"});
    git({"config", "--global", "user.email", "ada@example.com"});
    std::vector<std::string> ids = {commit("m1", {{"base.txt", "one\ntwo\nthree\n"}})};
    git({"checkout", "-q", "-b", "feature"});
    write("latin.txt", "caf\xe9\n");
    write("blob.bin", std::string("\x00\x01\x02\xff binary", 12));
    write("tail.txt", "no newline");
    git({"add", "-A"});
    git({"commit", "-q", "--date=@1700000300 -0430", "-m", "c1 adds files\n\nThe body, line one.\nLine two.\n\n\n"});
    ids.push_back(rev("HEAD"));
    ids.push_back(commit("fix: the thing", {{"base.txt", "one\n2\nthree\n"}}));
    ids.push_back(commit("c3 \xe2\x80\x94 more", {{"latin.txt", "caf\xe9\nth\xe9\n"}, {"blob.bin", "now text\n"}}));
    return ids;
  }

  // mailinfo's reading of a patch: the header fields and the message.
  std::string mailinfo(const std::string& patch) {
    auto out = git_result({"mailinfo", root() + "/msg", root() + "/patch"}, {}, patch);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out + "\n" + read("../msg");
  }
  std::string patch_id(const std::string& text) { return git_result({"patch-id", "--stable"}, {}, text).out; }
  json export_to(const std::vector<std::string>& commits, const std::string& into) {
    return testing::ok(testing::call("export_patches", json{{"path", repo()}, {"commits", commits}, {"into", into}}));
  }
  // The branch's three commits exported, oldest first: the files' paths.
  std::vector<std::string> exported_branch() {
    make_series();
    const std::string out = root() + "/out";
    fs::create_directory(out);
    std::vector<std::string> paths;
    for (const auto& f : export_to({rev("feature~2"), rev("feature~1"), rev("feature")}, out)) paths.push_back(f["path"]);
    return paths;
  }
  // A clone of the repository with `feature` at main, for applying the series again.
  std::string twin() {
    const std::string dir = root() + "/twin";
    git({"clone", "-q", "--no-local", "-b", "feature", repo(), dir});
    git({"reset", "-q", "--hard", "origin/main"}, dir);
    return dir;
  }
  std::string history(const std::string& cwd, const std::string& range = "main..feature") {
    return git({"log", "--format=%T %an <%ae> %ad%n%B", range}, cwd);
  }
};

TEST_F(Patches, ExportReadsAsFormatPatchAndKeepsPatchIds) {
  auto ids = make_series();
  const std::string out = root() + "/out";
  fs::create_directory(out);
  json files = export_to({ids[1], ids[2], ids[3], ids[0]}, out);
  ASSERT_EQ(files.size(), 4u);
  const std::vector<std::string> names = {"0001-c1-adds-files.patch", "0002-fix-the-thing.patch", "0003-c3-more.patch",
                                          "0004-m1.patch"};
  const std::vector<int> order = {1, 2, 3, 0};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(files[i]["path"], out + "/" + names[i]);
    const std::string ours = read("../out/" + names[i]);
    const std::string id = ids[order[i]];
    EXPECT_NE(ours.find("Subject: [PATCH " + std::to_string(i + 1) + "/4] "), std::string::npos);
    const std::string theirs = git({"format-patch", "-1", "--stdout", "--no-renames", "--root", id});
    EXPECT_EQ(mailinfo(ours), mailinfo(theirs));
    // The same change: a binary one is identified by its full object ids, as format-patch writes them.
    EXPECT_EQ(patch_id(ours), patch_id(theirs));
    if (order[i] == 0 || order[i] == 2) {
      EXPECT_EQ(patch_id(ours), patch_id(git({"show", "--no-renames", id})));
    }
  }
  EXPECT_EQ(files[1]["subject"], "fix: the thing");
  EXPECT_NE(read("../out/" + names[0]).find("Date: Tue, 14 Nov 2023 17:48:20 -0430\n"), std::string::npos);

  // One commit: "[PATCH]" alone; an existing file of that name is replaced, a link there too.
  fs::create_symlink(root() + "/elsewhere", out + "/0001-fix-the-thing.patch");
  files = export_to({ids[2]}, out);
  EXPECT_FALSE(fs::is_symlink(out + "/0001-fix-the-thing.patch"));
  EXPECT_FALSE(fs::exists(root() + "/elsewhere"));
  EXPECT_NE(read("../out/0001-fix-the-thing.patch").find("Subject: [PATCH] fix: the thing\n"), std::string::npos);
}

TEST_F(Patches, FileNamesAndDates) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"fix: the thing", "0001-fix-the-thing.patch"},
      {"?!?", "0001-.patch"},
      {"", "0001-.patch"},
      {"--lead and trail--", "0001-lead-and-trail.patch"},
      {"caf\xc3\xa9 au lait", "0001-caf-au-lait.patch"},
      {std::string(50, 'a') + " b c", "0001-" + std::string(50, 'a') + "-b.patch"},
      {std::string(52, 'a') + " b", "0001-" + std::string(52, 'a') + ".patch"},
  };
  for (const auto& [subject, name] : names) EXPECT_EQ(patch_file_name(1, subject), name) << subject;
  EXPECT_EQ(patch_file_name(12345, "x"), "12345-x.patch");
  EXPECT_EQ(mail_date(0, 0), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(mail_date(951782400, 60), "Tue, 29 Feb 2000 01:00:00 +0100");
  EXPECT_EQ(mail_date(-1, -270), "Wed, 31 Dec 1969 19:29:59 -0430");
}

TEST_F(Patches, ExportRefusals) {
  auto ids = make_series();
  const std::string out = root() + "/out";
  fs::create_directory(out);
  auto refused = [&](const std::vector<std::string>& commits, const std::string& into) {
    return testing::err(testing::call("export_patches", json{{"path", repo()}, {"commits", commits}, {"into", into}}));
  };
  EXPECT_EQ(refused({}, out), "that range contains no commits");
  EXPECT_EQ(refused({ids[1], "xyz"}, out).substr(0, 19), "unable to parse OID");
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(refused({ids[1]}, root() + "/missing"), "could not write the patch: No such file or directory");
  // No folder is not the program's own working directory.
  EXPECT_EQ(refused({ids[1]}, ""), "no folder was given — choose the folder to write the patches into");
  EXPECT_FALSE(fs::exists(fs::current_path() / "0001-c1-adds-files.patch"));
}

TEST_F(Patches, AppliedSeriesMatchesTheOriginalCommits) {
  const std::vector<std::string> paths = exported_branch();
  const std::string dir = twin();
  const std::string before = rev("feature") + git({"status", "--porcelain"});
  // The repository is named explicitly: a GIT_DIR of the caller's environment is not followed.
  auto harness = testing::run_harness({"apply_patches", json{{"path", dir}, {"files", paths}}.dump()},
                                      {{"GIT_DIR", repo() + "/.git"}, {"GIT_WORK_TREE", repo()}});
  ASSERT_EQ(harness.exit_code, 0) << harness.out << harness.err;
  EXPECT_EQ(json::parse(harness.out), (json{{"state", "all"}, {"commits", 3}}));
  EXPECT_EQ(history(dir, "origin/main..feature"), history(repo()));
  EXPECT_EQ(rev("feature^{tree}", dir), rev("feature^{tree}"));
  EXPECT_EQ(rev("feature") + git({"status", "--porcelain"}), before);
}

// Relative names are the work tree's, as they are to git run there, never the program's working
// directory: there a folder of the same name holds other files.
TEST_F(Patches, RelativeNamesAreTheWorkTrees) {
  make_series();
  const std::string elsewhere = root() + "/elsewhere";
  fs::create_directories(elsewhere + "/patches");
  fs::create_directories(at("patches"));
  auto run = [&](const std::string& command, const json& args) {
    const ProcessOutput out = testing::run_harness({command, args.dump()}, {}, elsewhere);
    EXPECT_EQ(out.exit_code, 0) << out.out;
    return out.exit_code == 0 ? json::parse(out.out) : json();
  };
  const json files = run("export_patches", {{"path", repo()}, {"commits", {rev("feature~2"), rev("feature~1"), rev("feature")}},
                                             {"into", "patches"}});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["path"], repo() + "/patches/0001-c1-adds-files.patch");
  EXPECT_TRUE(fs::is_empty(elsewhere + "/patches"));

  const std::string dir = twin();
  std::vector<std::string> names;
  for (const auto& f : files) {
    const std::string name = "patches/" + fs::path(f["path"].get<std::string>()).filename().string();
    fs::create_directories(dir + "/patches");
    fs::copy_file(f["path"].get<std::string>(), dir + "/" + name);
    std::ofstream(elsewhere + "/" + name) << "not a patch\n";
    names.push_back(name);
  }
  EXPECT_EQ(run("apply_patches", {{"path", dir}, {"files", names}}), (json{{"state", "all"}, {"commits", 3}}));
  EXPECT_EQ(history(dir, "origin/main..feature"), history(repo()));
}

// A series whose second patch conflicts stops with one applied; continue, skip and abort then
// behave as `git am` does.
TEST_F(Patches, StoppedSeriesContinueSkipAbort) {
  const std::vector<std::string> paths = exported_branch();
  const std::string dir = twin();
  std::ofstream(dir + "/base.txt") << "one\nTWO\nthree\n";
  git({"commit", "-q", "-a", "-m", "clash"}, dir);
  const std::string clash = rev("HEAD", dir);
  auto call = [&](const char* command, const json& extra = json::object()) {
    json args = extra;
    args["path"] = dir;
    return testing::call(command, args);
  };
  auto stop = [&] {
    json answer = testing::ok(call("apply_patches", json{{"files", paths}}));
    EXPECT_EQ(answer["state"], "conflicted");
    EXPECT_EQ(answer["applied"], 1);
    EXPECT_NE(answer["detail"], "");
    EXPECT_EQ(git({"log", "-1", "--format=%s"}, dir), "c1 adds files\n");
  };

  stop();
  // A second series while this one stands is refused, not mixed into it.
  EXPECT_EQ(testing::err(call("apply_patches", json{{"files", paths}})),
            "the repository is in the middle of something else (ApplyMailbox) — finish or abort that first");
  std::ofstream(dir + "/base.txt") << "one\nTWO and 2\nthree\n";
  git({"add", "base.txt"}, dir);
  EXPECT_EQ(testing::ok(call("continue_patching")), (json{{"state", "all"}, {"commits", 0}}));
  EXPECT_EQ(git({"log", "--format=%s", clash + "..HEAD"}, dir), "c3 \xe2\x80\x94 more\nfix: the thing\nc1 adds files\n");
  EXPECT_FALSE(fs::exists(dir + "/.git/rebase-apply"));

  git({"reset", "-q", "--hard", clash}, dir);
  stop();
  EXPECT_EQ(testing::ok(call("skip_patch")), (json{{"state", "all"}, {"commits", 0}}));
  EXPECT_EQ(git({"log", "--format=%s", clash + "..HEAD"}, dir), "c3 \xe2\x80\x94 more\nc1 adds files\n");

  git({"reset", "-q", "--hard", clash}, dir);
  stop();
  EXPECT_EQ(testing::ok(call("abort_patching")), (json{{"state", "all"}, {"commits", 0}}));
  EXPECT_EQ(rev("HEAD", dir), clash);
  EXPECT_FALSE(fs::exists(dir + "/.git/rebase-apply"));

  // Nothing stopped: git's own complaint is the error text.
  EXPECT_NE(testing::err(call("continue_patching")), "");
  EXPECT_EQ(testing::err(call("apply_patches", json{{"files", json::array()}})), "that range contains no commits");
}

// What is left is what is reported: a series folder that git leaves behind after an abort is a
// stopped series, not a finished one; a git that cannot be found is said so.
TEST_F(Patches, AbortReportsWhatIsLeft) {
  init();
  commit("m1", {{"base.txt", "one\n"}});
  fs::create_directories(repo() + "/.git/rebase-apply");
  write(".git/rebase-apply/next", "3\n");
  const std::string bin = root() + "/bin";
  fs::create_directories(bin);
  write("../bin/git", "#!/bin/sh\nexit 0\n");  // an abort that leaves the folder behind
  fs::permissions(bin + "/git", fs::perms::owner_all);
  const std::string args = json{{"path", repo()}}.dump();
  auto out = testing::run_harness({"abort_patching", args}, {{"PATH", bin}});
  EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_EQ(json::parse(out.out), (json{{"state", "conflicted"}, {"applied", 2}, {"detail", ""}}));
  write(".git/rebase-apply/next", "two\n");
  out = testing::run_harness({"skip_patch", args}, {{"PATH", bin}});
  EXPECT_EQ(json::parse(out.out), (json{{"state", "conflicted"}, {"applied", 0}, {"detail", ""}}));
  out = testing::run_harness({"abort_patching", args}, {{"PATH", root() + "/nowhere"}});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(json::parse(out.out).get<std::string>().rfind("git could not be run: ", 0), 0u) << out.out;
}

}  // namespace
}  // namespace brisel
