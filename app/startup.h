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

// Whether the program at `program` may be replaced by the update service: "replaceable" when the
// file and its folder are writable by this user and no package of the system's package manager owns
// the file; "managed" otherwise. Overwriting a file that dpkg owns would leave its database naming a
// file that is no longer what it installed, so such a copy is updated by the package manager.
std::string install_kind_of(const std::string& program);

// The command: the same, for the running program.
std::string install_kind();

}  // namespace brisel
