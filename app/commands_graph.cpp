#include "app/commands.h"
#include "core/graph.h"

namespace brisel {
namespace {

Answer handle_commit_graph(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::optional<uint64_t> limit = args.optional_count("limit");
  if (args.failed()) return args.refusal();
  auto graph = commit_graph(path, limit);
  if (!graph) return std::unexpected(graph.error().message);
  // Written straight into the answer: it can run to a hundred megabytes.
  return serialize_commit_graph_dto(*graph);
}

constexpr CommandRow kRows[] = {
    {"commit_graph", custom<handle_commit_graph>()},
};

}  // namespace

std::span<const CommandRow> graph_commands() { return kRows; }

}  // namespace brisel
