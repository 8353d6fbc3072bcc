/*
 * Copies the author, summary and time out of a libgit2 commit into values the caller owns,
 * swapping a text as a whole when its bytes are not valid UTF-8.
 */
#include "core/repo/commit_facts.h"

#include "core/base/text.h"

namespace brisel {

std::string commit_author_name(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  std::string_view name = author != nullptr ? cstr_view(author->name) : std::string_view();
  return is_valid_utf8(name) ? std::string(name) : std::string("unknown");
}

std::string commit_author_email(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  std::string_view email = author != nullptr ? cstr_view(author->email) : std::string_view();
  return is_valid_utf8(email) ? std::string(email) : std::string();
}

// The commit is not const here because libgit2 works out the summary on the first request and
// keeps it inside the commit.
std::string commit_summary(git_commit* commit) {
  std::string_view summary = cstr_view(git_commit_summary(commit));
  return is_valid_utf8(summary) ? std::string(summary) : std::string();
}

int64_t commit_time_seconds(const git_commit* commit) { return static_cast<int64_t>(git_commit_time(commit)); }

}  // namespace brisel
