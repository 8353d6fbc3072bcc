// Commands of the changes view: status, staging by file, hunk and line, discard, untrack and
// ignore rules. Each reads its arguments, opens the repository and calls one core function.
#include "app/commands.h"
#include "core/hunk_staging.h"
#include "core/ignore.h"
#include "core/repo.h"
#include "core/staging.h"
#include "core/status.h"

namespace brisel {
namespace {

// The entries are read in full before the answer is built, so the repository is needed only for
// the first half of the work.
Answer handle_working_tree(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  auto entries = read_working_tree(repo->get());
  // Releases the repository before the answer is built, since collect_status_entries works from
  // the entries alone. From here on repo still counts as a success but holds a null pointer, so it
  // must not be used again.
  repo->reset();
  if (!entries) return std::unexpected(entries.error().message);
  return respond(Result<std::vector<StatusEntryDto>>(collect_status_entries(*entries)));
}

// The four whole-file commands share one shape: path, file, then the core function.
template <Result<void> (*Fn)(git_repository*, std::string_view)>
Answer handle_file_command(const Call& call) {
  // Fn is a template argument, so each of the four rows gets a plain handler function of its own,
  // and a new whole-file command needs only a row if its core function has this signature.
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  // Fn borrows the raw pointer; repo keeps the ownership and closes the repository when the
  // handler returns.
  return respond(Fn(repo->get(), file));
}

// The hunk is named by its header text and not by a position, and one command serves both
// directions: stage tells stage_whole_hunk which one.
Answer handle_stage_hunk(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  std::string header = args.text("header");
  bool stage = args.boolean("stage");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  return respond(stage_whole_hunk(repo->get(), file, header, stage));
}

// Works like handle_stage_hunk, with a list of line numbers that narrows the hunk to the chosen
// lines.
Answer handle_stage_lines(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  std::string header = args.text("header");
  std::vector<uint64_t> lines = args.counts("lines");
  bool stage = args.boolean("stage");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  return respond(stage_chosen_lines(repo->get(), file, header, lines, stage));
}

// Answers a word for the ignore state of the file, not a boolean. A failure to find the state is
// returned as an error, so it cannot be mistaken for one of those words.
Answer handle_can_ignore(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  auto state = ignore_state(repo->get(), file);
  if (!state) return std::unexpected(state.error().message);
  return respond(Result<std::string>(std::string(can_ignore_text(*state))));
}

Answer handle_ignore(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string pattern = args.text("pattern");
  std::optional<std::string> destination = args.optional_text("destination");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  // An empty optional never equals a string, so a destination left out gives false, just as any
  // word other than "private" does. Only the exact word "private" gives true.
  return respond(append_ignore_rule(repo->get(), pattern, destination == "private"));
}

// Needs no path and opens no repository: the candidates come from the file's name alone.
Answer handle_ignore_candidates(const Call& call) {
  ArgReader args(call);
  std::string file = args.text("file");
  if (args.failed()) return args.refusal();
  return respond(Result<std::vector<IgnoreCandidateDto>>(collect_ignore_candidates(ignore_candidates_for(file))));
}

// Takes the same pattern as handle_ignore but no destination, and hands it to the preview function
// instead of the one that appends the rule.
Answer handle_ignore_preview(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string pattern = args.text("pattern");
  if (args.failed()) return args.refusal();
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  return respond(preview_ignore_rule(repo->get(), pattern));
}

// The four rows with handle_file_command differ only in the core function they name, so a mix-up
// there would still compile: check the command name against the function.
constexpr CommandRow kRows[] = {
    {"working_tree", custom<handle_working_tree>()},
    {"stage", custom<handle_file_command<stage_path>>()},
    {"unstage", custom<handle_file_command<unstage_path>>()},
    {"untrack", custom<handle_file_command<untrack_path>>()},
    {"discard", custom<handle_file_command<discard_path>>()},
    {"stage_hunk", custom<handle_stage_hunk>()},
    {"stage_lines", custom<handle_stage_lines>()},
    {"can_ignore", custom<handle_can_ignore>()},
    {"ignore", custom<handle_ignore>()},
    {"ignore_candidates", custom<handle_ignore_candidates>()},
    {"ignore_preview", custom<handle_ignore_preview>()},
};

}  // namespace

std::span<const CommandRow> working_tree_commands() { return kRows; }

}  // namespace brisel
