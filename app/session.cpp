#include "app/session.h"

#include "app/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/base/file_io.h"

namespace brisel {
namespace {

// Nesting of this many levels (the top-level object being the first) makes a file malformed.
constexpr int kMaxDepth = 128;

// The page keeps a few kilobytes here; a file this large is no session of ours, and reading it
// whole would only grow the program's memory.
constexpr size_t kMaxSessionBytes = size_t{16} * 1024 * 1024;

// The file's bytes when it is a regular file of at most kMaxSessionBytes; none otherwise. Opened
// without blocking, so that a pipe put in its place (or a link to one) cannot hold the call, and
// read to the cap only, so that a link to a device that never ends cannot grow it without bound.
std::optional<std::string> read_session_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kMaxSessionBytes) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // A file that grows while it is read is held to the cap as well.
    if (bytes.size() > kMaxSessionBytes) return std::nullopt;
  }
  return bytes;
}

// Creates `dir` and its missing parents; the last component gets mode 0700.
bool make_dirs(const std::string& dir, int& err) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    mode_t mode = pos == dir.size() ? 0700 : 0755;
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      err = errno;
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

Result<std::string> app_data_dir() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return fail("no data directory: neither XDG_CONFIG_HOME nor HOME is set");
    base = std::string(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string dir = base + "/" + std::string(kAppIdentifier);
  int err = 0;
  if (!make_dirs(dir, err)) return fail("could not make " + dir + ": " + errno_text(err));
  return dir;
}

Result<std::string> session_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir + "/session.json";
}

nlohmann::json parse_session_text(std::string_view text) {
  // The JSON library would skip a byte-order mark; a file that starts with one is malformed here.
  if (text.starts_with("\xEF\xBB\xBF")) return nlohmann::json::object();
  if (json_depth(text) >= kMaxDepth) return nlohmann::json::object();
  // The JSON library stops reading at a NUL byte, so whatever follows it would go unseen.
  if (text.find('\0') != std::string_view::npos) return nlohmann::json::object();
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return nlohmann::json::object();
  return value;
}

Result<nlohmann::json> read_session() {
  auto path = session_path();
  if (!path) return std::unexpected(path.error());
  std::optional<std::string> text = read_session_file(*path);
  if (!text) return nlohmann::json::object();
  return parse_session_text(*text);
}

std::string session_text(const nlohmann::json& state) {
  // nlohmann's objects are ordered maps, so keys come out sorted by their bytes at every level.
  return state.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

Result<void> write_session(const nlohmann::json& state) {
  auto path = session_path();
  if (!path) return std::unexpected(path.error());
  const std::string text = session_text(state);
  // Nothing is stored that read_session would not give back: the session kept before stays.
  if (json_depth(text) >= kMaxDepth) {
    return fail("the session state is nested too deeply: at most " + std::to_string(kMaxDepth - 1) + " levels can be kept");
  }
  if (text.size() > kMaxSessionBytes) {
    return fail("the session state is too large: at most " + std::to_string(kMaxSessionBytes / (1024 * 1024)) +
                " MiB can be kept");
  }
  if (parse_session_text(text) != state) return fail("the session state would not read back as it was written");

  // A unique temporary name per write, so two running instances never write into one file.
  std::string tmp = *path + ".tmp.XXXXXX";
  FileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return fail("could not write " + tmp + ": " + errno_text(errno));
  bool ok = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  int err = errno;
  if (!fd.close() && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail("could not write " + tmp + ": " + errno_text(err));
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return fail("could not replace " + *path + ": " + errno_text(err));
  }
  return {};
}

}  // namespace brisel
