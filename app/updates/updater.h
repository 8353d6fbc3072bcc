// The update service's two steps, without any window: asking the endpoint whether a newer release
// exists, and putting a release in the running program's place. The desktop shell runs them on
// worker threads and hands the answers to the page.
#pragma once

#include <optional>
#include <string>

#include "app/updates/release.h"
#include "core/base/result.h"

namespace brisel::updates {

struct UpdaterSettings {
  std::string endpoint;         // the release document's HTTPS address
  std::string public_key;       // base64 of a minisign public-key file; empty: no update is installed
  std::string current_version;  // the running program's
  std::string program;          // the running program's file
};

// The release the endpoint offers when it is newer than the running program.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings);

// Downloads the release's package beside the program, checks its signature and its trusted comment
// (the package's file name and the release's version), takes the program out of it and puts it in
// the running program's place. Any failure leaves the program as it was and removes what was
// written.
Result<void> download_and_install(const UpdaterSettings& settings, const Release& release);

}  // namespace brisel::updates
