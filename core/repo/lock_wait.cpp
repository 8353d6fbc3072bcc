#include "core/repo/lock_wait.h"

#include <sys/stat.h>

#include <thread>

namespace brisel {
namespace {

// A lock that neither goes nor changes hands for this long is not coming free.
constexpr auto kStill = std::chrono::milliseconds(1500);
// However busy: a queue of writers longer than this is not worth waiting in.
constexpr auto kLongest = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(5);

unsigned long long identity_of(const std::string& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return 0;  // gone: free again
  return (static_cast<unsigned long long>(facts.st_ino) * 1000003ULL) ^
         static_cast<unsigned long long>(facts.st_mtim.tv_nsec) ^
         (static_cast<unsigned long long>(facts.st_mtim.tv_sec) << 20);
}

}  // namespace

LockWait::LockWait(std::string lock_path)
    : path_(std::move(lock_path)),
      still_since_(std::chrono::steady_clock::now()),
      give_up_(std::chrono::steady_clock::now() + kLongest) {
  seen_ = identity_of(path_);
}

bool LockWait::again() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= give_up_) return false;
  const unsigned long long identity = identity_of(path_);
  if (identity != seen_) {
    seen_ = identity;
    still_since_ = now;
  } else if (now - still_since_ >= kStill) {
    return false;
  }
  std::this_thread::sleep_for(kPoll);
  return true;
}

}  // namespace brisel
