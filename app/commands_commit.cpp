// Commands of the commit box: new commits, amends and merge commits (signed where the repository
// asks for it), the signing format, identity, notes and undo.
#include "app/commands.h"
#include "core/commit.h"
#include "core/identity.h"
#include "core/notes.h"
#include "core/repo.h"
#include "core/signing.h"
#include "core/undo.h"
#include "core/white_space.h"

namespace brisel {
namespace {

// The message is judged before the repository is opened: a blank message answers its own text
// even for a path that holds no repository.
Answer handle_commit(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string message = args.text("message");
  if (args.failed()) return args.refusal();
  std::string_view trimmed = trim_end_white_space(trim_start_white_space(message));
  if (trimmed.empty()) return std::unexpected(std::string("A commit needs a message."));
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error().message);
  auto id = commit_from_index(**repo, trimmed);
  if (!id) return std::unexpected(id.error().message);
  return respond(Result<std::string>(oid_hex(*id)));
}

constexpr CommandRow kRows[] = {
    {"commit", custom<handle_commit>()},
    {"amend_head", bind<amend_head>("path", "message")},
    {"commit_merge", bind<commit_merge>("path", "message")},
    {"signing", bind<signing>("path")},
    {"identity", bind<identity>("path")},
    {"set_identity", bind<set_identity>("path", "name", "email")},
    {"clear_identity", bind<clear_identity>("path")},
    {"note_namespaces", bind<note_namespaces>("path")},
    {"set_note", bind<set_note>("path", "id", "namespace", "message")},
    {"undoable", bind<undoable>("path")},
    {"undo", bind<undo>("path", "to", "keepChanges")},
};

}  // namespace

std::span<const CommandRow> commit_commands() { return kRows; }

}  // namespace brisel
