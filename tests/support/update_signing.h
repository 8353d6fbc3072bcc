// Signs files as the release process does with minisign, with the test key whose public half the
// test builds carry (app/updates/testdata/test-key.*, made by the real minisign with no password).
// For the update tests only: the shipped program never sees this key.
#pragma once

#include <string>

namespace brisel::testing {

// The test key's public-key file, as base64 (the form of the build setting).
std::string update_test_public_key();

// The base64 text of a minisign signature file for the file at `path` with `trusted_comment`, as a
// release document carries it. `prehashed`: the "ED" form minisign writes by default.
std::string update_test_signature(const std::string& path, const std::string& trusted_comment, bool prehashed = true);

// "timestamp:…\tfile:NAME\tversion:VERSION", the trusted comment the release process writes.
std::string update_trusted_comment(const std::string& file_name, const std::string& version);

}  // namespace brisel::testing
