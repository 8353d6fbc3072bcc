// Putting a new program in the place of the running one. Everything is written beside it, in its
// own folder, under names that begin with a dot and the program's name; the program's own name
// changes in one rename, so at every moment the name holds either the whole old program or the
// whole new one. The old program stays beside it as ".NAME.previous" until the new one has started.
#pragma once

#include <string>

#include "core/base/file_io.h"
#include "core/base/result.h"

namespace brisel::updates {

// The running program's file, links resolved; empty when it cannot be told.
std::string running_program();

// ".NAME.previous" beside `program`.
std::string previous_copy_of(const std::string& program);

struct StagedFile {
  std::string path;
  FileDescriptor fd;
};

// A new empty file beside `program` (".NAME.update-XXXXXX"), for a download or the new program.
Result<StagedFile> stage_beside(const std::string& program);

// Makes the staged program `staged` the program at `program`: keeps the old one as its previous
// copy, then renames the new one over it. On a failure the program is left as it was and the staged
// file is removed.
Result<void> install_program(const std::string& program, const std::string& staged);

// Puts the previous copy back in the program's place (the new one could not be started).
Result<void> restore_previous(const std::string& program);

// Once the program has started: removes its previous copy and what an interrupted update left.
void forget_previous(const std::string& program);

}  // namespace brisel::updates
