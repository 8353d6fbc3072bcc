/*
 * Turns the text of a release document into a Release for one platform, or into none when it
 * offers nothing newer. The version is compared first, and only a newer one has its platform entry
 * looked up and checked. Missing or mistyped text fields become empty strings, which the later
 * checks on the address and signature turn into failures.
 */
#include "app/updates/release.h"

#include <nlohmann/json.hpp>

#include "app/updates/version.h"
#include "core/base/curl_library.h"

namespace brisel::updates {
namespace {

std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last segment of the address's path, without query or fragment.
std::string file_name_of(std::string_view url) {
  // The query goes first, since a slash inside it would be taken for the path's last one.
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(url.substr(slash + 1));
}

}  // namespace

std::string_view this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<Release>> newer_release(std::string_view document, std::string_view platform,
                                             std::string_view current) {
  // The last argument turns exceptions off, so bad input comes back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the release document is not JSON");
  const std::string version = text_field(doc, "version");
  const auto offered = parse_version(version);
  if (!offered) return fail("the release document's version is not a version");
  const auto running = parse_version(current);
  if (!running) return fail("this program's version is not a version");
  // Decided before the platforms are looked at, so a document that is not newer is no failure even
  // when it lacks this platform.
  if (compare_versions(*offered, *running) <= 0) return std::optional<Release>();

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("the release document lists no platforms");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return fail("the release has no package for " + std::string(platform));
  }
  Release release;
  // Kept as the document spells it, because download_and_install compares this text with the
  // version in the signature's trusted comment.
  release.version = version;
  release.notes = text_field(doc, "notes");
  release.pub_date = text_field(doc, "pub_date");
  release.url = text_field(*entry, "url");
  release.signature = text_field(*entry, "signature");
  release.file_name = file_name_of(release.url);
  if (scheme_and_host(release.url).first != "https" || release.file_name.empty()) {
    return fail("the release's package is not an HTTPS address of a file");
  }
  if (release.signature.empty()) return fail("the release's package has no signature");
  return std::optional<Release>(std::move(release));
}

}  // namespace brisel::updates
