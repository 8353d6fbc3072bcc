// How the program was started: the repositories named on the command line and the view it asks
// for, and how the program was installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brisel {

class AppContext;

// The leading arguments (after the program path) that name directories, as absolute paths with
// every link resolved; the first argument that is not a directory ends the list.
std::vector<std::string> startup_paths_in(const std::vector<std::string>& process_args);

// The view asked for by the first argument that is not a directory, with every leading "--"
// removed: "history", "changes", "pulls" or anything beginning "pulls:"; otherwise none.
std::optional<std::string> startup_view_in(const std::vector<std::string>& process_args);

// The commands: the same, for the arguments this process was started with.
std::vector<std::string> startup_paths(const AppContext& app);
std::optional<std::string> startup_view(const AppContext& app);

// Whether this installation may replace itself through the update service. A Linux build is
// installed by the system's package manager, so it answers "managed".
std::string install_kind();

}  // namespace brisel
