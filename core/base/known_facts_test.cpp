#include "core/base/known_facts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brisel {
namespace {

git_oid oid_of(unsigned char n) {
  git_oid id{};
  id.id[0] = n;
  id.id[19] = static_cast<unsigned char>(255 - n);
  return id;
}

TEST(KnownFacts, KeysTellScopesKindsAndIdsApartAndTypesMustMatch) {
  KnownFacts facts(1 << 20);
  const git_oid a = oid_of(1), b = oid_of(2);
  facts.keep(FactKey("/r1/", "landed").id(a).id(b), 7, 0);
  EXPECT_EQ(*facts.find<int>(FactKey("/r1/", "landed").id(a).id(b)), 7);
  EXPECT_EQ(facts.find<int>(FactKey("/r1/", "landed").id(b).id(a)), nullptr);   // order of ids
  EXPECT_EQ(facts.find<int>(FactKey("/r2/", "landed").id(a).id(b)), nullptr);   // another repository
  EXPECT_EQ(facts.find<int>(FactKey("/r1/", "merged").id(a).id(b)), nullptr);   // another kind
  EXPECT_EQ(facts.find<long>(FactKey("/r1/", "landed").id(a).id(b)), nullptr);  // another type
  // A scope that ends where a kind begins is not another scope's kind.
  facts.keep(FactKey("/r1/x", "y").text("z"), 1, 0);
  EXPECT_EQ(facts.find<int>(FactKey("/r1/", "xy").text("z")), nullptr);
  // Filing again replaces.
  facts.keep(FactKey("/r1/", "landed").id(a).id(b), 8, 0);
  EXPECT_EQ(*facts.find<int>(FactKey("/r1/", "landed").id(a).id(b)), 8);
}

TEST(KnownFacts, StaysWithinItsBudgetLettingTheLeastRecentlyUsedGo) {
  KnownFacts facts(64 * 1024);
  for (int i = 0; i < 200; ++i) facts.keep(FactKey("s", "k").text(std::to_string(i)), std::string(1000, 'x'), 1000);
  EXPECT_LE(facts.bytes_held(), 64u * 1024);
  EXPECT_GT(facts.facts_held(), 20u);
  EXPECT_EQ(facts.find<std::string>(FactKey("s", "k").text("0")), nullptr);
  EXPECT_NE(facts.find<std::string>(FactKey("s", "k").text("199")), nullptr);
  // A fact used lately outlives older ones filed after it.
  KnownFacts small(16 * 1024);
  small.keep(FactKey("s", "k").text("first"), 1, 1000);
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(small.find<int>(FactKey("s", "k").text("first")), nullptr) << i;
    small.keep(FactKey("s", "k").text(std::to_string(i)), 2, 1000);
  }
  // One fact larger than the budget is not kept, and takes nothing with it.
  const size_t before = small.facts_held();
  small.keep(FactKey("s", "huge").text(""), std::string(), size_t(1) << 20);
  EXPECT_EQ(small.find<std::string>(FactKey("s", "huge").text("")), nullptr);
  EXPECT_EQ(small.facts_held(), before);
  // What was handed out stays valid after the store lets it go.
  auto held = small.find<int>(FactKey("s", "k").text("first"));
  small.clear();
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(small.bytes_held(), 0u);
}

TEST(KnownFacts, ThreadsFileAndFindAtOnce) {
  KnownFacts facts(256 * 1024);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const int n = (i * 7 + t) % 500;
        const FactKey key = FactKey("s", "n").text(std::to_string(n));
        if (auto found = facts.find<int>(key)) {
          if (*found != n) ++wrong;
        } else {
          facts.keep(key, n, 600);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(facts.bytes_held(), 256u * 1024);
}

}  // namespace
}  // namespace brisel
