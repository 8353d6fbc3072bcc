#include "core/base/git.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace {

// libgit2 as Debian builds it (on mbed TLS) parses the system's whole list of certificate
// authorities inside git_libgit2_init: about 7 ms of every process, where most commands never
// open a connection. While the library starts, the one look-up it makes by path is answered "not
// there" and the path kept; load_tls_certificates hands it over before the first connection.
// Only the thread that runs the start-up is affected, and only for that span.
thread_local bool t_starting_libgit2 = false;
std::string g_certificate_location;

}  // namespace

// Stands in for the C library's stat in the whole program (the libraries' calls resolve to it), as
// the same call by another name everywhere but in the span above.
extern "C" int stat(const char* __restrict path, struct stat* __restrict out) noexcept {
  if (t_starting_libgit2) {
    if (g_certificate_location.empty()) g_certificate_location = path;
    errno = ENOENT;
    return -1;
  }
  return ::fstatat(AT_FDCWD, path, out, 0);
}

// libgit2 starts libssh2 inside git_libgit2_init, and libssh2 starts OpenSSL's error tables and
// engines with it: a few milliseconds and some hundred kilobytes of every process, where most
// commands never open an SSH connection. libssh2 starts itself when its first session is made if
// nobody has started it, so the call libgit2's start-up makes is answered at once; any other call
// (libssh2's own, on that first session) goes through to libssh2.
extern "C" int libssh2_init(int flags) {
  if (t_starting_libgit2) return 0;
  using Init = int (*)(int);
  static const Init real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "libssh2_init"));
  return real != nullptr ? real(flags) : -1;
}

namespace brisel {

void ensure_git_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    t_starting_libgit2 = true;
    git_libgit2_init();
    t_starting_libgit2 = false;
    // Reading an object re-hashes it by default, which doubles the cost of every history walk.
    // git itself does not do this on reads (zlib's checksum still catches damaged data), so
    // neither do we.
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

void load_tls_certificates() {
  ensure_git_init();
  static std::once_flag once;
  std::call_once(once, [] {
    struct stat facts {};
    if (g_certificate_location.empty() || ::stat(g_certificate_location.c_str(), &facts) != 0) return;
    // As libgit2 itself would have: a file of certificates, else a folder of them.
    const char* file = S_ISREG(facts.st_mode) ? g_certificate_location.c_str() : nullptr;
    const char* folder = S_ISDIR(facts.st_mode) ? g_certificate_location.c_str() : nullptr;
    if (file != nullptr || folder != nullptr) (void)git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file, folder);
  });
}

const std::string& deferred_certificate_location() { return g_certificate_location; }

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
