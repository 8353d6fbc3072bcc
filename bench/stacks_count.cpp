// Reads the stacks of one repository once and prints how many change diffs that took: the figure
// that must grow with the branches' own commits, not with the trunk's length.
//   stacks-count REPOSITORY
#include <cstdio>

#include "core/repo/repo.h"
#include "core/stacks/patch_id.h"
#include "core/stacks/stacks.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto repo = brisel::open_repo(argv[1]);
  if (!repo) return 1;
  auto stacks = brisel::read_stacks(**repo, std::nullopt);
  if (!stacks) {
    std::fprintf(stderr, "%s\n", brisel::stacks_error_message(stacks.error()).c_str());
    return 1;
  }
  std::printf("%zu\n", brisel::change_diffs_made());
  return 0;
}
