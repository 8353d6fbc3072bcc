// Answer records declared once. Each record the commands answer with lists its JSON fields, in
// the order they are written, in a `Record<T>` beside its struct; `write_json` writes any declared
// record from that list, and the contract generator (tools/contract.cpp) writes the page's
// TypeScript types from the same list, so the two sides cannot drift apart.
//
//   template <>
//   struct Record<TagDto> {
//     static constexpr std::string_view name = "TagDto";
//     static constexpr auto fields = std::tuple{
//         field("name", &TagDto::name), field("target", &TagDto::target), ...};
//   };
//
// How a value is written follows its C++ type: text (invalid UTF-8 replaced), numbers, booleans,
// `git_oid` as 40 hex digits, an enumeration with `Words<E>` as its word, `std::optional` as the
// value or null, `std::vector` as an array, a declared record as an object.
#pragma once

#include <git2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/base/git.h"
#include "core/base/json_writer.h"

namespace brisel {

// A record's declaration: `name`, the record's name on both sides of the bridge (the page's type
// of the same name is generated from it), and `fields`, a tuple of `field(...)`. Two optional
// members:
//   `tag` and `forms`: a record written in one of several forms, each a `form(...)` with the
//   tag's word, when it applies and its own fields, written after the tag and before the common
//   `fields`.
//   `value`: the record is written as this one member alone, not as an object.
// A record whose answer is written by hand (the streamed commit graph) declares `written_by_hand`
// and `shape<T>(key)` fields: they describe its JSON for the page and are never read.
template <typename T>
struct Record;

// An enumeration written as a word: `name` (the page's type), every value in `values`, and
// `text`, the function that gives a value's word.
template <typename E>
struct Words;

// A set of words kept as text in a record (a conflict's kind): a struct with `name` and `words`.
// Named as a field's shown type, it tells the page which texts the field can hold.
template <typename W>
concept WordList = requires {
  W::name;
  W::words;
};

template <typename T>
concept DeclaredRecord = requires { Record<T>::name; };

template <typename E>
concept WordEnum = std::is_enum_v<E> && requires { Words<E>::values; };

// A field of record R: its key and how to read it (a member, or a function of the record).
// `Shown`, when not void, is a WordEnum or WordList the page is told the field's words are.
template <typename Get, typename Shown = void>
struct Field {
  std::string_view key;
  Get get;
  using shown = Shown;
};

template <typename Shown = void, typename Get>
constexpr Field<Get, Shown> field(std::string_view key, Get get) {
  return {key, get};
}

// The type of a field that only describes a hand-written answer.
template <typename T>
struct Shape {
  using type = T;
};

template <typename T>
constexpr Field<Shape<T>> shape(std::string_view key) {
  return {key, Shape<T>{}};
}

// One form of a record written in several: the tag's word, when the form applies, its fields.
template <typename R, typename Fields>
struct Form {
  std::string_view word;
  bool (*applies)(const R&);
  Fields fields;
};

template <typename R, typename... F>
constexpr Form<R, std::tuple<F...>> form(std::string_view word, bool (*applies)(const R&), F... fields) {
  return {word, applies, std::tuple<F...>{fields...}};
}

template <typename T>
void write_json(JsonWriter& w, const T& value);

namespace record_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename R, typename Get, typename Shown>
void write_field(JsonWriter&, const R&, const Field<Get, Shown>&) {
  static_assert(sizeof(Get) == 0, "a shape field describes a hand-written answer and is never written");
}

template <typename R, typename Get, typename Shown>
  requires std::is_invocable_v<const Get&, const R&>
void write_field(JsonWriter& w, const R& record, const Field<Get, Shown>& f) {
  w.key(f.key);
  write_json(w, std::invoke(f.get, record));
}

template <typename R>
void write_record(JsonWriter& w, const R& record) {
  using D = Record<R>;
  static_assert(!requires { D::written_by_hand; }, "this record's answer is written by hand");
  if constexpr (requires { D::value; }) {
    write_json(w, std::invoke(D::value, record));
  } else {
    w.begin_object();
    if constexpr (requires { D::forms; }) {
      std::apply(
          [&](const auto&... forms) {
            bool written = false;
            const auto write_form = [&](const auto& form) {
              if (written || !form.applies(record)) return;
              written = true;
              w.key(D::tag).value(form.word);
              std::apply([&](const auto&... f) { (write_field(w, record, f), ...); }, form.fields);
            };
            (write_form(forms), ...);
          },
          D::forms);
    }
    std::apply([&](const auto&... f) { (write_field(w, record, f), ...); }, D::fields);
    w.end_object();
  }
}

}  // namespace record_detail

// The one writer of answers: a declared record, an enumeration's word, an optional, a list, or a
// plain value.
template <typename T>
void write_json(JsonWriter& w, const T& value) {
  if constexpr (DeclaredRecord<T>) {
    record_detail::write_record(w, value);
  } else if constexpr (WordEnum<T>) {
    w.value(Words<T>::text(value));
  } else if constexpr (record_detail::IsOptional<T>::value) {
    if (value) {
      write_json(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (record_detail::IsVector<T>::value) {
    w.begin_array();
    for (const auto& item : value) write_json(w, item);
    w.end_array();
  } else if constexpr (std::is_same_v<T, git_oid>) {
    w.value(oid_hex(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    w.value(value);
  } else if constexpr (std::is_same_v<T, char>) {
    w.value(std::string_view(&value, 1));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.value(static_cast<int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    w.value(static_cast<uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.value(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.value(std::string_view(value));
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare it with Record<T> or Words<T>");
  }
}

template <typename T>
std::string to_json_text(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return w.take();
}

}  // namespace brisel
