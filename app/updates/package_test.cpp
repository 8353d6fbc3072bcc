/*
 * Runs extract_member on archives made by the real tar and compares what lands in the output file.
 * One test goes through the tar formats with short and long folder names; the other damages, cuts
 * or rearranges an archive and expects a failure. Both go through extract, which asks for
 * "bin/brisel" and reuses one output file in the test's temporary folder.
 */
#include "app/updates/package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/updates/update_test_files.h"
#include "core/base/file_io.h"
#include "tests/support/fixture.h"

namespace brisel::updates {
namespace {

using namespace testing;

// O_TRUNC empties the output of an earlier call, so a result cannot be made of old bytes.
Result<std::string> extract(const std::string& archive, const std::string& work) {
  const std::string out = work + "/extracted";
  FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  BRISEL_TRY(extract_member(archive, "bin/brisel", fd.get()));
  return read_file(out);
}

TEST(UpdatePackage, TakesTheProgramOutOfTheArchiveInEveryTarFormat) {
  brisel::testing::TempDir tmp;
  // 146 characters, more than the 100-byte name field holds, so the gnu and pax cases with this
  // folder go through the long-name headers.
  const std::string long_top = "brisel-0.2.9-linux-x86_64-" + std::string(120, 'x');
  struct Case {
    const char* format;
    std::string top;
  };
  for (const Case& c : {Case{"gnu", "brisel-0.2.9-linux-x86_64"}, Case{"ustar", "brisel-0.2.9-linux-x86_64"},
                        Case{"pax", "brisel-0.2.9-linux-x86_64"}, Case{"gnu", long_top}, Case{"pax", long_top}}) {
    // The folder's length is part of the name, which keeps the cases apart: "gnu25.tar.gz" and
    // "gnu146.tar.gz".
    const std::string archive = make_archive(tmp.path(), std::string(c.format) + std::to_string(c.top.size()) + ".tar.gz",
                                             c.top, program_bytes("0.2.9") + std::string(3000, 'p'), c.format);
    auto got = extract(archive, tmp.path());
    ASSERT_TRUE(got) << c.format << ": " << got.error().message;
    EXPECT_EQ(*got, program_bytes("0.2.9") + std::string(3000, 'p')) << c.format;
  }
}

TEST(UpdatePackage, RefusesADamagedOrShortArchiveAndOneWithoutTheProgram) {
  brisel::testing::TempDir tmp;
  const std::string archive = make_archive(tmp.path(), "p.tar.gz", "brisel-0.2.9", program_bytes("0.2.9") + std::string(100000, 'z'));
  const std::string whole = read_file(archive);

  write_file(tmp.path() + "/short.tar.gz", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(extract(tmp.path() + "/short.tar.gz", tmp.path()).error().message, "the update package is cut short");

  std::string damaged = whole;
  // Flips four bits of one byte. Where the damage is noticed depends on what that byte encodes, so
  // no particular message is expected.
  damaged[damaged.size() / 2] ^= 0x55;
  write_file(tmp.path() + "/damaged.tar.gz", damaged);
  EXPECT_FALSE(extract(tmp.path() + "/damaged.tar.gz", tmp.path()));

  write_file(tmp.path() + "/plain.tar.gz", "not gzip at all");
  EXPECT_FALSE(extract(tmp.path() + "/plain.tar.gz", tmp.path()));

  // The program without the top folder around it, or a link named like it, is not taken.
  write_file(tmp.path() + "/flat/bin/brisel", program_bytes("0.2.9"), true);
  ProcessSpec flat;
  flat.argv = {"tar", "-czf", tmp.path() + "/flat.tar.gz", "-C", tmp.path() + "/flat", "bin"};
  ASSERT_EQ(run_process(flat)->exit_code, 0);
  // The entry "bin/brisel" loses "bin" as its top folder and is compared as "brisel".
  EXPECT_EQ(extract(tmp.path() + "/flat.tar.gz", tmp.path()).error().message, "the update package holds no bin/brisel");
  std::filesystem::create_directories(tmp.path() + "/linked/top/bin");
  std::filesystem::create_symlink("/usr/bin/git", tmp.path() + "/linked/top/bin/brisel");
  ProcessSpec linked;
  linked.argv = {"tar", "-czf", tmp.path() + "/linked.tar.gz", "-C", tmp.path() + "/linked", "top"};
  ASSERT_EQ(run_process(linked)->exit_code, 0);
  // Here the path does match, and the entry is passed over for its type alone.
  EXPECT_EQ(extract(tmp.path() + "/linked.tar.gz", tmp.path()).error().message, "the update package holds no bin/brisel");
}

}  // namespace
}  // namespace brisel::updates
