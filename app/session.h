// The session file: one JSON object the page keeps between runs, stored whole in the user's
// configuration directory. The back end never looks inside it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace brisel {

inline constexpr std::string_view kAppIdentifier = "com.tolvanhaus.brisel";

// $XDG_CONFIG_HOME (else ~/.config) joined with the application identifier, created with mode
// 0700 when missing. Answers the directory.
Result<std::string> app_data_dir();

// The session file's path; creates the data directory on the way.
Result<std::string> session_path();

// The stored object, or {} when the file is missing, unreadable or malformed.
Result<nlohmann::json> read_session();

// Replaces the session file with `state` in the written form, through a fully written temporary
// file and a rename.
Result<void> write_session(const nlohmann::json& state);

// The written form: sorted keys at every level, two-space indent, no final newline.
std::string session_text(const nlohmann::json& state);

// The object held by `text`, or {} when it is not exactly one JSON object (byte-order mark,
// trailing data, a NUL byte, nesting of 128 levels or more, invalid UTF-8 included).
nlohmann::json parse_session_text(std::string_view text);

}  // namespace brisel
