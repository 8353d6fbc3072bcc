// A fixture for the forge tests: a fixture repository, a HOME whose global configuration keeps
// credentials in a store file inside it, and a fake forge with the test token.
#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/fake_forge.h"
#include "tests/support/fixture.h"

namespace brisel::testing {

inline constexpr const char* kTestToken = "tok-Zq81-not-for-any-output";

class ForgeFixture : public GitFixture {
 protected:
  ForgeFixture() {
    std::filesystem::create_directories(root() + "/forge");
    forge_ = std::make_unique<FakeForge>(root() + "/forge", kTestToken);
    git({"config", "--global", "credential.helper", "store --file=" + home() + "/credentials"}, root());
  }

  FakeForge& forge() { return *forge_; }

  // Stores a credential for the host through git itself.
  void store(const std::string& host, const std::string& user, const std::string& password) {
    auto out = git_result({"credential", "approve"}, root(),
                          "protocol=https\nhost=" + host + "\nusername=" + user + "\npassword=" + password + "\n\n");
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

  // What `git credential fill` gives back for the host (empty when nothing is stored).
  std::string filled(const std::string& host) {
    auto out = git_result({"-c", "credential.interactive=never", "credential", "fill"}, root(),
                          "protocol=https\nhost=" + host + "\n\n");
    return out.exit_code == 0 ? out.out : std::string();
  }

  // A call whose answer or error must never carry the test token.
  CallResult forge_call(const std::string& command, const nlohmann::json& args) {
    CallResult r = call(command, args);
    EXPECT_EQ(r.text.find(kTestToken), std::string::npos) << command;
    return r;
  }

 private:
  std::unique_ptr<FakeForge> forge_;
};

}  // namespace brisel::testing
