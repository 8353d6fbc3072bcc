/*
 * Swaps a program file for a new one using names in the same folder, so that the final step is a
 * single rename. The order is stage_beside, writing the staged file, then install_program, which
 * checks it and hard-links the old program before renaming. After that, restore_previous undoes
 * the swap or forget_previous clears the old copy and stray staged files. The calls share no state
 * in memory; file names derived from the program's path connect them.
 */
#include "app/updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace brisel::updates {
namespace {

// "/opt/app/brisel" gives "/opt/app", "/brisel" gives "/" and a bare "brisel" gives ".".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string staging_prefix(const std::string& program) { return "." + name_of(program) + ".update-"; }

// The folder's entry for the rename is on disk before anyone is told the update is in place.
void sync_folder(const std::string& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

bool looks_like_a_program(int fd) {
  char magic[4] = {};
  // pread leaves the file offset alone, and a file under four bytes fails. The literal is split
  // because the E would otherwise be read as part of the hex escape.
  return ::pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

}  // namespace

std::string running_program() {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath("/proc/self/exe", nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string previous_copy_of(const std::string& program) {
  return folder_of(program) + "/." + name_of(program) + ".previous";
}

Result<StagedFile> stage_beside(const std::string& program) {
  std::string path = folder_of(program) + "/" + staging_prefix(program) + "XXXXXX";
  // mkostemp replaces the X's in path itself, so the real name is known only after this call.
  FileDescriptor fd(::mkostemp(path.data(), O_CLOEXEC));
  if (!fd) return fail("could not write beside the program: " + errno_text(errno));
  return StagedFile{std::move(path), std::move(fd)};
}

Result<void> install_program(const std::string& program, const std::string& staged) {
  auto discard = [&](std::string why) {
    ::unlink(staged.c_str());
    return fail(std::move(why));
  };
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return discard("could not read the program: " + errno_text(errno));
  {
    // The fsync comes before the rename so that a crash does not leave the program's name on
    // unwritten data. Set-id bits are dropped: 04750 becomes 0750.
    FileDescriptor fd(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || !looks_like_a_program(fd.get())) return discard("the update package holds no program for this system");
    // The old program's permissions, and always runnable by its owner.
    if (::fchmod(fd.get(), (old.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) | S_IRUSR | S_IXUSR) != 0 ||
        ::fsync(fd.get()) != 0) {
      return discard("could not write the new program: " + errno_text(errno));
    }
  }
  // link fails when the name exists, so an older previous copy goes first. A hard link keeps the
  // old file itself, and the program's name is never missing meanwhile.
  const std::string previous = previous_copy_of(program);
  ::unlink(previous.c_str());
  if (::link(program.c_str(), previous.c_str()) != 0) {
    return discard("could not keep the old program beside the new one: " + errno_text(errno));
  }
  if (::rename(staged.c_str(), program.c_str()) != 0) {
    // Kept because the unlink below may overwrite errno.
    const int err = errno;
    ::unlink(previous.c_str());
    return discard("could not put the new program in place: " + errno_text(err));
  }
  sync_folder(folder_of(program));
  return {};
}

Result<void> restore_previous(const std::string& program) {
  if (::rename(previous_copy_of(program).c_str(), program.c_str()) != 0) {
    return fail("could not put the old program back: " + errno_text(errno));
  }
  sync_folder(folder_of(program));
  return {};
}

void forget_previous(const std::string& program) {
  // running_program answers empty on failure; going on would search the current folder.
  if (program.empty()) return;
  const std::string folder = folder_of(program);
  ::unlink(previous_copy_of(program).c_str());
  const std::string prefix = staging_prefix(program);
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
  if (!dir) return;
  // Names are collected first, since POSIX leaves open what readdir returns for entries removed
  // during the walk. They are copied because the next readdir may overwrite d_name.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::string_view(entry->d_name).starts_with(prefix)) leftovers.emplace_back(entry->d_name);
  }
  for (const std::string& name : leftovers) {
    // Files only: a folder that happens to carry the prefix is not ours.
    ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
  }
}

}  // namespace brisel::updates
