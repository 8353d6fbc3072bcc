#include "core/git.h"

#include <mutex>

namespace brisel {

void ensure_git_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Reading an object re-hashes it by default, which doubles the cost of every history walk.
    // git itself does not do this on reads (zlib's checksum still catches damaged data), so
    // neither do we.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

std::string git_error_text(int code) {
  const git_error* last = git_error_last();
  if (last != nullptr && last->message != nullptr && last->message[0] != '\0') {
    return last->message;
  }
  (void)code;
  return "unknown error";
}

Error git_failure(int code) { return Error{git_error_text(code)}; }

Result<void> git_check(int code) {
  if (code < 0) return std::unexpected(git_failure(code));
  return {};
}

std::string oid_hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return std::string(text, GIT_OID_HEXSZ);
}

std::string oid_short(const git_oid& id) { return oid_hex(id).substr(0, 7); }

}  // namespace brisel
