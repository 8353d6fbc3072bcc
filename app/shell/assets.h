// The page compiled into the program: every file of the page's build output, Brotli-compressed,
// in a table generated at build time (brisel-embed), and the lookup that serves a request of the
// web view from it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisel::shell {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html", "/assets/index-....js"
  std::span<const unsigned char> brotli;  // the file's bytes, compressed
  size_t size;                            // the file's size
};

// The generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string body;
  std::string_view content_type;
};

// The file for the path of a request ("/favicon.svg?v=1": the query and any fragment take no part
// in the lookup), decompressed; none for a path that is not in the table.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// The content type for a file name, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace brisel::shell
