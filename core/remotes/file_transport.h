// file:// remotes through git's own upload-pack and receive-pack. libgit2's in-process transport
// for local repositories builds every pack anew, recomputing each delta on one thread, which makes
// a first fetch or a clone several times slower than git's; git's programs reuse the deltas the
// source already has, as they do for every other remote.
#pragma once

namespace brisel {

// Makes libgit2 use the programs for every file:// URL in this process; once is enough. (libgit2
// 1.5.1 takes the scheme without "://", whatever its header says.)
void use_git_for_file_remotes();

}  // namespace brisel
