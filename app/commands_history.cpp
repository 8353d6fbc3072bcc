/*
 * Serves the questions about history: a commit's detail, comparisons, blame, a file's history,
 * opening a repository and resolving a revision. Every handler follows the same path: read the
 * keys through one ArgReader, return its refusal if a read failed, then call the core function and
 * let respond turn its result or its error into the Answer. The handlers share no state, so calls
 * do not depend on one another.
 */
#include "app/commands.h"
#include "core/blame.h"
#include "core/commit_detail.h"
#include "core/file_history.h"
#include "core/open.h"

namespace brisel {
namespace {

Answer handle_commit_detail(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string id = args.text("id");
  if (args.failed()) return args.refusal();
  return respond(commit_detail(path, id));
}

Answer handle_compare(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string from = args.text("from");
  std::string to = args.text("to");
  if (args.failed()) return args.refusal();
  return respond(compare(path, from, to));
}

Answer handle_blame(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  if (args.failed()) return args.refusal();
  return respond(blame(path, file));
}

Answer handle_file_history(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  // An absent limit stays an empty optional and is passed on as such, so what "no limit" means is
  // decided in file_history and not here.
  std::optional<uint64_t> limit = args.optional_count("limit");
  if (args.failed()) return args.refusal();
  return respond(file_history(path, file, limit));
}

Answer handle_open_repository(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  if (args.failed()) return args.refusal();
  return respond(open_repository(path));
}

Answer handle_head_description(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  if (args.failed()) return args.refusal();
  return respond(head_description(path));
}

Answer handle_resolve_revision(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string rev = args.text("rev");
  if (args.failed()) return args.refusal();
  return respond(resolve_revision(path, rev));
}

// The name is matched byte for byte by dispatch_command, so changing one here breaks each page
// call that uses the old name.
constexpr CommandRow kRows[] = {
    {"commit_detail", custom<handle_commit_detail>()},
    {"compare", custom<handle_compare>()},
    {"blame", custom<handle_blame>()},
    {"file_history", custom<handle_file_history>()},
    {"open_repository", custom<handle_open_repository>()},
    {"head_description", custom<handle_head_description>()},
    {"resolve_revision", custom<handle_resolve_revision>()},
};

}  // namespace

// The span points into kRows, which has static storage, so it stays valid for the whole run of the
// program.
std::span<const CommandRow> history_commands() { return kRows; }

}  // namespace brisel
