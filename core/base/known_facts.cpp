/*
 * Keeps facts in a hash map beside a list of their keys in order of use; one mutex guards both and
 * the byte total. Finding a fact moves its key to the front, and filing one evicts from the back
 * until it fits. Map entries hold iterators into the list, so the two must change together.
 */
#include "core/base/known_facts.h"

namespace brisel {

// Never destroyed: freeing a trunk's history fact by fact would only delay the end of the process.
KnownFacts& KnownFacts::shared() {
  static auto* facts = new KnownFacts(size_t(64) << 20);
  return *facts;
}

std::shared_ptr<const void> KnownFacts::find_erased(const std::string& key, const std::type_info& type) {
  std::lock_guard lock(mutex_);
  auto it = facts_.find(key);
  if (it == facts_.end() || *it->second.type != type) return nullptr;
  // Splicing relinks the node without copying it, so the iterator stored in the fact stays valid.
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.value;
}

void KnownFacts::keep_erased(const std::string& key, std::shared_ptr<const void> value, const std::type_info& type,
                             size_t bytes) {
  // The key is held twice (map and recency list).
  bytes += 2 * key.size() + 64;
  std::lock_guard lock(mutex_);
  if (auto it = facts_.find(key); it != facts_.end()) {
    held_ -= it->second.bytes;
    recency_.erase(it->second.recency);
    facts_.erase(it);
  }
  // Tested before evicting, so an oversized fact pushes out no others, though an earlier one under
  // its key is already gone.
  if (bytes > budget_) return;
  while (held_ + bytes > budget_ && !recency_.empty()) {
    auto oldest = facts_.find(recency_.back());
    held_ -= oldest->second.bytes;
    facts_.erase(oldest);
    recency_.pop_back();
  }
  recency_.push_front(key);
  facts_.emplace(key, Fact{std::move(value), &type, bytes, recency_.begin()});
  held_ += bytes;
}

size_t KnownFacts::bytes_held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

size_t KnownFacts::facts_held() const {
  std::lock_guard lock(mutex_);
  return facts_.size();
}

void KnownFacts::clear() {
  std::lock_guard lock(mutex_);
  facts_.clear();
  recency_.clear();
  held_ = 0;
}

}  // namespace brisel
