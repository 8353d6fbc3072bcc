/*
 * Answers page requests from the table of embedded files: the path is cut out of the request,
 * looked up by binary search and unpacked into a fresh buffer, with a content type taken from the
 * extension.
 */
#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace brisel::shell {

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
  };
  for (const Type& t : kTypes) {
    if (path.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  auto table = embedded_assets();
  // Needs the table sorted by path in the same byte order; the search answers the first path not
  // below `path`, hence the equality check.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return std::nullopt;

  ServedAsset served{std::string(it->size, '\0'), content_type_for(path)};
  size_t size = it->size;
  auto rc = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &size,
                                    reinterpret_cast<uint8_t*>(served.body.data()));
  // `size` goes in as the buffer's capacity and comes out as the bytes written, so a shorter
  // result is refused too.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != it->size) return std::nullopt;
  return served;
}

}  // namespace brisel::shell
