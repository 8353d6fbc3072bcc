// What a long-running program has already worked out about a repository's objects, kept between
// calls: the landed test of a remote branch, a branch's own commits, a squash search. Every fact is
// filed under a key built from the object ids it was worked out from. An object id names its
// content and, for a commit, its whole history, so a fact can never go stale: when a tip moves the
// key changes, and only the facts about that tip are worked out again. Nothing is dropped by time;
// the store is bounded in bytes and lets the least recently used facts go.
//
// Any number of threads may read and file facts at once (commands run on several threads). A fact
// is handed out as a shared pointer to a constant, so it stays valid while it is used even when
// the store lets it go.
#pragma once

#include <git2/oid.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace brisel {

// A fact's key: the repository's scope (see fact_scope in core/repo/fact_scope.h), the kind of
// fact, then the ids it depends on, raw.
class FactKey {
 public:
  FactKey(std::string_view scope, std::string_view kind) {
    key_.reserve(scope.size() + kind.size() + 2 + 2 * GIT_OID_RAWSZ);
    key_.append(scope).push_back('\0');
    key_.append(kind).push_back('\0');
  }
  FactKey& id(const git_oid& id) {
    key_.append(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
    return *this;
  }
  FactKey& text(std::string_view text) {
    key_.append(std::to_string(text.size())).push_back(':');
    key_.append(text);
    return *this;
  }
  const std::string& str() const { return key_; }

 private:
  std::string key_;
};

class KnownFacts {
 public:
  // The program's one store: 64 MiB, far more than the facts of a few repositories with
  // thousands of branches take, far less than the histories they are worked out from.
  static KnownFacts& shared();

  explicit KnownFacts(size_t budget_bytes) : budget_(budget_bytes) {}
  KnownFacts(const KnownFacts&) = delete;
  KnownFacts& operator=(const KnownFacts&) = delete;

  // The fact filed under `key` as a T, or none (never filed, let go, or filed as another type).
  template <typename T>
  std::shared_ptr<const T> find(const FactKey& key) {
    std::shared_ptr<const void> found = find_erased(key.str(), typeid(T));
    return std::static_pointer_cast<const T>(found);
  }

  // Files `value` under `key`, replacing what was there; `bytes` is what it holds, roughly. A
  // fact larger than the whole budget is not kept. Answers the kept value.
  template <typename T>
  std::shared_ptr<const T> keep(const FactKey& key, T value, size_t bytes) {
    auto held = std::make_shared<const T>(std::move(value));
    keep_erased(key.str(), held, typeid(T), bytes + sizeof(T));
    return held;
  }

  size_t bytes_held() const;
  size_t facts_held() const;
  void clear();

 private:
  struct Fact {
    std::shared_ptr<const void> value;
    const std::type_info* type;
    size_t bytes;
    std::list<std::string>::iterator recency;
  };

  std::shared_ptr<const void> find_erased(const std::string& key, const std::type_info& type);
  void keep_erased(const std::string& key, std::shared_ptr<const void> value, const std::type_info& type,
                   size_t bytes);

  mutable std::mutex mutex_;
  size_t budget_;
  size_t held_ = 0;
  std::unordered_map<std::string, Fact> facts_;
  std::list<std::string> recency_;  // most recently used first
};

}  // namespace brisel
