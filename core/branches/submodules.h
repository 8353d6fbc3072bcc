// Submodules: the commit each one should be at (the superproject's index) beside the commit it is
// at (its own HEAD), and bringing one to its recorded commit, cloning or fetching it when needed.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct SubmoduleDto {
  std::string name;
  std::string path;
  std::optional<std::string> url;
  std::optional<std::string> recorded;
  std::optional<std::string> checked_out;
  bool initialised = false;
  bool modified = false;
};

template <>
struct Record<SubmoduleDto> {
  static constexpr std::string_view name = "SubmoduleDto";
  static constexpr auto fields = std::tuple{
      field("name", &SubmoduleDto::name),
      field("path", &SubmoduleDto::path),
      field("url", &SubmoduleDto::url),
      field("recorded", &SubmoduleDto::recorded),
      field("checkedOut", &SubmoduleDto::checked_out),
      field("initialised", &SubmoduleDto::initialised),
      field("modified", &SubmoduleDto::modified)};
};

// Every submodule, sorted by path.
Result<std::vector<SubmoduleDto>> submodules(git_repository& repo);

// Initialises the submodule when needed and checks its recorded commit out. A clone or fetch from
// a local path or file:// URL is made only when protocol.file.allow is "always", as git's own
// submodule commands require.
Result<void> update_submodule(git_repository& repo, std::string_view name);

}  // namespace brisel
