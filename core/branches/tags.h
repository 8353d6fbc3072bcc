// Tags: the list the branch panel shows (names in descending byte order, the commit each stands
// for, an annotated tag's first message line), and creating and deleting one. Nothing here ever
// replaces an existing tag.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// One tag. `target` is the commit the tag stands for (through a chain of tags); a tag of a tree
// or a blob keeps the tag object's own id. `message` is an annotated tag's first line, trimmed;
// none for a lightweight tag and for a blank or undecodable message.
struct TagDto {
  std::string name;
  git_oid target{};
  std::optional<std::string> message;
  bool annotated = false;
};

template <>
struct Record<TagDto> {
  static constexpr std::string_view name = "TagDto";
  static constexpr auto fields = std::tuple{
      field("name", &TagDto::name),
      field("target", &TagDto::target),
      field("message", &TagDto::message),
      field("annotated", &TagDto::annotated)};
};

// The first line of an annotated tag's message as the list shows it: up to the first line feed
// (a carriage return before it dropped), trimmed of Unicode white space; none when that leaves
// nothing or the message is not valid UTF-8.
std::optional<std::string> tag_message_line(std::string_view message);

// Every tag, by name in descending byte order.
Result<std::vector<TagDto>> tags(git_repository& repo);

// Tags the object `rev` names, as resolved (not peeled): annotated, with the default signature
// as tagger and `message` stored as given, when the message has content after trimming;
// lightweight otherwise.
Result<void> create_tag(git_repository& repo, std::string_view name, std::string_view rev,
                        const std::optional<std::string>& message);

Result<void> delete_tag(git_repository& repo, std::string_view name);

}  // namespace brisel
