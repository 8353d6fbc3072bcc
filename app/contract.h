// The page's side of the contract, read from the C++ declarations: the TypeScript type of every
// argument and answer of a command (from the core function the table row binds) and of every
// record and word set they reach (from Record<T>, Words<E> and word lists, core/base/record.h).
// tools/contract.cpp writes ui/src/bridge/records.ts and commands.ts from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/record.h"

namespace brisel {

// The TypeScript types met so far, each declared once under its name, in the order first met (a
// record before the records its fields reach).
class ContractTypes {
 public:
  // How a record reached from here is declared: as an answer (every field present, null where
  // optional) or as an argument (an optional field may also be left out).
  enum class Use { answer, argument };

  template <typename T, typename Shown = void>
  std::string type_of(Use use = Use::answer);

  // Declares a named type met outside any command (an event's payload, a page-side expansion).
  template <typename T>
  void declare() {
    (void)type_of<T>();
  }

  const std::vector<std::string>& declarations() const { return declarations_; }
  // Names given to two different C++ types, or one record used both as an answer and an argument.
  const std::vector<std::string>& clashes() const { return clashes_; }

 private:
  template <typename T, typename Shown>
  std::string scalar(Use use);
  template <typename R>
  std::string record(Use use);
  template <typename W>
  std::string words(std::string_view name, const std::vector<std::string_view>& list);
  template <typename R, typename Get, typename Shown>
  std::string member(const Field<Get, Shown>& f, Use use);

  // Reserves the name; false when it was declared already (by this type, or a clash is noted).
  bool claim(std::string_view name, const std::type_info& type, Use use);

  struct Claim {
    const std::type_info* type;
    Use use;
  };
  std::map<std::string, Claim, std::less<>> claimed_;
  std::vector<std::string> declarations_;
  std::vector<std::string> clashes_;
};

// The longest line the generated files write where they can break it.
inline constexpr size_t kLineWidth = 120;

// A word as TypeScript writes a string literal.
inline std::string ts_literal(std::string_view text) { return json_string(text); }

namespace contract_detail {

template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <typename T>
struct Vector : std::false_type {};
template <typename T, typename A>
struct Vector<std::vector<T, A>> : std::true_type {
  using type = T;
};

// `T | null` and `T[]` need parentheses around a union.
inline std::string grouped(const std::string& type) {
  return type.find(" | ") == std::string::npos ? type : "(" + type + ")";
}

template <typename R, typename Get>
struct FieldValue {
  using type = std::remove_cvref_t<std::invoke_result_t<const Get&, const R&>>;
};
template <typename R, typename T>
struct FieldValue<R, Shape<T>> {
  using type = T;
};

}  // namespace contract_detail

template <typename T, typename Shown>
std::string ContractTypes::type_of(Use use) {
  using namespace contract_detail;
  if constexpr (Optional<T>::value) {
    return grouped(type_of<typename Optional<T>::type, Shown>(use)) + " | null";
  } else if constexpr (Vector<T>::value) {
    return grouped(type_of<typename Vector<T>::type, Shown>(use)) + "[]";
  } else if constexpr (!std::is_void_v<Shown>) {
    return type_of<Shown>(use);
  } else if constexpr (DeclaredRecord<T>) {
    if constexpr (requires { Record<T>::value; }) {
      using Value = typename FieldValue<T, decltype(Record<T>::value)>::type;
      return type_of<Value>(use);
    } else {
      return record<T>(use);
    }
  } else if constexpr (WordEnum<T>) {
    std::vector<std::string_view> list;
    for (auto value : Words<T>::values) list.push_back(Words<T>::text(value));
    return words<T>(Words<T>::name, list);
  } else if constexpr (WordList<T>) {
    return words<T>(T::name, std::vector<std::string_view>(T::words.begin(), T::words.end()));
  } else {
    return scalar<T, Shown>(use);
  }
}

template <typename T, typename Shown>
std::string ContractTypes::scalar(Use use) {
  if constexpr (std::is_same_v<T, git_oid>) {
    return "Oid";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, char> || std::is_convertible_v<const T&, std::string_view>) {
    return "string";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // An argument read as a JSON object; an answer of any JSON.
    return use == Use::argument ? "Record<string, unknown>" : "unknown";
  } else {
    static_assert(sizeof(T) == 0, "no TypeScript type for this C++ type: declare it with Record<T> or Words<T>");
  }
}

template <typename W>
std::string ContractTypes::words(std::string_view name, const std::vector<std::string_view>& list) {
  if (claim(name, typeid(W), Use::answer)) {
    std::string text = "export type " + std::string(name) + " =";
    for (size_t i = 0; i < list.size(); ++i) text += (i == 0 ? " " : " | ") + ts_literal(list[i]);
    if (text.size() >= kLineWidth) {
      text = "export type " + std::string(name) + " =";
      for (std::string_view word : list) text += "\n  | " + ts_literal(word);
    }
    declarations_.push_back(text + ";");
  }
  return std::string(name);
}

template <typename R, typename Get, typename Shown>
std::string ContractTypes::member(const Field<Get, Shown>& f, Use use) {
  using Value = typename contract_detail::FieldValue<R, Get>::type;
  const bool may_be_left_out = use == Use::argument && contract_detail::Optional<Value>::value;
  return std::string(f.key) + (may_be_left_out ? "?: " : ": ") + type_of<Value, Shown>(use) + ";";
}

template <typename R>
std::string ContractTypes::record(Use use) {
  using D = Record<R>;
  const std::string name(D::name);
  if (!claim(name, typeid(R), use)) return name;
  const size_t slot = declarations_.size();
  declarations_.emplace_back();
  std::vector<std::string> common;
  std::apply([&](const auto&... f) { (common.push_back(member<R>(f, use)), ...); }, D::fields);
  std::string text;
  if constexpr (requires { D::forms; }) {
    text = "export type " + name + " =";
    std::apply(
        [&](const auto&... forms) {
          const auto one = [&](const auto& form) {
            std::string body = std::string(D::tag) + ": " + ts_literal(form.word) + ";";
            std::apply([&](const auto&... f) { ((body += " " + member<R>(f, use)), ...); }, form.fields);
            for (const auto& m : common) body += " " + m;
            body.pop_back();  // the last member's ";"
            text += "\n  | { " + body + " }";
          };
          (one(forms), ...);
        },
        D::forms);
    text += ";";
  } else {
    text = "export interface " + name + " {\n";
    for (const auto& m : common) text += "  " + m + "\n";
    text += "}";
  }
  declarations_[slot] = std::move(text);
  return name;
}

inline bool ContractTypes::claim(std::string_view name, const std::type_info& type, Use use) {
  auto it = claimed_.find(name);
  if (it == claimed_.end()) {
    claimed_.emplace(std::string(name), Claim{&type, use});
    return true;
  }
  if (*it->second.type != type) {
    clashes_.push_back(std::string(name) + " names two different records");
  } else if (it->second.use != use) {
    clashes_.push_back(std::string(name) + " is both an answer and an argument");
  }
  return false;
}

// One command as the page sees it: its argument keys in the order the command reads them, each
// with its type and whether it may be null, and the type of its answer.
struct CommandShape {
  struct Arg {
    std::string key;
    std::string type;
    bool optional = false;
  };
  std::vector<Arg> args;
  std::string answer;
};

}  // namespace brisel
