/*
 * Builds a key from the common directory's path, which stands alone when there is no shallow file
 * to digest.
 */
#include "core/repo/fact_scope.h"

#include <fstream>
#include <iterator>

#include "core/base/sha1.h"

namespace brisel {

std::string fact_scope(git_repository& repo) {
  std::string scope = git_repository_commondir(&repo);
  std::ifstream file(scope + "shallow", std::ios::binary);
  if (!file) return scope;
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Sha1 sha;
  sha.update(content.data(), content.size());
  unsigned char digest[kSha1Size];
  sha.finish(digest);
  // A path cannot hold a nul, so this separates it clearly from the raw digest bytes. The key is
  // binary: use its size, not c_str().
  scope.push_back('\0');
  scope.append(reinterpret_cast<const char*>(digest), kSha1Size);
  return scope;
}

}  // namespace brisel
