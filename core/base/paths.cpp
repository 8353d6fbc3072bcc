#include "core/base/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace brisel {
namespace {

bool is_git_dir_name(std::string_view component) {
  if (component.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = component[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ".git"[i]) return false;
  }
  return true;
}

}  // namespace

std::string without_dot_slash(std::string_view file);

Result<void> check_repo_path(std::string_view file) {
  if (file.empty()) return fail("no file was given — name a file inside the work tree");
  if (file.find('\0') != std::string_view::npos) return fail(std::string(kNulByteText));
  return check_inside_work_tree(file);
}

// "./f" and "f/" name f, as git reads them: without this a command would look for the literal
// name, find nothing and report success for a change it never made.
std::string without_dot_slash(std::string_view file) {
  while (file.starts_with("./")) file.remove_prefix(2);
  while (file.size() > 1 && file.ends_with('/')) file.remove_suffix(1);
  return std::string(file);
}

Result<std::string> repo_path(std::string_view file) {
  BRISEL_TRY(check_repo_path(file));
  std::string path = without_dot_slash(file);
  BRISEL_TRY(check_repo_path(path));
  return path;
}

// On this system a backslash is a byte of a name ("a\\b" is a file of its own), never a separator:
// reading it as a slash would select another file.
Result<std::string> file_argument(std::string_view file) {
  if (file.find('\0') != std::string_view::npos) return fail(std::string(kNulByteText));
  std::string path = without_dot_slash(file);
  BRISEL_TRY(check_inside_work_tree(path));
  return path;
}

Result<void> check_inside_work_tree(std::string_view file) {
  const std::string shown(file);
  if (!file.empty() && file.front() == '/') {
    return fail(shown + " is an absolute path — name the file relative to the top of the work tree");
  }
  for (size_t start = 0; start <= file.size();) {
    size_t end = file.find('/', start);
    if (end == std::string_view::npos) end = file.size();
    std::string_view component = file.substr(start, end - start);
    if (component == "..") return fail(shown + " leads out of the work tree — name a file inside it");
    if (is_git_dir_name(component)) {
      return fail(shown + " lies in the git directory — only work-tree files can be changed here");
    }
    start = end + 1;
  }
  return {};
}

bool beyond_symlink(std::string_view workdir, std::string_view file) {
  std::string prefix(workdir);
  for (size_t slash = file.find('/'); slash != std::string_view::npos; slash = file.find('/', slash + 1)) {
    prefix.resize(workdir.size());
    prefix.append(file.substr(0, slash));
    struct stat st;
    if (::lstat(prefix.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

PathState path_state(const std::string& full) {
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {PathKind::missing, errno};
  }
  if (S_ISREG(st.st_mode)) return {PathKind::file};
  if (S_ISLNK(st.st_mode)) return {PathKind::link};
  if (S_ISDIR(st.st_mode)) return {PathKind::folder};
  return {PathKind::other};
}

PathState work_tree_state(std::string_view workdir, std::string_view file) {
  if (beyond_symlink(workdir, file)) return {};
  return path_state(std::string(workdir) + std::string(file));
}

}  // namespace brisel
