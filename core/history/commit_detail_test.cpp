/*
 * Checks the `commit_detail` and `compare` commands against git's own output and against libgit2's
 * diff. The fixture builds a small history with a merge, and the tests query its commits, add
 * further ones or clone it shallowly. Answers arrive as JSON; file counts are reduced to path,
 * additions and deletions so that they can be set beside `git diff --numstat`, while the tree-walk
 * test compares whole file entries with changed_files. The remaining tests pin down message
 * splitting, undecodable text, id parsing, notes and the wording of refusals.
 */
#include "core/history/commit_detail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "core/history/diff.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

using FileCounts = std::vector<std::tuple<std::string, uint64_t, uint64_t>>;

// Git ends its output with a line feed, which would spoil an id that is compared or built into a
// further argument.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Neighbouring entries of one path summed: git shows a type change as one entry, libgit2 as a
// deletion and an addition of the same path.
FileCounts counts_by_path(const json& files) {
  FileCounts out;
  for (const auto& f : files) {
    std::string path = f["path"];
    // Looking only at the last entry is enough because the two halves of a type change stand next
    // to each other. For c3, a.txt with 0/4 and then a.txt with 1/0 become a single a.txt with
    // 1/4.
    if (!out.empty() && std::get<0>(out.back()) == path) {
      std::get<1>(out.back()) += f["additions"].get<uint64_t>();
      std::get<2>(out.back()) += f["deletions"].get<uint64_t>();
    } else {
      out.emplace_back(path, f["additions"], f["deletions"]);
    }
  }
  return out;
}

//   root ── c2 ── c3 ── main2 ── merge      (main)
//                  \             /
//                   └── side ───┘           (side)
// c2 modifies, adds (in upper and lower case), deletes, renames, drops a final line feed and
// changes a binary file; c3 turns a.txt into a symbolic link.
class CommitDetail : public testing::GitFixture {
 protected:
  // Full 40-digit ids, set by SetUp. The two commits between c3 and the merge are reached through
  // their branches or as parents.
  std::string root_id, c2, c3, merge;

  void SetUp() override {
    init();
    root_id = commit("root", {{"a.txt", "1\n2\n3\n"},
                              {"bin.dat", std::string("\0\1\2", 3)},
                              {"keep.txt", "k\n"},
                              {"eof.txt", "x\ny\n"},
                              {"old.txt", "o\nl\nd\n"}});
    // These changes are made on disk first; the commit that follows records them together with the
    // files it is given. The rename keeps the content, yet the commands list it as a deletion and
    // an addition.
    std::filesystem::remove(at("keep.txt"));
    std::filesystem::rename(at("old.txt"), at("new.txt"));
    c2 = commit("second", {{"a.txt", "1\nTWO\n3\n4\n"},
                           {"bin.dat", std::string("\0\1\3", 3)},
                           {"eof.txt", "x\ny"},
                           {"B.txt", "b\n"},
                           {"b.txt", "b\nb\n"},
                           {"sub/z.txt", "z\n"}});
    // The file has to go first, since a symbolic link cannot be created over an existing name.
    std::filesystem::remove(at("a.txt"));
    std::filesystem::create_symlink("target", at("a.txt"));
    c3 = commit("type change");
    // The branch is taken before main moves on, so both sides get a commit of their own. They
    // touch different files, and the merge has no conflict to settle.
    git({"branch", "side"});
    commit("main work", {{"eof.txt", "x\ny\nz\n"}});
    git({"checkout", "-q", "side"});
    commit("side work", {{"sub/z.txt", "z\nzz\n"}, {"side.txt", "s\n"}});
    git({"checkout", "-q", "main"});
    next_date();
    git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    merge = trimmed(git({"rev-parse", "HEAD"}));
  }

  // `git diff --numstat --no-renames from to`, binary counts ("-") read as 0.
  FileCounts numstat(const std::string& from, const std::string& to, const std::string& cwd = {}) {
    // With -z a record ends in a NUL and its path is not quoted, so unusual names compare byte for
    // byte. --no-renames matches the commands, which list a rename as two entries.
    std::string out = git({"diff", "--numstat", "--no-renames", "-z", from, to}, cwd);
    FileCounts counts;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\0', pos);
      std::string record = out.substr(pos, end - pos);
      pos = end + 1;
      // A record reads additions, tab, deletions, tab, path: "2\t1\ta.txt" becomes a.txt with 2
      // and 1. Only the first two tabs are looked for, so a tab inside a path stays in it.
      size_t t1 = record.find('\t'), t2 = record.find('\t', t1 + 1);
      auto number = [](const std::string& s) { return s == "-" ? uint64_t{0} : std::stoull(s); };
      counts.emplace_back(record.substr(t2 + 1), number(record.substr(0, t1)), number(record.substr(t1 + 1, t2 - t1 - 1)));
    }
    return counts;
  }

  json detail(const std::string& id) { return ok(call("commit_detail", json{{"path", repo()}, {"id", id}})); }
  json compare_answer(const std::string& from, const std::string& to) {
    return ok(call("compare", json{{"path", repo()}, {"from", from}, {"to", to}}));
  }
};

TEST_F(CommitDetail, FilesCountsSummaryAndParentsEqualGit) {
  for (const std::string& id : {root_id, c2, c3, merge}) {
    json d = detail(id);
    bool is_root = id == root_id;
    // A commit is compared with its first parent, for the merge too. The root has none, so git is
    // given the empty tree and all its files count as added.
    FileCounts expected = numstat(is_root ? std::string(kEmptyTreeId) : id + "^1", id);
    EXPECT_EQ(counts_by_path(d["files"]), expected) << id;
    uint64_t additions = 0, deletions = 0;
    for (const auto& [path, a, r] : expected) {
      additions += a;
      deletions += r;
    }
    EXPECT_EQ(d["additions"], additions) << id;
    EXPECT_EQ(d["deletions"], deletions) << id;
    EXPECT_EQ(d["summary"], trimmed(git({"log", "-1", "--format=%s", id})));
    std::vector<std::string> parents;
    std::string listed = git({"rev-parse", id + "^@"});
    // A line holds 40 digits and a line feed, hence the step of 41. The root prints nothing and
    // gives an empty list; the merge prints two parents, first parent first.
    for (size_t pos = 0; pos < listed.size(); pos += 41) parents.push_back(listed.substr(pos, 40));
    EXPECT_EQ(d["parents"], parents) << id;
    EXPECT_EQ(d["id"], id);
    EXPECT_EQ(d["short"], id.substr(0, 7));
    // %ct is the committer's time, not the author's.
    EXPECT_EQ(d["time"], std::stoll(trimmed(git({"log", "-1", "--format=%ct", id}))));
  }
  json second = detail(c2);
  // B.txt comes before a.txt because paths are ordered by bytes, upper case first.
  EXPECT_EQ(second["files"][0], (json{{"path", "B.txt"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}));
  // The type change is a deletion and an addition of one path, each with its own lines.
  json files = detail(c3)["files"];
  ASSERT_EQ(files.size(), 2u);
  // The four deletions are the lines a.txt had in c2. The link's content, the word "target"
  // without a line feed, counts as one added line.
  EXPECT_EQ(files[0], (json{{"path", "a.txt"}, {"status", "deleted"}, {"additions", 0}, {"deletions", 4}}));
  EXPECT_EQ(files[1], (json{{"path", "a.txt"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}));
  EXPECT_EQ(detail("HEAD")["id"], merge);
  EXPECT_EQ(detail(root_id)["parents"], json::array());
}

// The details are made from our own walk of the two trees and counted on threads where nothing
// leaves them to libgit2; the files, their order, kinds and counts are libgit2's diff's all the
// same: files turned into folders and back, links, modes, binary and empty files, many files at
// once (the threads), and attribute files at the top, in a folder and only in the index.
TEST_F(CommitDetail, OwnTreeWalkGivesLibgit2sDiff) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    // File i has 30 + i lines, so the files differ in size and a count credited to the wrong file
    // is likely to show.
    for (int line = 0; line < 30 + i; ++line) text += "line " + std::to_string(line) + "\n";
    files["many/f" + std::to_string(i) + ".txt"] = text;
  }
  files["grow/x"] = "x\n";
  files["tree-to-file/y"] = "y\n";
  files["exec.sh"] = "run\n";
  files["empty.txt"] = "";
  files["gone/deep/z.txt"] = "z\n";
  const std::string before = commit("before", files);
  std::map<std::string, std::string> after;
  for (int i = 0; i < 40; i += 3) after["many/f" + std::to_string(i) + ".txt"] = "line 0\nchanged " + std::to_string(i) + "\n";
  after["empty.txt"] = "now\n";
  after["new/deeper/n.txt"] = "n\n";
  after["bin2.dat"] = std::string("\0\1", 2);
  // The old entries must be gone before their names are used again: tree-to-file turns from a
  // folder into a file, and grow/x from a file into a folder.
  std::filesystem::remove_all(at("tree-to-file"));
  std::filesystem::remove_all(at("gone"));
  std::filesystem::remove(at("grow/x"));
  // Only the mode changes here, so the entry counts as modified with no added or removed lines.
  std::filesystem::permissions(at("exec.sh"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  write("tree-to-file", "now a file\n");
  write("grow/x/inside", "folder now\n");
  const std::string plain = commit("plain", after);
  // libgit2's own diff and walk, as the command made them before.
  auto libgit2_files = [&](const std::string& from, const std::string& to) {
    auto r = open_repo(repo());
    EXPECT_TRUE(r);
    git_oid a, b;
    EXPECT_EQ(git_oid_fromstr(&a, from.c_str()), 0);
    EXPECT_EQ(git_oid_fromstr(&b, to.c_str()), 0);
    auto ca = lookup<git_commit>(**r, a);
    auto cb = lookup<git_commit>(**r, b);
    auto ta = peel<git_tree>(**ca);
    auto tb = peel<git_tree>(**cb);
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    auto diff = make<git_diff>(git_diff_tree_to_tree, r->get(), ta->get(), tb->get(), &opts);
    json out = json::array();
    auto listed = changed_files(diff->get());
    EXPECT_TRUE(listed);
    for (const ChangedFileDto& f : *listed) {
      out.push_back(json{{"path", f.path}, {"status", f.status}, {"additions", f.additions}, {"deletions", f.deletions}});
    }
    return out;
  };
  json ours = detail(plain)["files"];
  // Guards against a comparison of two short or empty lists; the 14 changed files and the nine
  // other entries make 23.
  EXPECT_GT(ours.size(), 20u);
  EXPECT_EQ(ours, libgit2_files(before, plain));
  EXPECT_EQ(compare_answer(before, plain), libgit2_files(before, plain));
  EXPECT_EQ(counts_by_path(ours), numstat(before, plain));
  // Attribute files: in a folder (the many/ files are binary to the diff), then only in the index.
  write("many/.gitattributes", "*.txt -diff\n");
  git({"add", "many/.gitattributes"});
  EXPECT_EQ(detail(plain)["files"], libgit2_files(before, plain));
  EXPECT_EQ(compare_answer(before, plain), libgit2_files(before, plain));
  // The copy in the index remains, and libgit2's diff decides whether it still counts.
  std::filesystem::remove(at("many/.gitattributes"));
  EXPECT_EQ(detail(plain)["files"], libgit2_files(before, plain));
  git({"rm", "-q", "--cached", "many/.gitattributes"});
  // The pattern has no slash, so it also matches many/f3.txt, one of the changed files.
  write(".gitattributes", "f3.txt binary\n");
  EXPECT_EQ(detail(plain)["files"], libgit2_files(before, plain));
  // An order check against a fixed name, apart from libgit2's list: bin2.dat sorts first among the
  // changed paths.
  EXPECT_EQ(detail(plain)["files"][0]["path"], "bin2.dat");
}

//   merge ── m4 ── m5 ── top      (main)
//        \              /
//         └──── s2 ────┘          (side2)
// Cloned at depth 3, merge and m4 are the boundary: git reads both as roots, although m4's
// parent arrived through side2 and merge's parents were never fetched.
TEST_F(CommitDetail, ShallowBoundaryCommitsHaveNoParents) {
  git({"branch", "side2"});
  std::string m4 = commit("m4", {{"eof.txt", "x\ny\nz\nw\n"}});
  commit("m5", {{"h.txt", "h\n"}});
  git({"checkout", "-q", "side2"});
  commit("s2", {{"s2.txt", "s\n"}});
  git({"checkout", "-q", "main"});
  next_date();
  git({"merge", "-q", "--no-ff", "-m", "top", "side2"});
  const std::string shallow = root() + "/shallow";
  git({"clone", "-q", "--depth", "3", "file://" + repo(), shallow}, root());
  // Without m4 in the clone the loop below would miss the case of a boundary commit whose parent
  // is present.
  ASSERT_NE(git({"rev-list", "HEAD"}, shallow).find(m4), std::string::npos);
  for (std::string all = git({"rev-list", "HEAD"}, shallow); all.size() >= 41; all.erase(0, 41)) {
    std::string id = all.substr(0, 40);
    std::vector<std::string> parents;
    // Run inside the clone, git applies the shallow boundary itself and prints no parents for m4
    // and merge. Those two are then compared with the empty tree, so all their files must read as
    // added.
    std::string listed = git({"rev-parse", id + "^@"}, shallow);
    for (size_t pos = 0; pos < listed.size(); pos += 41) parents.push_back(listed.substr(pos, 40));
    json d = ok(call("commit_detail", json{{"path", shallow}, {"id", id}}));
    EXPECT_EQ(d["parents"], parents) << id;
    std::string from = parents.empty() ? std::string(kEmptyTreeId) : parents[0];
    EXPECT_EQ(counts_by_path(d["files"]), numstat(from, id, shallow)) << id;
  }
}

TEST_F(CommitDetail, SummaryAndBodyFollowTheMessage) {
  // In the third case the blank line is found after "first\nsecond", so the body starts at "rest".
  // The last case has a no-break space in the white space before its body, which is dropped too,
  // while the space after "body" stays.
  struct Case {
    std::string message, summary, body;
  } cases[] = {
      {"one line", "one line", ""},
      {"Subject\n\nBody para\nmore\n", "Subject", "Body para\nmore\n"},
      {"first\nsecond\n\nrest\n", "first second", "rest\n"},
      {"first\nsecond", "first second", ""},
      {"subj\n\n \xC2\xA0\n\tbody \n", "subj", "body \n"},
  };
  for (const auto& c : cases) {
    write("../message.txt", c.message);
    next_date();
    // Verbatim cleanup keeps git from trimming the messages under test, and --allow-empty lets a
    // commit differ from its parent in the message alone.
    git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-F", root() + "/message.txt"});
    json d = detail("HEAD");
    EXPECT_EQ(d["summary"], c.summary) << c.message;
    EXPECT_EQ(d["summary"], trimmed(git({"log", "-1", "--format=%s"}))) << c.message;
    EXPECT_EQ(d["body"], c.body) << c.message;
    // git's own body starts at the same place, so no line of a wrapped subject shows twice.
    if (c.message.find('\xC2') == std::string::npos) {
      // Only the beginning is compared, since git log adds a line feed of its own after the body.
      EXPECT_EQ(d["body"], git({"log", "-1", "--format=%b"}).substr(0, c.body.size())) << c.message;
    }
  }
}

// Stand-ins for texts that are not UTF-8: "unknown" for the author, "" for e-mail and summary;
// an empty name stays empty.
TEST_F(CommitDetail, UndecodableCommitFactsGetStandIns) {
  std::string tree = trimmed(git({"rev-parse", "HEAD^{tree}"}));
  auto raw_commit = [&](const std::string& author) {
    // The commit object is written by hand to get raw bytes into the name, e-mail and subject. The
    // two times differ by 100 seconds, so the test can tell which one is reported.
    std::string body = "tree " + tree + "\nauthor " + author +
                       " 1700000000 +0000\ncommitter Ada <ada@example.com> 1700000100 +0200\n\ncaf\xE9 subject\n";
    write("../raw.txt", body);
    // --literally stores the object without checking its format.
    return trimmed(git({"hash-object", "-t", "commit", "-w", "--literally", root() + "/raw.txt"}));
  };
  json bad = detail(raw_commit("Ren\xE9 <r\xE9@x>"));
  EXPECT_EQ(bad["author"], "unknown");
  EXPECT_EQ(bad["email"], "");
  EXPECT_EQ(bad["summary"], "");
  // This is the committer's time in seconds since the epoch; the +0200 offset does not shift it.
  EXPECT_EQ(bad["time"], 1700000100);
  json empty = detail(raw_commit("<nobody@x>"));
  EXPECT_EQ(empty["author"], "");
  EXPECT_EQ(empty["email"], "nobody@x");
}

TEST_F(CommitDetail, PathsThatAreNotUtf8AreDecodedLossily) {
  std::string id = commit("latin name", {{"caf\xE9.txt", "x\n"}});
  // The single byte E9 is not valid UTF-8 and comes out as the replacement character U+FFFD, whose
  // UTF-8 bytes are EF BF BD.
  EXPECT_EQ(detail(id)["files"], (json{{{"path", "caf\xEF\xBF\xBD.txt"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}}));
  EXPECT_EQ(compare_answer(id + "~1", id)[0]["path"], "caf\xEF\xBF\xBD.txt");
}

TEST_F(CommitDetail, IdsAreParsedAsHexadecimalOnly) {
  std::string upper = c2;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(detail(upper)["id"], c2);
  // A short id is not looked up as a prefix: 39 digits are filled up with a zero, as the error
  // text shows, and no such object exists. "HEAD~1" fails because revisions are not resolved here;
  // only the exact word HEAD is.
  struct Case {
    std::string id, error;
  } cases[] = {
      {c2.substr(0, 39), "object not found - no match for id (" + c2.substr(0, 39) + "0)"},
      {"not-hex", "unable to parse OID - contains invalid characters"},
      {c2 + "0", "unable to parse OID - too long"},
      {"HEAD~1", "unable to parse OID - contains invalid characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(call("commit_detail", json{{"path", repo()}, {"id", c.id}})), c.error);

  std::string empty = root() + "/empty";
  init(empty);
  EXPECT_EQ(err(call("commit_detail", json{{"path", empty}, {"id", "HEAD"}})), "reference 'refs/heads/main' not found");
}

TEST_F(CommitDetail, NotesOfEveryNotesReferenceAreListed) {
  git({"notes", "add", "-m", "default note", c2});
  git({"notes", "--ref", "refs/notes/review", "add", "-m", "reviewed", c2});
  // Both namespaces are listed, the default one first, and the messages keep the line feed that
  // git notes puts at their end.
  EXPECT_EQ(detail(c2)["notes"], (json{{{"namespace", "refs/notes/commits"}, {"message", "default note\n"}},
                                       {{"namespace", "refs/notes/review"}, {"message", "reviewed\n"}}}));
  EXPECT_EQ(detail(c3)["notes"], json::array());
}

TEST_F(CommitDetail, CompareEqualsGitNumstatBothWays) {
  // Branch names serve as revisions too. Main and side have diverged, but the two trees are
  // compared directly, without going back to a common ancestor.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {root_id, c2}, {c2, root_id}, {root_id, merge}, {"side", "main"}, {"main", "side"}}) {
    json files = compare_answer(from, to);
    EXPECT_EQ(counts_by_path(files), numstat(from, to)) << from << ".." << to;
  }
  // Swapping the sides swaps statuses and counts; a rename is a deletion and an addition.
  json forward = compare_answer(root_id, c2), backward = compare_answer(c2, root_id);
  // An assertion and not an expectation, because the loop indexes both lists by the same position.
  ASSERT_EQ(forward.size(), backward.size());
  for (size_t i = 0; i < forward.size(); ++i) {
    EXPECT_EQ(forward[i]["path"], backward[i]["path"]);
    EXPECT_EQ(forward[i]["additions"], backward[i]["deletions"]);
    std::string f = forward[i]["status"], b = backward[i]["status"];
    const std::map<std::string, std::string> swapped = {{"added", "deleted"}, {"deleted", "added"}, {"modified", "modified"}};
    // at() throws for a status outside the map, so a "renamed" entry would fail the test.
    EXPECT_EQ(b, swapped.at(f)) << forward[i]["path"];
  }
  // Both names lead to the same commit, so nothing differs and the answer is an empty list.
  EXPECT_EQ(compare_answer("main", merge), json::array());
  git({"tag", "-a", "-m", "t", "v2", c2});
  // v2 is an annotated tag, an object of its own, and has to be followed to its commit first.
  EXPECT_EQ(compare_answer("v2", c2), json::array());
}

TEST_F(CommitDetail, CompareRefusesWhatIsNoCommit) {
  std::string tree = trimmed(git({"rev-parse", c2 + "^{tree}"}));
  auto refusal = [&](const std::string& from, const std::string& to) {
    return err(call("compare", json{{"path", repo()}, {"from", from}, {"to", to}}));
  };
  EXPECT_EQ(refusal(tree, c2), "the git_object of id '" + tree + "' can not be successfully peeled into a commit (git_object_t=1).");
  // The empty tree works as a side for git diff, but compare accepts only what leads to a commit.
  EXPECT_EQ(refusal(std::string(kEmptyTreeId), c2), "the git_object of id '" + std::string(kEmptyTreeId) +
                                                        "' can not be successfully peeled into a commit (git_object_t=1).");
  EXPECT_EQ(refusal(root_id + "^", c2), "parent 0 does not exist");
  // With both sides unknown the error names the first, because `from` is resolved before `to`.
  EXPECT_EQ(refusal("nope", "also-nope"), "revspec 'nope' not found");
  EXPECT_EQ(refusal(c2, "also-nope"), "revspec 'also-nope' not found");
}

}  // namespace
}  // namespace brisel
