// The scope under which facts about one repository's objects are kept between calls (see
// core/base/known_facts.h).
#pragma once

#include <git2.h>

#include <string>

namespace brisel {

// The repository's common folder, and the digest of its shallow file's content when it has one:
// a deepened or unshallowed clone reads more history under the same ids, so what was worked out
// from the shorter history is not asked for again.
std::string fact_scope(git_repository& repo);

}  // namespace brisel
