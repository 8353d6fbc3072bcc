// The command bridge: a call (name + JSON argument object), the readers that decode its arguments
// in declared order, and the responders that turn a command function's outcome into the answer.
// Shared by the program's shell, the headless harness and the tests.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

class AppContext;

// One call from the page. `args` is null when the shell received a raw byte body instead of a
// JSON object: every key reader then fails, so only commands that read no key still run.
struct Call {
  std::string_view command;
  const nlohmann::json* args = nullptr;
  AppContext* app = nullptr;
  // A caller that can take a large answer in pieces (the harness, writing to its output) sets
  // this: an answer that can be written so (the commit graph) then goes to it piece by piece, and
  // the call answers an empty text.
  const std::function<void(std::string_view)>* answer_sink = nullptr;
  // Asks the call to stop: a child program it waits on is ended, a network transfer given up, and
  // the call answers kCancelledText (core/base/cancel.h) with the repository as it was. The
  // caller keeps the std::stop_source; a default token is never stopped.
  std::stop_token stop;
  // The id the page gave the call, so that cancel_command can name it (app/running_calls.h); empty
  // for a call that cannot be cancelled by name.
  std::string_view job;
};

// The answer to a call: the JSON text of the value, or the error text (sent as one JSON string).
using Answer = std::expected<std::string, std::string>;

// Reads a call's arguments by key in the order the command function declares them. The first
// reader that fails records the error; every later read is skipped and returns a default.
class ArgReader {
 public:
  explicit ArgReader(const Call& call) : command_(call.command), args_(call.args) {}

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key);
  uint64_t count(std::string_view key);
  std::optional<uint64_t> optional_count(std::string_view key);
  nlohmann::json object(std::string_view key);
  std::vector<std::string> texts(std::string_view key);
  std::vector<uint64_t> counts(std::string_view key);

  // A list of argument records. Each element is an object with the record's keys, or an array of
  // its fields in declared order (`fields`); `parse` reads one element through a field reader
  // (an ArgReader over the element) and answers the record.
  // `type_name` names the record in the refusals ("struct FinishedDto with 3 elements").
  template <typename T>
  std::vector<T> records(std::string_view key, std::string_view type_name, std::span<const std::string_view> fields,
                         const std::function<T(ArgReader&)>& parse);

  bool failed() const { return error_.has_value(); }
  // The refusal text of the first failed read.
  const std::string& error() const { return *error_; }
  std::unexpected<std::string> refusal() const { return std::unexpected(*error_); }

 private:
  struct NestedTag {};
  ArgReader(NestedTag, const nlohmann::json* element) : args_(element), nested_(true) {}

  // The value under `key`, or null after recording the refusal when it is absent.
  const nlohmann::json* required(std::string_view key);
  // The value under `key`, or null when it is absent or JSON null.
  const nlohmann::json* optional(std::string_view key);
  void refuse(std::string_view key, std::string inner);
  void refuse_type(std::string_view key, const nlohmann::json& found, std::string_view expected);
  bool read_count(std::string_view key, const nlohmann::json& v, uint64_t& out);
  std::optional<nlohmann::json> record_object(std::string_view key, const nlohmann::json& element,
                                              std::string_view type_name, std::span<const std::string_view> fields);

  std::string_view command_;
  const nlohmann::json* args_;
  bool nested_ = false;
  std::optional<std::string> error_;
};

// How deeply a call's JSON may nest. Everything the page sends is far shallower; a deeper value
// is refused before it is parsed, so that no copy or walk of it can run out of stack.
inline constexpr int kMaxCallDepth = 256;

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
int json_depth(std::string_view text);

// A call's JSON text (a page message, the harness's arguments) parsed, or the refusal text.
std::expected<nlohmann::json, std::string> parse_call_json(std::string_view text);
// Parses the JSON text of a call's arguments; a discarded value when the text is not JSON. A key
// given twice in one object keeps its last value, and the object remembers the key, so that an
// argument record can refuse it ("duplicate field `x`"). Every caller of dispatch_command that
// starts from text parses it here.
nlohmann::json parse_call_args(std::string_view text);

// The JSON reader's name for the kind of a value ("string", "integer", "object", ...).
std::string json_kind_name(const nlohmann::json& v);

template <typename T>
std::vector<T> ArgReader::records(std::string_view key, std::string_view type_name,
                                  std::span<const std::string_view> fields, const std::function<T(ArgReader&)>& parse) {
  std::vector<T> out;
  const nlohmann::json* list = required(key);
  if (list == nullptr) return out;
  if (!list->is_array()) {
    refuse_type(key, *list, "an array of records");
    return out;
  }
  for (const auto& element : *list) {
    auto object = record_object(key, element, type_name, fields);
    if (!object) return {};
    ArgReader inner(NestedTag{}, &*object);
    T record = parse(inner);
    if (inner.failed()) {
      refuse(key, inner.error());
      return {};
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Responders: one per kind of outcome.
Answer respond(const Result<void>& outcome);
Answer respond(const Result<bool>& outcome);
Answer respond(const Result<std::string>& outcome);
Answer respond(const Result<std::optional<std::string>>& outcome);
Answer respond_json(const Result<nlohmann::json>& outcome);
inline Answer respond(const Result<nlohmann::json>& outcome) { return respond_json(outcome); }

// Records and lists of records: written by the one record writer (core/base/record.h), or, for a
// record that writes its whole answer itself (the commit graph, tens of megabytes), by its
// `answer_text`.
template <typename T>
Answer respond(const Result<T>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message);
  if constexpr (requires { { answer_text(*outcome) } -> std::convertible_to<std::string>; }) {
    return answer_text(*outcome);
  } else {
    return to_json_text(*outcome);
  }
}

// The same, handing an answer that can be written in pieces to the call's sink when it has one.
template <typename T>
Answer respond(const Result<T>& outcome, const Call& call) {
  if constexpr (requires(const std::function<void(std::string_view)>& sink) { write_answer(*outcome, sink); }) {
    if (outcome && call.answer_sink != nullptr) {
      write_answer(*outcome, *call.answer_sink);
      return std::string();
    }
  }
  return respond(outcome);
}

}  // namespace brisel
