// The command binder: one table row binds a command's name and argument keys to the core function
// that serves it. The binder reads the arguments by the function's parameter types (with the
// readers and refusal texts of app/bridge.h), opens the repository once where the function takes
// `git_repository&`, calls the function and writes its answer with the one record writer
// (core/base/record.h). From the same types it describes the command to the contract generator.
#pragma once

#include <git2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/bridge.h"
#include "app/contract.h"
#include "core/base/cancel.h"
#include "core/repo/repo.h"

namespace brisel {

// An argument record read from a list (`delete_finished`'s FinishedDto, `rewrite_apply`'s
// RewriteStepInput): `name` (the record's name in the refusals, "FinishedDto"), `fields` (the
// record's keys in declared order, which is also the order of the array form) and
// `static T parse(ArgReader&)`. Every record declared with Record<T> has one, read field by field
// by the fields' types (at the end of this file).
template <typename T>
struct ArgRecord;

// A check of a command's arguments that must answer before the repository is opened (a blank
// commit message is refused even for a path that holds no repository): specialise with
// `static Result<void> check(...)` over the arguments as read (a repository argument is its path).
template <auto Fn>
struct PreCheck;

namespace binder {

template <typename T>
concept ArgumentRecord = requires { ArgRecord<T>::fields; };

// The record's name in the refusals: ArgRecord<T>::name ("FinishedDto").
template <typename T>
constexpr std::string_view record_name() {
  if constexpr (requires { ArgRecord<T>::name; }) {
    return ArgRecord<T>::name;
  } else {
    return "record";
  }
}

// What a parameter of type P is read into before the call.
struct RepoSlot {
  std::string path;
  Repository repo;
};

template <typename P>
struct Param {
  using Stored = std::remove_cvref_t<P>;
  static constexpr bool takes_key = true;
};
template <>
struct Param<git_repository&> {
  using Stored = RepoSlot;
  static constexpr bool takes_key = true;
};
template <>
struct Param<std::string_view> {
  using Stored = std::string;
  static constexpr bool takes_key = true;
};
template <>
struct Param<AppContext&> {
  using Stored = AppContext*;
  static constexpr bool takes_key = false;
};
template <>
struct Param<const AppContext&> : Param<AppContext&> {};

template <typename S>
S read_value(ArgReader& args, std::string_view key) {
  if constexpr (std::is_same_v<S, std::string>) {
    return args.text(key);
  } else if constexpr (std::is_same_v<S, std::optional<std::string>>) {
    return args.optional_text(key);
  } else if constexpr (std::is_same_v<S, bool>) {
    return args.boolean(key);
  } else if constexpr (std::is_same_v<S, uint64_t>) {
    return args.count(key);
  } else if constexpr (std::is_same_v<S, std::optional<uint64_t>>) {
    return args.optional_count(key);
  } else if constexpr (std::is_same_v<S, std::vector<std::string>>) {
    return args.texts(key);
  } else if constexpr (std::is_same_v<S, std::vector<uint64_t>>) {
    return args.counts(key);
  } else if constexpr (std::is_same_v<S, nlohmann::json>) {
    return args.object(key);
  } else if constexpr (requires { typename S::value_type; requires ArgumentRecord<typename S::value_type>; }) {
    using R = typename S::value_type;
    return args.records<R>(key, record_name<R>(), ArgRecord<R>::fields, &ArgRecord<R>::parse);
  } else {
    static_assert(sizeof(S) == 0, "no argument reader for this parameter type");
  }
}

AppContext& detached_context();

template <typename P>
typename Param<P>::Stored read_param(ArgReader& args, const Call& call, const std::string_view* keys, size_t& next) {
  using S = typename Param<P>::Stored;
  if constexpr (std::is_same_v<S, AppContext*>) {
    return call.app != nullptr ? call.app : &detached_context();
  } else if constexpr (std::is_same_v<S, RepoSlot>) {
    return RepoSlot{args.text(keys[next++]), nullptr};
  } else {
    return read_value<S>(args, keys[next++]);
  }
}

template <typename P>
decltype(auto) pass(typename Param<P>::Stored& stored) {
  using S = typename Param<P>::Stored;
  if constexpr (std::is_same_v<S, AppContext*>) {
    return static_cast<P>(*stored);
  } else if constexpr (std::is_same_v<S, RepoSlot>) {
    return static_cast<git_repository&>(*stored.repo);
  } else if constexpr (std::is_same_v<std::remove_cvref_t<P>, std::string_view>) {
    return std::string_view(stored);
  } else {
    return static_cast<S&>(stored);
  }
}

inline Result<void> open_slot(RepoSlot& slot) {
  slot.repo = BRISEL_TRY(open_repo(slot.path));
  return {};
}
template <typename S>
Result<void> open_slot(S&) {
  return {};
}

// The repository is closed before the answer is written: a large answer is written without the
// object caches of the walk that built it.
inline void release(RepoSlot& slot) { slot.repo.reset(); }
template <typename S>
void release(S&) {}

template <typename R>
Answer answer(R&& outcome, const Call& call) {
  if constexpr (requires { outcome.has_value(); outcome.error().message; }) {
    return respond(outcome, call);
  } else {
    return respond(Result<std::remove_cvref_t<R>>(std::forward<R>(outcome)), call);
  }
}

// The page's type of a parameter's argument, and of an answer.
template <typename P>
void describe_param(ContractTypes& types, const std::string_view* keys, size_t& next, CommandShape& shape) {
  using S = typename Param<P>::Stored;
  if constexpr (Param<P>::takes_key) {
    CommandShape::Arg arg{std::string(keys[next++]), "string", false};
    if constexpr (!std::is_same_v<S, RepoSlot>) {
      arg.type = types.type_of<S>(ContractTypes::Use::argument);
      arg.optional = contract_detail::Optional<S>::value;
    }
    shape.args.push_back(std::move(arg));
  }
}

template <typename R>
std::string answer_type(ContractTypes& types) {
  if constexpr (requires { typename R::value_type; typename R::error_type; }) {
    return answer_type<typename R::value_type>(types);
  } else if constexpr (std::is_void_v<R>) {
    return "null";
  } else {
    return types.type_of<R>();
  }
}

template <auto Fn>
struct Bound;

template <typename R, typename... P, R (*Fn)(P...)>
struct Bound<Fn> {
  static constexpr size_t key_count = (size_t{0} + ... + (Param<P>::takes_key ? 1 : 0));

  static Answer invoke(const Call& call, [[maybe_unused]] const std::string_view* keys) {
    // The call's stop signal reaches whatever the command waits on, however deep (core/base/cancel.h).
    CancelScope cancel(call.stop);
    ArgReader args(call);
    [[maybe_unused]] size_t next = 0;
    // Braced initialisation reads the arguments left to right, in the function's order.
    std::tuple<typename Param<P>::Stored...> values{read_param<P>(args, call, keys, next)...};
    if (args.failed()) return args.refusal();
    if constexpr (requires { PreCheck<Fn>::check; }) {
      Result<void> checked = std::apply([](const auto&... v) { return PreCheck<Fn>::check(v...); }, values);
      if (!checked) return std::unexpected(checked.error().message);
    }
    Result<void> opened = std::apply([](auto&... v) -> Result<void> {
      Result<void> first;
      ((first ? (void)(first = open_slot(v)) : (void)0), ...);
      return first;
    }, values);
    if (!opened) return std::unexpected(opened.error().message);
    auto outcome = std::apply([](auto&... v) { return Fn(pass<P>(v)...); }, values);
    std::apply([](auto&... v) { (release(v), ...); }, values);
    Answer answered = answer(std::move(outcome), call);
    // Whatever a stopped step reported on its way out, a cancelled call that did not finish says so.
    if (!answered && call.stop.stop_requested()) return std::unexpected(std::string(kCancelledText));
    return answered;
  }

  static void describe(ContractTypes& types, [[maybe_unused]] const std::string_view* keys, CommandShape& shape) {
    [[maybe_unused]] size_t next = 0;
    (describe_param<P>(types, keys, next, shape), ...);
    shape.answer = answer_type<R>(types);
  }
};

}  // namespace binder

inline constexpr size_t kMaxCommandKeys = 8;

struct Binding {
  Answer (*invoke)(const Call&, const std::string_view* keys) = nullptr;
  std::array<std::string_view, kMaxCommandKeys> keys{};
  void (*describe)(ContractTypes&, const std::string_view* keys, CommandShape&) = nullptr;
};

// `bind<stage_hunk>("path", "file", "header", "stage")`: the keys name the function's parameters
// in order (an AppContext& parameter takes no key).
template <auto Fn, typename... Keys>
constexpr Binding bind(Keys... keys) {
  static_assert(sizeof...(Keys) == binder::Bound<Fn>::key_count, "one key per argument of the function");
  static_assert(sizeof...(Keys) <= kMaxCommandKeys);
  return Binding{&binder::Bound<Fn>::invoke, {std::string_view(keys)...}, &binder::Bound<Fn>::describe};
}

// A declared record read as an argument: each field read by its member's type, in order.
template <typename T>
  requires DeclaredRecord<T>
struct ArgRecord<T> {
  static constexpr std::string_view name = Record<T>::name;
  static constexpr auto fields = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Record<T>::fields);
  static T parse(ArgReader& r) {
    T record;
    std::apply(
        [&](const auto&... f) {
          ((record.*(f.get) = binder::read_value<std::remove_cvref_t<decltype(record.*(f.get))>>(r, f.key)), ...);
        },
        Record<T>::fields);
    return record;
  }
};

}  // namespace brisel
