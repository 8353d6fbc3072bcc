// Reads the status of one work tree twice in one process, as the changes view does when it
// refreshes, and prints how long each read took (repository opened, status read, answer written
// as JSON) in milliseconds: "first second bytes".
//   working-tree-twice REPOSITORY
// With --compare it prints instead whether the answer equals that of one libgit2 read of the
// whole tree ("same" or "differ", and exits 1 when they differ).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/base/json_writer.h"
#include "core/changes/status.h"
#include "core/repo/repo.h"

namespace {

double read_once(const char* path, size_t& bytes) {
  const auto start = std::chrono::steady_clock::now();
  auto repo = brisel::open_repo(path);
  if (!repo) return -1;
  auto status = brisel::working_tree(**repo);
  if (!status) return -1;
  bytes = brisel::to_json_text(*status).size();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int compare(const char* path) {
  auto repo = brisel::open_repo(path);
  if (!repo) return 2;
  auto ours = brisel::working_tree(**repo);
  auto whole = brisel::working_tree_in_one_read(**repo);
  if (!ours || !whole) return 2;
  const bool same = brisel::to_json_text(*ours) == brisel::to_json_text(*whole);
  std::printf("%s\n", same ? "same" : "differ");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2]);
  if (argc != 2) return 2;
  size_t bytes = 0;
  const double first = read_once(argv[1], bytes);
  const double second = read_once(argv[1], bytes);
  if (first < 0 || second < 0) return 1;
  std::printf("%.1f %.1f %zu\n", first, second, bytes);
  return 0;
}
