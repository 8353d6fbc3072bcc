/*
 * Parses the JSON text of a call, decodes its arguments by key into typed values, and turns
 * command outcomes into answer text. Parsing leaves a hidden mark in an object that was given a
 * key twice; reading a record refuses on that mark, while an object argument handed on whole has
 * it removed. The value readers go through `required` or `optional`, which record a refusal
 * instead of throwing, and the first refusal blocks the lookups after it. A caller therefore reads
 * its arguments in order and checks `failed()` before using any of them. The responders pass a
 * failure's message on unchanged and write a success as JSON.
 */
#include "app/bridge.h"

#include <algorithm>
#include <unordered_set>


namespace brisel {
namespace {

// The key under which an object parsed by parse_call_args remembers a key it was given twice. No
// argument reader asks for it, and JSON objects handed on whole lose it.
constexpr std::string_view kDuplicateMark{"\0duplicate", 10};

// Recurses once per nesting level, so its stack use follows the depth of the value. Objects inside
// arrays are reached too: `[{"a":1,"a":2}]` parses with a mark in the inner object and leaves here
// as `[{"a":2}]`.
void drop_marks(nlohmann::json& value) {
  if (value.is_object()) {
    // Erasing an absent key does nothing, so unmarked objects need no test. Building the string
    // from the view keeps the leading zero character, which a plain C string would end at.
    value.erase(std::string(kDuplicateMark));
    for (auto& item : value) drop_marks(item);
  } else if (value.is_array()) {
    for (auto& item : value) drop_marks(item);
  }
}

// The refusal both lookups give when the call has no JSON arguments at all (`args_` is null).
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace

// Works in one loop without recursion, so deeply nested text costs no stack here. It does not
// check that the text is JSON. For example `{"a":[1]}` gives 2, `"[["` gives 0 and a bare `7`
// gives 0.
int json_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that `\"` does not end the string. After a backslash at
      // the very end, `i` passes the size and the loop stops.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      // Unbalanced text can take this below zero; such text is not JSON, and the parser discards
      // it.
      --depth;
    }
  }
  return deepest;
}

// The depth check must come before the parse, which builds the nested value. Exactly
// `kMaxCallDepth` levels still pass: 256 are accepted, 257 refused. Text that is not JSON comes
// back as an error, not as an exception.
std::expected<nlohmann::json, std::string> parse_call_json(std::string_view text) {
  if (json_depth(text) > kMaxCallDepth) {
    return std::unexpected("the call is nested too deeply (more than " + std::to_string(kMaxCallDepth) + " levels)");
  }
  nlohmann::json value = parse_call_args(text);
  if (value.is_discarded()) return std::unexpected(std::string("the call could not be read"));
  return value;
}

nlohmann::json parse_call_args(std::string_view text) {
  // The keys seen in each open object, and the first key given twice in it. A hashed set: an
  // object with hundreds of thousands of keys is checked in linear time.
  struct Open {
    std::unordered_set<std::string> keys;
    std::optional<std::string> duplicate;
  };
  // Mirrors the objects open at this point of the parse, the innermost last, so equal keys in
  // different objects are not taken for duplicates.
  std::vector<Open> open;
  auto note = [&open](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      open.emplace_back();
    } else if (event == E::key && !open.empty()) {
      Open& top = open.back();
      const std::string& name = parsed.get_ref<const std::string&>();
      // `insert` reports false for a key already seen. Only the first repeat is kept: for
      // `{"id":1,"id":2,"x":3,"x":4}` the mark names `id`.
      if (!top.keys.insert(name).second && !top.duplicate) top.duplicate = name;
    } else if (event == E::object_end && !open.empty()) {
      // At `object_end` the callback receives the finished object by reference, so the mark
      // becomes a member of the result. Written here, it also adds one to the object's size.
      if (open.back().duplicate) parsed[std::string(kDuplicateMark)] = *open.back().duplicate;
      open.pop_back();
    }
    // Returning false would make the parser drop the value just read.
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value, which callers detect with
  // `is_discarded()`.
  return nlohmann::json::parse(text, note, /*allow_exceptions=*/false);
}

// Signed and unsigned integers share one name, since the sender cannot tell them apart. The
// default covers the library's binary and discarded kinds.
std::string json_kind_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "value";
  }
}

// A nested reader knows neither the command nor the outer key, so it records the bare text and
// `records` passes that to the outer reader. A field refusal ``missing field `action` `` thus gets
// the ``invalid args `steps` for command ...`` prefix exactly once.
void ArgReader::refuse(std::string_view key, std::string inner) {
  if (error_) return;
  if (nested_) {
    error_ = std::move(inner);
  } else {
    error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + inner;
  }
}

// Names only the kinds: a string value (possibly a token) is never echoed back.
void ArgReader::refuse_type(std::string_view key, const nlohmann::json& found, std::string_view expected) {
  refuse(key, "invalid type: " + json_kind_name(found) + ", expected " + std::string(expected));
}

// The pointer leads into the caller's JSON and is good only while that lives. A key holding JSON
// null counts as present, so `text` refuses it by its type and not as missing. Arguments that are
// not an object hold no keys, and the key is reported missing.
const nlohmann::json* ArgReader::required(std::string_view key) {
  if (error_) return nullptr;
  if (args_ == nullptr) {
    refuse(key, bytes_payload_text(command_, key));
    return nullptr;
  }
  if (args_->is_object()) {
    auto it = args_->find(key);
    if (it != args_->end()) return &*it;
  }
  if (nested_) {
    refuse(key, "missing field `" + std::string(key) + "`");
  } else {
    refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return nullptr;
}

// A null pointer also comes back after a refusal, so only `failed()` tells an omitted value from a
// failed read. Unlike `required`, arguments that are not an object count here as an omitted key.
const nlohmann::json* ArgReader::optional(std::string_view key) {
  if (error_) return nullptr;
  if (args_ == nullptr) {
    refuse(key, bytes_payload_text(command_, key));
    return nullptr;
  }
  if (!args_->is_object()) return nullptr;
  auto it = args_->find(key);
  if (it == args_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string ArgReader::text(std::string_view key) {
  const nlohmann::json* v = required(key);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    refuse_type(key, *v, "a string");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    refuse_type(key, *v, "a string or null");
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool ArgReader::boolean(std::string_view key) {
  const nlohmann::json* v = required(key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) {
    refuse_type(key, *v, "a boolean");
    return false;
  }
  return v->get<bool>();
}

// Leaves `out` untouched on failure. The parser stores non-negative integers as unsigned, but JSON
// built in C++ from an `int` holds a signed one, so the signed branch must accept 0 and above as
// well. An integer too large for 64 bits is parsed as floating point and refused by its type.
bool ArgReader::read_count(std::string_view key, const nlohmann::json& v, uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0) {
      refuse(key, "invalid value: integer `" + std::to_string(n) + "`, expected a non-negative integer");
      return false;
    }
    out = static_cast<uint64_t>(n);
    return true;
  }
  refuse_type(key, v, "a non-negative integer");
  return false;
}

// A 0 may be the value sent or the default after a refusal; `failed()` decides.
uint64_t ArgReader::count(std::string_view key) {
  const nlohmann::json* v = required(key);
  uint64_t n = 0;
  if (v != nullptr) read_count(key, *v, n);
  return n;
}

std::optional<uint64_t> ArgReader::optional_count(std::string_view key) {
  const nlohmann::json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  uint64_t n = 0;
  if (!read_count(key, *v, n)) return std::nullopt;
  return n;
}

nlohmann::json ArgReader::object(std::string_view key) {
  const nlohmann::json* v = required(key);
  if (v == nullptr) return nlohmann::json::object();
  if (!v->is_object()) {
    refuse_type(key, *v, "an object");
    return nlohmann::json::object();
  }
  // The arguments are read-only here, so the marks are taken out of a copy.
  nlohmann::json copy = *v;
  drop_marks(copy);
  return copy;
}

std::vector<std::string> ArgReader::texts(std::string_view key) {
  std::vector<std::string> out;
  const nlohmann::json* v = required(key);
  if (v == nullptr) return out;
  if (!v->is_array()) {
    refuse_type(key, *v, "an array of strings");
    return out;
  }
  for (const auto& item : *v) {
    if (!item.is_string()) {
      refuse_type(key, item, "a string");
      // One bad element drops the whole list, including the strings already read. The refusal
      // names the list's key, not the element's position.
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<uint64_t> ArgReader::counts(std::string_view key) {
  std::vector<uint64_t> out;
  const nlohmann::json* v = required(key);
  if (v == nullptr) return out;
  if (!v->is_array()) {
    refuse_type(key, *v, "an array of non-negative integers");
    return out;
  }
  for (const auto& item : *v) {
    uint64_t n = 0;
    if (!read_count(key, item, n)) return {};
    out.push_back(n);
  }
  return out;
}

// Brings both forms of a record to one object, so that the field reader only looks up by name.
// Unknown keys of an object are kept and simply not asked for.
std::optional<nlohmann::json> ArgReader::record_object(std::string_view key, const nlohmann::json& element,
                                                       std::string_view type_name,
                                                       std::span<const std::string_view> fields) {
  const std::string expected = "struct " + std::string(type_name);
  if (element.is_object()) {
    // Checked before any field is read, so a repeated key is reported ahead of a missing or
    // mistyped field.
    if (auto it = element.find(kDuplicateMark); it != element.end() && it->is_string()) {
      refuse(key, "duplicate field `" + it->get<std::string>() + "`");
      return std::nullopt;
    }
    return element;
  }
  if (element.is_array()) {
    if (element.size() != fields.size()) {
      refuse(key, "invalid length " + std::to_string(element.size()) + ", expected " + expected + " with " +
                      std::to_string(fields.size()) + " elements");
      return std::nullopt;
    }
    nlohmann::json object = nlohmann::json::object();
    // Pairs values with names by position: with the fields `id`, `action`, the element
    // `["b","drop"]` becomes `{"id":"b","action":"drop"}`. The length check above keeps
    // `fields[i]` in range.
    for (size_t i = 0; i < element.size(); ++i) object[std::string(fields[i])] = element[i];
    return object;
  }
  refuse_type(key, element, expected);
  return std::nullopt;
}

Answer respond(const Result<void>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message);
  return std::string("null");
}

Answer respond(const Result<bool>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message);
  return std::string(*outcome ? "true" : "false");
}

Answer respond(const Result<std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message);
  return json_string(*outcome);
}

// The outer result tells failure from success, the inner optional tells absent from present: no
// value answers `null`, an empty string answers `""`.
Answer respond(const Result<std::optional<std::string>>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message);
  if (!*outcome) return std::string("null");
  return json_string(**outcome);
}

Answer respond_json(const Result<nlohmann::json>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().message);
  try {
    // `dump` throws when a string is not valid UTF-8; that becomes an error answer instead of
    // leaving the bridge as an exception.
    return outcome->dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("JSON error: ") + e.what());
  }
}

}  // namespace brisel
