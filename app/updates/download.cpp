/*
 * Fetches a URL over HTTPS into a string or an open file descriptor. Both public functions fill a
 * Sink and pass it to download, which calls get_once for each hop and decides itself whether to
 * follow a redirect. During a transfer libcurl hands body pieces to collect, which enforces the
 * cap and records why it stopped; get_once turns those flags into messages. The Sink is shared by
 * the hops, so it has to be emptied between them.
 */
#include "app/updates/download.h"

#include <unistd.h>

#include <memory>

#include "core/base/curl_library.h"
#include "core/base/file_io.h"

namespace brisel::updates {
namespace {

// Counts redirects, not requests: with 3, up to four requests are made.
constexpr int kMaxSameHostHops = 3;
constexpr long kConnectSeconds = 10;
// A transfer slower than 1 KiB/s for a minute has stalled.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 60;

// The destination is text when it is set, otherwise fd. The flags keep the reason for an abort,
// since libcurl reports only a general write error.
struct Sink {
  std::string* text = nullptr;  // or
  int fd = -1;
  size_t cap = 0;
  size_t written = 0;
  bool over_cap = false;
  bool write_failed = false;
  int write_errno = 0;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->written + n > sink->cap) {
    sink->over_cap = true;
    return 0;  // ends the transfer
  }
  if (sink->text != nullptr) {
    sink->text->append(data, n);
  } else if (!write_all(sink->fd, std::string_view(data, n))) {
    sink->write_failed = true;
    // Saved at once, because later calls may change errno before get_once reads it.
    sink->write_errno = errno;
    return 0;
  }
  sink->written += n;
  return n;
}

struct Hop {
  long status = 0;
  std::string location;
};

// Relies on download having found curl_library() non-null. A fresh handle is made per hop, so
// total_seconds counts anew for each.
Result<Hop> get_once(const std::string& url, Sink& sink, DownloadLimits limits) {
  const CurlLibrary& c = *curl_library();
  std::unique_ptr<CURL, CurlDeleter> handle(c.easy_init());
  if (!handle) return fail(url + ": the HTTP client could not be created");
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, CurlSlistDeleter> headers(c.slist_append(nullptr, "User-Agent: brisel"));
  char error[CURL_ERROR_SIZE] = {0};
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Redirects come back as answers, so that download can compare hosts before a request goes to
  // the new address.
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  c.easy_setopt(h, CURLOPT_TIMEOUT, limits.total_seconds);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Refuses early when the server announces a larger length; collect still counts the bytes for
  // answers that announce none.
  c.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (brisel_forge_http_test_setup != nullptr) brisel_forge_http_test_setup(h);

  const CURLcode rc = c.easy_perform(h);
  // The flags are read before rc, because a stopped collect also makes easy_perform fail, and that
  // text would hide the cause.
  if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) return fail(url + ": the answer is larger than allowed");
  if (sink.write_failed) return fail("could not write the download: " + errno_text(sink.write_errno));
  if (rc != CURLE_OK) {
    std::string description = url + ": " + c.easy_strerror(rc);
    if (error[0] != '\0') description.append(" (").append(error).append(")");
    return fail(std::move(description));
  }
  Hop hop;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.status >= 300 && hop.status < 400) {
    char* location = nullptr;
    // libcurl gives the absolute target even for a relative Location header. The string belongs to
    // the handle, so it is copied.
    if (c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) hop.location = location;
  }
  return hop;
}

Result<void> download(const std::string& first_url, Sink& sink, DownloadLimits limits) {
  if (curl_library() == nullptr) return fail(first_url + ": the HTTP client (libcurl) could not be loaded");
  sink.cap = limits.max_bytes;
  const auto [scheme, host] = scheme_and_host(first_url);
  if (scheme != "https" || host.empty()) return fail(first_url + ": not an HTTPS address");
  std::string url = first_url;
  for (int hop = 0;; ++hop) {
    const Hop answer = BRISEL_TRY(get_once(url, sink, limits));
    if (answer.status == 200) return {};
    if (answer.location.empty()) return fail(url + ": the server answered " + std::to_string(answer.status));
    if (hop == kMaxSameHostHops) return fail(url + ": too many redirects");
    const auto [next_scheme, next_host] = scheme_and_host(answer.location);
    if (next_scheme != "https" || !same_host(next_host, host)) {
      return fail(url + ": refused a redirect to another address");
    }
    // A redirect's own body (if any) is not part of the answer.
    if (sink.text != nullptr) sink.text->clear();
    // Truncating does not move the file offset; without the seek the next body would start after a
    // gap of zero bytes.
    if (sink.fd >= 0 && (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) != 0)) {
      return fail("could not write the download: " + errno_text(errno));
    }
    sink.written = 0;
    url = answer.location;
  }
}

}  // namespace

Result<std::string> download_text(const std::string& url, DownloadLimits limits) {
  std::string text;
  Sink sink;
  sink.text = &text;
  BRISEL_TRY(download(url, sink, limits));
  return text;
}

Result<void> download_to_file(const std::string& url, int fd, DownloadLimits limits) {
  Sink sink;
  sink.fd = fd;
  return download(url, sink, limits);
}

}  // namespace brisel::updates
