// HTTPS GETs for the update check: the release document into memory, the package into a file. The
// certificate and host name are checked against the system's store; a redirect is followed only to
// the same host over HTTPS (never to another); every transfer has a time limit and a size cap.
#pragma once

#include <string>

#include "core/base/result.h"

namespace brisel::updates {

struct DownloadLimits {
  size_t max_bytes = 0;
  long total_seconds = 0;
};

// The release document: small, and quick or not at all.
inline constexpr DownloadLimits kDocumentLimits{size_t{1} << 20, 30};
// A package: the program with its page compiled in runs to tens of megabytes; half an hour allows
// a slow line, and a stalled one ends sooner (see download.cpp).
inline constexpr DownloadLimits kPackageLimits{size_t{512} << 20, 30 * 60};

Result<std::string> download_text(const std::string& url, DownloadLimits limits);

// Writes the body to `fd`, a new empty file.
Result<void> download_to_file(const std::string& url, int fd, DownloadLimits limits);

}  // namespace brisel::updates
