// The release document the update endpoint answers: {"version", "notes", "pub_date", "platforms":
// {"linux-x86_64": {"url", "signature"}, …}}. Only this platform's entry is read, and only a
// release newer than the running program is offered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel::updates {

struct Release {
  std::string version;
  std::string notes;     // empty when the document has none
  std::string pub_date;  // as the document writes it; empty when it has none
  std::string url;        // this platform's package, over HTTPS
  std::string signature;  // the base64 text of its minisign signature file
  std::string file_name;  // the last part of the package's address, which the signature must name
};

// This build's key in the document's "platforms" ("linux-x86_64", "linux-aarch64").
std::string_view this_platform();

// The newer release the document offers for `platform`, or none when its version is not newer than
// `current`. Fails when the document cannot be read or names no usable package for the platform.
Result<std::optional<Release>> newer_release(std::string_view document, std::string_view platform,
                                             std::string_view current);

// A newer release as the update service tells the page of it; the page names it back by its id
// only, so the package's address and signature never leave the shell.
struct ShellUpdate {
  int64_t id = 0;
  std::string version;
  std::string current_version;
  std::string body;
  std::string date;
};

}  // namespace brisel::updates

namespace brisel {

template <>
struct Record<updates::ShellUpdate> {
  static constexpr std::string_view name = "ShellUpdate";
  static constexpr auto fields = std::tuple{
      field("id", &updates::ShellUpdate::id), field("version", &updates::ShellUpdate::version),
      field("currentVersion", &updates::ShellUpdate::current_version), field("body", &updates::ShellUpdate::body),
      field("date", &updates::ShellUpdate::date)};
};

}  // namespace brisel
