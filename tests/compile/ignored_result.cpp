// Built by the CompileCheck tests: with BRISEL_USE_RESULT the failure is looked at and the source
// compiles; without it the Result is ignored, and the build must fail.
#include "core/base/result.h"

namespace {

brisel::Result<void> may_fail() { return brisel::fail("no"); }

}  // namespace

int main() {
#ifdef BRISEL_USE_RESULT
  return may_fail() ? 0 : 1;
#else
  may_fail();
  return 0;
#endif
}
