/*
 * Answers two requests for the diff of a single file: its staged or unstaged changes, and its
 * change between two given points. Each handler reads every key first, returns the refusal if a
 * read failed, and otherwise passes the core function's result to respond.
 */
#include "app/commands.h"
#include "core/diff.h"

namespace brisel {
namespace {

Answer handle_file_diff(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string file = args.text("file");
  bool staged = args.boolean("staged");
  // One check after the last read covers them all, so file_diff never runs on arguments that
  // failed to read.
  if (args.failed()) return args.refusal();
  return respond(file_diff(path, file, staged));
}

Answer handle_compare_file(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  std::string from = args.text("from");
  std::string to = args.text("to");
  std::string file = args.text("file");
  if (args.failed()) return args.refusal();
  return respond(compare_file(path, from, to, file));
}

constexpr CommandRow kRows[] = {
    {"file_diff", custom<handle_file_diff>()},
    {"compare_file", custom<handle_compare_file>()},
};

}  // namespace

std::span<const CommandRow> diff_commands() { return kRows; }

}  // namespace brisel
