/*
 * Checks the TypeScript that ContractTypes writes for C++ records. Small sample records are
 * described through Record specializations, then each test asks a fresh ContractTypes for types
 * and compares the returned type text, the declarations and the noted clashes. A fresh object
 * matters because names once claimed stay claimed.
 */
#include "app/contract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brisel {
namespace {

struct Leaflet {
  std::optional<std::string> note;
  git_oid id{};
};
struct Crown {
  std::vector<Leaflet> leaves;
  std::optional<std::vector<uint32_t>> sizes;
};
struct OtherLeaflet {
  bool on = false;
};

}  // namespace

// The specializations stand outside the unnamed namespace because they belong to the Record
// template of brisel.
template <>
struct Record<Leaflet> {
  static constexpr std::string_view name = "LeafDto";
  static constexpr auto fields = std::tuple{field("note", &Leaflet::note), field("id", &Leaflet::id)};
};

template <>
struct Record<Crown> {
  static constexpr std::string_view name = "TreeDto";
  static constexpr auto fields = std::tuple{field("leaves", &Crown::leaves), field("sizes", &Crown::sizes)};
};

// The same name as Leaflet's: the generator must refuse it.
template <>
struct Record<OtherLeaflet> {
  static constexpr std::string_view name = "LeafDto";
  static constexpr auto fields = std::tuple{field("on", &OtherLeaflet::on)};
};

namespace {

TEST(Contract, DeclaresEachRecordOnceBeforeTheRecordsItReaches) {
  ContractTypes types;
  // The inner type "TreeDto[]" holds no union, so it gets no parentheses before " | null" is
  // added.
  EXPECT_EQ(types.type_of<std::optional<std::vector<Crown>>>(), "TreeDto[] | null");
  EXPECT_EQ(types.type_of<Leaflet>(), "LeafDto");
  // Asking for Leaflet again adds nothing: TreeDto reserved slot 0 before its leaves field reached
  // LeafDto, which took slot 1.
  ASSERT_EQ(types.declarations().size(), 2u);
  EXPECT_EQ(types.declarations()[0], "export interface TreeDto {\n  leaves: LeafDto[];\n  sizes: number[] | null;\n}");
  EXPECT_EQ(types.declarations()[1], "export interface LeafDto {\n  note: string | null;\n  id: Oid;\n}");
  EXPECT_TRUE(types.clashes().empty());
}

TEST(Contract, AnArgumentRecordMayLeaveOutItsOptionalFields) {
  ContractTypes types;
  EXPECT_EQ(types.type_of<std::vector<Leaflet>>(ContractTypes::Use::argument), "LeafDto[]");
  // Only note gains the "?", since it is optional in C++; id must still be sent.
  EXPECT_EQ(types.declarations()[0], "export interface LeafDto {\n  note?: string | null;\n  id: Oid;\n}");
}

TEST(Contract, RefusesOneNameForTwoRecordsOrTwoUses) {
  ContractTypes types;
  types.declare<Leaflet>();
  // The name is already held by Leaflet, so this notes the first clash; the next call matches the
  // type but not the use, which notes the second.
  types.declare<OtherLeaflet>();
  (void)types.type_of<Leaflet>(ContractTypes::Use::argument);
  EXPECT_EQ(types.clashes(), (std::vector<std::string>{"LeafDto names two different records",
                                                       "LeafDto is both an answer and an argument"}));
}

}  // namespace
}  // namespace brisel
