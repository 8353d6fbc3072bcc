#include "core/store/pack_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

struct Truth {
  git_object_t type;
  std::string bytes;
};

git_object_t type_named(const std::string& name) {
  if (name == "commit") return GIT_OBJECT_COMMIT;
  if (name == "tree") return GIT_OBJECT_TREE;
  if (name == "blob") return GIT_OBJECT_BLOB;
  if (name == "tag") return GIT_OBJECT_TAG;
  return GIT_OBJECT_INVALID;
}

git_oid oid(const std::string& hex) {
  git_oid id;
  EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
  return id;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spill(const std::string& path, const std::string& bytes) {
  fs::remove(path);  // the fixture's packs are read-only
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class PackReaderTest : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    // One file rewritten a little at a time (long delta chains), a second that moves between
    // directories, a tag, and binary bytes.
    std::string text;
    for (int line = 0; line < 400; ++line) text += "line " + std::to_string(line) + " of a long-lived file\n";
    for (int i = 0; i < 40; ++i) {
      text.replace(static_cast<size_t>(i) * 37 % (text.size() - 20), 6, "edit" + std::to_string(i % 10) + "\n");
      commit("change " + std::to_string(i), {{"notes.txt", text},
                                             {"dir" + std::to_string(i % 3) + "/small.txt", "small " + std::to_string(i)},
                                             {"bin.dat", std::string("\0\1\2\3", 4) + std::to_string(i)}});
    }
    git({"tag", "-a", "v1", "-m", "release"});
  }

  std::string objects() const { return repo() + "/.git/objects"; }

  // Every object git holds, from `git cat-file`.
  std::map<std::string, Truth> all_objects() {
    std::map<std::string, Truth> out;
    const std::string batch = git({"cat-file", "--batch-all-objects", "--batch"});
    size_t p = 0;
    while (p < batch.size()) {
      const size_t eol = batch.find('\n', p);
      std::istringstream header(batch.substr(p, eol - p));
      std::string hex, type;
      size_t size = 0;
      header >> hex >> type >> size;
      out[hex] = {type_named(type), batch.substr(eol + 1, size)};
      p = eol + 1 + size + 1;
    }
    return out;
  }

  // The objects that live in packs, from the packs' indexes as git reads them.
  std::set<std::string> packed_ids() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(objects() + "/pack")) {
      if (entry.path().extension() != ".idx") continue;
      auto listed = git_result({"show-index"}, {}, slurp(entry.path()));
      std::istringstream rows(listed.out);
      for (std::string line; std::getline(rows, line);) {
        std::istringstream row(line);
        std::string offset, hex;
        row >> offset >> hex;
        out.insert(hex);
      }
    }
    return out;
  }

  // Reads every object through `reader`: packed ones must come back exactly as git has them,
  // the rest must be left to the caller.
  void expect_reads_all(const PackReader& reader) {
    const auto truth = all_objects();
    const auto packed = packed_ids();
    ASSERT_FALSE(packed.empty());
    PackReader::Scratch scratch;
    size_t read = 0;
    for (const auto& [hex, want] : truth) {
      std::string bytes;
      git_object_t type = GIT_OBJECT_INVALID;
      const bool found = reader.read(oid(hex), scratch, bytes, type);
      EXPECT_EQ(found, packed.contains(hex)) << hex;
      if (!found) continue;
      ++read;
      EXPECT_EQ(type, want.type) << hex;
      EXPECT_EQ(bytes, want.bytes) << hex;
    }
    EXPECT_EQ(read, packed.size());
  }
};

TEST_F(PackReaderTest, ReadsEveryPackedObjectAsGitDoes) {
  EXPECT_EQ(PackReader::open(objects()), nullptr);  // all loose so far
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> steps;
  };
  const std::vector<Case> cases = {
      {"deltas by offset", {{"repack", "-adf", "--depth=50", "--window=50"}}},
      {"deltas by id", {{"-c", "repack.useDeltaBaseOffset=false", "repack", "-adf", "--depth=50"}}},
      // Two packs and loose objects: the newest commit's objects stay loose, the ones before it
      // sit in a second pack.
      {"two packs and loose objects",
       {{"repack", "-adf", "--depth=50"}, {"commit", "--allow-empty", "-m", "second pack"}, {"repack", "-d"},
        {"commit", "--allow-empty", "-m", "loose"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& step : c.steps) git(step);
    auto reader = PackReader::open(objects());
    ASSERT_NE(reader, nullptr);
    expect_reads_all(*reader);
  }
}

TEST_F(PackReaderTest, ReadsLargeOffsets) {
  git({"repack", "-adf", "--depth=50"});
  // Every offset past 0x400 goes to the index's table of 64-bit offsets.
  for (const auto& entry : fs::directory_iterator(objects() + "/pack")) {
    if (entry.path().extension() != ".pack") continue;
    fs::path idx = entry.path();
    idx.replace_extension(".idx");
    fs::remove(idx);
    git({"index-pack", "--index-version=2,0x400", "-o", idx.string(), entry.path().string()});
  }
  auto reader = PackReader::open(objects());
  ASSERT_NE(reader, nullptr);
  expect_reads_all(*reader);
}

TEST_F(PackReaderTest, ThreadsShareOneReader) {
  git({"repack", "-adf", "--depth=50"});
  auto reader = PackReader::open(objects());
  ASSERT_NE(reader, nullptr);
  const auto truth = all_objects();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      PackReader::Scratch scratch;
      for (int round = 0; round < 3; ++round) {
        size_t i = 0;
        for (const auto& [hex, want] : truth) {
          if (i++ % 4 != static_cast<size_t>(t + round) % 4) continue;
          std::string bytes;
          git_object_t type = GIT_OBJECT_INVALID;
          if (!reader->read(oid(hex), scratch, bytes, type) || bytes != want.bytes || type != want.type) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// A damaged pack or index never reads outside its files, and what cannot be read is left to the
// caller (libgit2 then reports the damage).
TEST_F(PackReaderTest, DamageIsNotReadHere) {
  git({"repack", "-adf", "--depth=50"});
  fs::path pack_path, idx_path;
  for (const auto& entry : fs::directory_iterator(objects() + "/pack")) {
    if (entry.path().extension() == ".pack") pack_path = entry.path();
    if (entry.path().extension() == ".idx") idx_path = entry.path();
  }
  const std::string pack = slurp(pack_path.string()), idx = slurp(idx_path.string());
  const auto truth = all_objects();
  const std::string listing = git({"verify-pack", "-v", pack_path.string()});

  // `checked`: the damage is one that every read must notice, so what is read is right.
  const auto read_all = [&](const std::string& damaged_pack, const std::string& damaged_idx, bool checked = true) {
    spill(pack_path.string(), damaged_pack);
    spill(idx_path.string(), damaged_idx);
    auto reader = PackReader::open(objects());
    std::set<std::string> found;
    if (reader == nullptr) return found;
    PackReader::Scratch scratch;
    for (const auto& [hex, want] : truth) {
      std::string bytes;
      git_object_t type = GIT_OBJECT_INVALID;
      if (reader->read(oid(hex), scratch, bytes, type)) {
        found.insert(hex);
        EXPECT_TRUE(!checked || (bytes == want.bytes && type == want.type)) << hex;
      }
    }
    return found;
  };

  EXPECT_EQ(read_all(pack, idx).size(), truth.size());
  EXPECT_TRUE(read_all(pack.substr(0, pack.size() / 2), idx).empty()) << "a truncated pack no longer fits its index";
  EXPECT_TRUE(read_all(pack, idx.substr(0, idx.size() - 30)).empty()) << "a truncated index";
  // An offset past the pack's end, and one into the table of large offsets, which is empty.
  {
    std::string bad = idx;
    const size_t count = truth.size();
    const size_t offsets = 8 + 1024 + count * 24;
    bad.replace(offsets, 4, std::string("\x7f\xff\xff\xf0", 4));
    bad.replace(offsets + 4, 4, std::string("\x80\x00\x00\x05", 4));
    EXPECT_EQ(read_all(pack, bad).size(), truth.size() - 2);
  }

  // A delta whose base would lie outside the pack, before its start.
  {
    std::istringstream rows(listing);
    bool bent = false;
    for (std::string line; !bent && std::getline(rows, line);) {
      std::istringstream row(line);
      std::string hex, type;
      size_t size = 0, packed = 0, offset = 0, depth = 0;
      if (!(row >> hex >> type >> size >> packed >> offset >> depth) || offset >= 16000) continue;
      size_t p = offset;
      if (((static_cast<unsigned char>(pack[p]) >> 4) & 7) != 6) continue;  // not a delta by offset
      while ((static_cast<unsigned char>(pack[p]) & 0x80) != 0) ++p;
      ++p;
      if ((static_cast<unsigned char>(pack[p]) & 0x80) == 0) continue;  // a one-byte distance
      std::string bad = pack;
      bad[p] = '\xff';
      bad[p + 1] = '\x7f';  // 16511 back: before the pack's start
      const auto found = read_all(bad, idx);
      EXPECT_FALSE(found.contains(hex));
      EXPECT_GT(found.size(), truth.size() / 2);
      bent = true;
    }
    EXPECT_TRUE(bent);
  }

  // A whole object whose header claims one byte more, or one less, than its stream holds: the
  // inflated size must be exactly the claim, so neither is read, and the rest still are.
  {
    std::istringstream rows(listing);
    bool bent = false;
    for (std::string line; !bent && std::getline(rows, line);) {
      std::istringstream row(line);
      std::string hex, type;
      size_t size = 0, packed = 0, offset = 0;
      if (!(row >> hex >> type >> size >> packed >> offset) || type != "blob" || size < 2 || size > 14) continue;
      const auto header = static_cast<unsigned char>(pack[offset]);
      if (((header >> 4) & 7) != 3 || (header & 0x80) != 0) continue;  // a whole blob, size in one byte
      for (const int change : {+1, -1}) {
        std::string bad = pack;
        bad[offset] = static_cast<char>((header & 0xF0) | ((header & 0x0F) + change));
        const auto found = read_all(bad, idx);
        EXPECT_FALSE(found.contains(hex)) << "size " << size << " claimed as " << size + change;
        EXPECT_GT(found.size(), truth.size() / 2);
      }
      bent = true;
    }
    EXPECT_TRUE(bent);
  }

  // Every byte of the entries flipped in turn, under the sanitizers: nothing is read out of
  // bounds, no claimed size is believed, and no chain runs for ever. (What comes back from a
  // damaged pack is libgit2's to judge only where the damage shows; we check nothing hangs or
  // crashes, and that a pack whose damage is caught still reads the rest.)
  size_t found_total = 0;
  for (size_t at = 12; at + 20 < pack.size(); at += std::max<size_t>(1, pack.size() / 1500)) {
    std::string bad = pack;
    bad[at] = static_cast<char>(bad[at] ^ 0x5a);
    found_total += read_all(bad, idx, false).size();
  }
  EXPECT_GT(found_total, 0u);
}

}  // namespace
}  // namespace brisel
