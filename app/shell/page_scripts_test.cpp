#include "app/shell/page_scripts.h"

#include <gtest/gtest.h>

namespace brisel::shell {
namespace {

// The web view matches a script's address pattern against the host alone, so a pattern that names
// a port matches no document at all: the page of the development server would get no bridge.
TEST(PageScripts, PatternNamesTheOriginsHostWithoutItsPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"brisel://app", "brisel://app/*"},
      {"http://localhost:5174", "http://localhost/*"},
      {"http://127.0.0.1:5174", "http://127.0.0.1/*"},
      {"http://[::1]:5174", "http://[::1]/*"},
  };
  for (const auto& [origin, pattern] : cases) EXPECT_EQ(page_script_pattern(origin), pattern) << origin;
}

}  // namespace
}  // namespace brisel::shell
