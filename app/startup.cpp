#include "app/startup.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "app/app_context.h"
#include "core/base/text.h"

namespace brisel {
namespace {

// Links followed; any error counts as not a directory.
bool is_directory(const std::string& arg) {
  struct stat st {};
  return ::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> canonical(const std::string& arg) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(arg.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return utf8_lossy(resolved.get());
}

}  // namespace

std::vector<std::string> startup_paths_in(const std::vector<std::string>& process_args) {
  std::vector<std::string> paths;
  for (size_t i = 1; i < process_args.size(); ++i) {
    const std::string& arg = process_args[i];
    if (!is_directory(arg)) break;
    auto path = canonical(arg);
    if (!path) break;
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<std::string> startup_view_in(const std::vector<std::string>& process_args) {
  for (size_t i = 1; i < process_args.size(); ++i) {
    const std::string& arg = process_args[i];
    if (is_directory(arg)) continue;
    std::string_view rest = arg;
    while (rest.starts_with("--")) rest.remove_prefix(2);
    if (rest == "history" || rest == "changes" || rest == "pulls" || rest.starts_with("pulls:")) {
      return utf8_lossy(rest);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> startup_paths(const AppContext& app) { return startup_paths_in(app.process_args); }

std::optional<std::string> startup_view(const AppContext& app) { return startup_view_in(app.process_args); }

std::string install_kind() { return "managed"; }

}  // namespace brisel
