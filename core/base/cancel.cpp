/*
 * Keeps one stop token per thread; nested scopes swap in their own and must end in reverse order
 * of creation.
 */
#include "core/base/cancel.h"

#include <utility>

namespace brisel {
namespace {

thread_local std::stop_token current;

}  // namespace

CancelScope::CancelScope(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

CancelScope::~CancelScope() { current = std::move(previous_); }

std::stop_token current_stop_token() { return current; }

bool cancel_requested() { return current.stop_requested(); }

}  // namespace brisel
