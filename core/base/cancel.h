// Cancelling the call that runs on this thread. The caller of a command (the window's queue, a
// test) holds a std::stop_source; the call's thread carries its token for as long as the command
// runs, and the places that wait on something outside the program (a child program, a network
// peer) look at it: they end what they wait on and answer kCancelledText. Nothing else needs to
// know, so the token is not passed through every function between.
#pragma once

#include <stop_token>
#include <string_view>

namespace brisel {

// The text a cancelled command answers.
inline constexpr std::string_view kCancelledText = "cancelled — the command was stopped before it finished";

// Puts `token` on this thread for the scope's life, then puts back what was there.
class CancelScope {
 public:
  explicit CancelScope(std::stop_token token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::stop_token previous_;
};

// The token of the call on this thread; one that is never stopped outside a CancelScope.
std::stop_token current_stop_token();

// True when the call on this thread has been asked to stop.
bool cancel_requested();

}  // namespace brisel
