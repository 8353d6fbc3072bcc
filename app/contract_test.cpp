#include "app/contract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brisel {
namespace {

struct Leaf {
  std::optional<std::string> note;
  git_oid id{};
};
struct Tree {
  std::vector<Leaf> leaves;
  std::optional<std::vector<uint32_t>> sizes;
};
struct OtherLeaf {
  bool on = false;
};

}  // namespace

template <>
struct Record<Leaf> {
  static constexpr std::string_view name = "LeafDto";
  static constexpr auto fields = std::tuple{field("note", &Leaf::note), field("id", &Leaf::id)};
};

template <>
struct Record<Tree> {
  static constexpr std::string_view name = "TreeDto";
  static constexpr auto fields = std::tuple{field("leaves", &Tree::leaves), field("sizes", &Tree::sizes)};
};

// The same name as Leaf's: the generator must refuse it.
template <>
struct Record<OtherLeaf> {
  static constexpr std::string_view name = "LeafDto";
  static constexpr auto fields = std::tuple{field("on", &OtherLeaf::on)};
};

namespace {

TEST(Contract, DeclaresEachRecordOnceBeforeTheRecordsItReaches) {
  ContractTypes types;
  EXPECT_EQ(types.type_of<std::optional<std::vector<Tree>>>(), "TreeDto[] | null");
  EXPECT_EQ(types.type_of<Leaf>(), "LeafDto");
  ASSERT_EQ(types.declarations().size(), 2u);
  EXPECT_EQ(types.declarations()[0], "export interface TreeDto {\n  leaves: LeafDto[];\n  sizes: number[] | null;\n}");
  EXPECT_EQ(types.declarations()[1], "export interface LeafDto {\n  note: string | null;\n  id: Oid;\n}");
  EXPECT_TRUE(types.clashes().empty());
}

TEST(Contract, AnArgumentRecordMayLeaveOutItsOptionalFields) {
  ContractTypes types;
  EXPECT_EQ(types.type_of<std::vector<Leaf>>(ContractTypes::Use::argument), "LeafDto[]");
  EXPECT_EQ(types.declarations()[0], "export interface LeafDto {\n  note?: string | null;\n  id: Oid;\n}");
}

TEST(Contract, RefusesOneNameForTwoRecordsOrTwoUses) {
  ContractTypes types;
  types.declare<Leaf>();
  types.declare<OtherLeaf>();
  (void)types.type_of<Leaf>(ContractTypes::Use::argument);
  EXPECT_EQ(types.clashes(), (std::vector<std::string>{"LeafDto names two different records",
                                                       "LeafDto is both an answer and an argument"}));
}

}  // namespace
}  // namespace brisel
