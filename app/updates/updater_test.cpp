// The update service's two steps against a release document and packages served over HTTPS on
// 127.0.0.1 by the fake forge (updates.forge.test, with the test run's certificate authority),
// signed with the test key.
#include "app/updates/updater.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/updates/install.h"
#include "app/updates/update_test_files.h"
#include "tests/support/fake_forge.h"
#include "tests/support/fixture.h"
#include "tests/support/update_signing.h"

namespace brisel::updates {
namespace {

using namespace testing;

// The routes and the addresses must agree on this host, and the package's name must equal the last
// part of its address, since that is what the trusted comment is compared with.
constexpr const char* kHost = "updates.forge.test";
constexpr const char* kEndpoint = "https://updates.forge.test/brisel/latest/manifest.json";
constexpr const char* kPackageName = "brisel-0.2.9-linux-x86_64.tar.gz";

// The leading colons are needed: inside this namespace, plain "testing" finds the update tests'
// own helpers before GoogleTest.
class Updater : public ::testing::Test {
 protected:
  // The program sits in "app", while the forge's files and the archive have folders of their own.
  // Whatever dot file appears in "app" therefore comes from an update.
  Updater() : forge_(dir("forge"), "unused-token") {
    write_file(program(), program_bytes("0.2.8"), true);
    archive_ = make_archive(dir("work"), kPackageName, "brisel-0.2.9-linux-x86_64", program_bytes("0.2.9"));
    settings_ = {kEndpoint, brisel::testing::update_test_public_key(), "0.2.8", program()};
  }

  std::string dir(const std::string& name) {
    std::filesystem::create_directories(tmp_.path() + "/" + name);
    return tmp_.path() + "/" + name;
  }
  std::string program() const { return tmp_.path() + "/app/brisel"; }
  std::string package_url() const { return std::string("https://") + kHost + "/brisel/0.2.9/" + kPackageName; }

  // Publishes `version` with the package at `package_url()` and `signature`.
  void publish(const std::string& version, const std::string& signature) {
    forge_.route(kHost, "/brisel/latest/manifest.json", 200,
                 {{"version", version},
                  {"notes", "Faster restacks."},
                  {"pub_date", "2024-05-01T10:00:00Z"},
                  {"platforms", {{"linux-x86_64", {{"url", package_url()}, {"signature", signature}}}}}});
  }

  // Signs the real archive under the right file name and version, the one combination that
  // download_and_install accepts for release 0.2.9.
  std::string good_signature() const {
    return brisel::testing::update_test_signature(archive_, brisel::testing::update_trusted_comment(kPackageName, "0.2.9"));
  }

  // Having no release becomes a failure of its own, so a test cannot take it for an installation.
  Result<void> check_and_install() {
    auto release = BRISEL_TRY(check_for_update(settings_));
    if (!release) return fail("no release offered");
    return download_and_install(settings_, *release);
  }

  // Checks the three promises of a failed update: it reports the failure, the program's bytes are
  // the old ones, and no staged file is left beside it. The function returns void because
  // ASSERT_FALSE needs that.
  void expect_untouched(const Result<void>& outcome, const std::string& why) {
    ASSERT_FALSE(outcome) << why;
    EXPECT_EQ(read_file(program()), program_bytes("0.2.8")) << why;
    EXPECT_TRUE(dot_files(tmp_.path() + "/app").empty()) << why;
  }

  // Declared before forge_, whose initializer already calls dir(). It is also destroyed after
  // forge_, so the folder outlives the forge.
  brisel::testing::TempDir tmp_;
  brisel::testing::FakeForge forge_;
  std::string archive_;
  UpdaterSettings settings_;
};

TEST_F(Updater, ChecksOffersOnlyANewerReleaseAndInstallsIt) {
  // Equal to the running version, so the check ends before the package or its signature matters.
  publish("0.2.8", good_signature());
  auto same = check_for_update(settings_);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_FALSE(same->has_value());

  forge_.clear_routes();
  publish("0.2.9", good_signature());
  // The package is reached through a redirect on the same host.
  forge_.route(kHost, "/brisel/0.2.9/" + std::string(kPackageName), 302, nullptr,
               {{"Location", std::string("https://") + kHost + "/files/" + kPackageName}});
  // The file is served only at the redirect's target, so the installation succeeds only if the
  // redirect is followed.
  forge_.route_file(kHost, "/files/" + std::string(kPackageName), archive_);
  auto release = check_for_update(settings_);
  ASSERT_TRUE(release) << release.error().message;
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->version, "0.2.9");
  EXPECT_EQ((*release)->notes, "Faster restacks.");

  auto installed = download_and_install(settings_, **release);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(program()), program_bytes("0.2.9"));
  // Only the old program stays beside it, until the new one has started.
  EXPECT_EQ(dot_files(tmp_.path() + "/app"), (std::vector<std::string>{".brisel.previous"}));
  EXPECT_EQ(read_file(previous_copy_of(program())), program_bytes("0.2.8"));
}

TEST_F(Updater, AnyFailureLeavesTheInstalledProgramAsItWas) {
  const std::string package_path = "/brisel/0.2.9/" + std::string(kPackageName);
  const std::string whole = read_file(archive_);
  const std::string short_file = dir("work") + "/short.tar.gz";
  write_file(short_file, whole.substr(0, whole.size() - 100));
  const std::string other_file = dir("work") + "/other.tar.gz";
  // One byte longer than the archive. Signed with the right name and version, it gives a signature
  // in which only the file's content is wrong.
  write_file(other_file, whole + "x");
  auto signed_with = [&](const std::string& file, const std::string& name, const std::string& version) {
    return brisel::testing::update_test_signature(file, brisel::testing::update_trusted_comment(name, version));
  };

  struct Case {
    std::string why;
    std::string signature;
    std::function<void()> serve;
  };
  // Each case spoils one thing and leaves the rest good. In the second and third the signature
  // does fit the archive, so only the version or file name in the trusted comment can cause the
  // refusal.
  const Case cases[] = {
      {"a signature of another file", signed_with(other_file, kPackageName, "0.2.9"),
       [&] { forge_.route_file(kHost, package_path, archive_); }},
      {"an older signed package passed off as this release", signed_with(archive_, kPackageName, "0.2.7"),
       [&] { forge_.route_file(kHost, package_path, archive_); }},
      {"a signature naming another file", signed_with(archive_, "brisel-0.2.9-linux-aarch64.tar.gz", "0.2.9"),
       [&] { forge_.route_file(kHost, package_path, archive_); }},
      {"a download cut short", good_signature(),
       [&] { forge_.route_file(kHost, package_path, archive_, static_cast<long>(whole.size() / 2)); }},
      {"a shorter file served whole", good_signature(), [&] { forge_.route_file(kHost, package_path, short_file); }},
      {"a redirect to another host", good_signature(),
       [&] {
         forge_.route(kHost, package_path, 302, nullptr, {{"Location", "https://other.forge.test/p.tar.gz"}});
         // The other host serves the genuine archive, so the change of host is the only reason
         // left to fail.
         forge_.route_file("other.forge.test", "/p.tar.gz", archive_);
       }},
      {"a package that is not there", good_signature(), [] {}},
      {"a certificate the test authority did not sign", good_signature(),
       [&] {
         forge_.route_file(kHost, package_path, archive_);
         forge_.trust_test_ca(false);
       }},
  };
  // The order matters. Routes and trust are reset first, because a case may have changed them. The
  // document is fetched before serve() runs, because the last case withdraws the trust that this
  // fetch needs. The case of the missing package relies on the cleared routes: its serve() adds
  // nothing.
  for (const Case& c : cases) {
    forge_.clear_routes();
    forge_.trust_test_ca(true);
    publish("0.2.9", c.signature);
    auto release = check_for_update(settings_);
    ASSERT_TRUE(release && release->has_value()) << c.why;
    c.serve();
    expect_untouched(download_and_install(settings_, **release), c.why);
  }
  forge_.trust_test_ca(true);

  // The document itself from a host the test authority did not vouch for is never read.
  forge_.clear_routes();
  // The document is a good one that would be offered, so the missing trust alone makes the check
  // fail.
  publish("0.2.9", good_signature());
  forge_.trust_test_ca(false);
  EXPECT_FALSE(check_for_update(settings_));
  forge_.trust_test_ca(true);

  // A build without the key installs nothing.
  forge_.route_file(kHost, package_path, archive_);
  // Checking for a release does not use the key, so one is still offered; the installation then
  // stops before it stages or downloads anything.
  settings_.public_key.clear();
  expect_untouched(check_and_install(), "no key");
}

// The release and its package are both good here, and only the program's path changes. It is set
// after the check, which does not look at it.
TEST_F(Updater, AManagedCopyIsNeverReplaced) {
  publish("0.2.9", good_signature());
  forge_.route_file(kHost, "/brisel/0.2.9/" + std::string(kPackageName), archive_);
  auto release = check_for_update(settings_);
  ASSERT_TRUE(release && release->has_value());
  settings_.program = "/usr/bin/git";  // a file dpkg owns
  auto refused = download_and_install(settings_, **release);
  ASSERT_FALSE(refused);
  // The exact message shows that the refusal came from the check on the kind of installation, and
  // not from a failed attempt to write into a system folder.
  EXPECT_EQ(refused.error().message, "this copy of Brisel belongs to the system's package manager");
}

}  // namespace
}  // namespace brisel::updates
