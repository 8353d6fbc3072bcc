// The program's version, compiled into each program on its own so that the tests can build a twin
// of the same program that calls itself the next release.
#include "app/shell/context.h"

#ifndef BRISEL_VERSION
#error "BRISEL_VERSION names the program's version"
#endif

namespace brisel::shell {

std::string_view program_version() { return BRISEL_VERSION; }

}  // namespace brisel::shell
