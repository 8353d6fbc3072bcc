// The update package is the standalone archive (a gzip-compressed tar file holding one top folder);
// the update takes the program out of it. The reader is our own and small on purpose: it accepts
// only what our archives hold, takes nothing but the one regular file it was asked for, and never
// writes a path the archive names.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel::updates {

// Copies the regular file `member` (a path inside the archive's top folder, "bin/brisel") of the
// archive at `archive_path` to `out_fd`. Fails when the archive is damaged or cut short, or holds no
// such file.
Result<void> extract_member(const std::string& archive_path, std::string_view member, int out_fd);

}  // namespace brisel::updates
