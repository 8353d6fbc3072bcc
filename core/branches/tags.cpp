/*
 * Lists, creates and deletes tags through libgit2. Listing first gathers names and ids with
 * git_tag_foreach, then reads each one into a TagDto and sorts the result. Creating checks the
 * name, resolves the revision, and lets the message decide between a plain reference and a tag
 * object.
 */
#include "core/branches/tags.h"

#include <algorithm>

#include "core/base/c_string.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/repo/ref_names.h"

namespace brisel {
namespace {

constexpr std::string_view kTagPrefix = "refs/tags/";

struct TagRef {
  std::string name;  // full reference name, decoded
  git_oid id;        // what the reference points at
};

int collect_tag(const char* name, git_oid* id, void* payload) {
  static_cast<std::vector<TagRef>*>(payload)->push_back({utf8_lossy(cstr_view(name)), *id});
  // A non-zero answer would stop git_tag_foreach early.
  return 0;
}

TagDto read_tag_entry(git_repository& repo, const TagRef& ref) {
  // Starts as the lightweight answer: "refs/tags/v1" gives "v1" with the reference's own id as
  // target. A tag whose target cannot be peeled to a commit therefore keeps that id.
  TagDto tag{ref.name.substr(kTagPrefix.size()), ref.id, std::nullopt, false};
  git_tag* raw = nullptr;
  if (git_tag_lookup(&raw, &repo, &ref.id) < 0) return tag;  // lightweight, or unreadable as a tag
  Tag annotated(raw);
  tag.annotated = true;
  if (git_tag_target_type(annotated.get()) == GIT_OBJECT_COMMIT) {
    // The tag names its commit: nothing to read to peel it (most tags; a thousand commit reads
    // were half the listing).
    tag.target = *git_tag_target_id(annotated.get());
  } else {
    Object target = nullptr;
    git_object* raw_target = nullptr;
    if (git_tag_target(&raw_target, annotated.get()) >= 0) {
      target.reset(raw_target);
      if (auto commit = peel<git_commit>(*target)) tag.target = *git_commit_id(commit->get());
    }
  }
  tag.message = tag_message_line(cstr_view(git_tag_message(annotated.get())));
  return tag;
}

}  // namespace

std::optional<std::string> tag_message_line(std::string_view message) {
  if (!is_valid_utf8(message)) return std::nullopt;
  std::string_view line = message.substr(0, message.find('\n'));
  // The size test holds only when a line feed was found, so "a\r\nb" gives "a".
  if (line.size() < message.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = trim_end_white_space(trim_start_white_space(line));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

Result<std::vector<TagDto>> tags(git_repository& repo) {
  std::vector<TagRef> refs;
  BRISEL_GIT(git_tag_foreach(&repo, collect_tag, &refs));
  std::vector<TagDto> out;
  out.reserve(refs.size());
  for (const TagRef& ref : refs) {
    if (!ref.name.starts_with(kTagPrefix)) continue;
    out.push_back(read_tag_entry(repo, ref));
  }
  // Bytes compare as unsigned, so "release-2.0" comes before "release-10.0" and a name starting
  // with "Ä" before both.
  std::sort(out.begin(), out.end(), [](const TagDto& a, const TagDto& b) { return a.name > b.name; });
  return out;
}

Result<void> create_tag(git_repository& repo, std::string_view name, std::string_view rev,
                        const std::optional<std::string>& message) {
  auto c_name = BRISEL_TRY(c_text(name));
  BRISEL_TRY(check_tag_name(name));
  auto c_rev = BRISEL_TRY(c_text(rev));
  auto object = BRISEL_TRY(make<git_object>(git_revparse_single, &repo, c_rev.c_str()));
  git_oid id;
  // Trimming serves this decision alone: " \t\n " gives a lightweight tag, while " x " is stored
  // below with its blanks.
  const bool annotated = message && !trim_end_white_space(trim_start_white_space(utf8_lossy(*message))).empty();
  if (!annotated) {
    // The final 0 means no force, so an existing name fails.
    BRISEL_GIT(git_tag_create_lightweight(&id, &repo, c_name.c_str(), object.get(), 0));
    return {};
  }
  auto c_message = BRISEL_TRY(c_text(*message));
  // Read before anything is written, so a missing identity leaves no tag behind.
  auto tagger = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  BRISEL_GIT(git_tag_create(&id, &repo, c_name.c_str(), object.get(), tagger.get(), c_message.c_str(), 0));
  return {};
}

Result<void> delete_tag(git_repository& repo, std::string_view name) {
  auto c_name = BRISEL_TRY(c_text(name));
  BRISEL_GIT(git_tag_delete(&repo, c_name.c_str()));
  return {};
}

}  // namespace brisel
