#pragma once

// Strict JSON records.
//
// A record type is described once, by specialising `json::Record<T>` with its name and its fields
// in declared order; that description gives the strict readers (`from_text`, `from_value`), the
// ordered writers (`to_text`, compact or pretty) and the value-tree form (`to_value`). Enumerations
// are described by specialising `json::Enum<E>` with their texts in declaration order.
//
//   template <> struct json::Record<WindowSize> {
//     static constexpr std::string_view name = "WindowSize";
//     static constexpr auto fields = std::tuple{
//         json::required("width", &WindowSize::width),
//         json::required("height", &WindowSize::height)};
//   };
//
// Field kinds: `required` (absent = "missing field"), `optional` (a std::optional member; absent or
// null = no value), `defaulted` (absent = the given default or a value-initialised member; null is
// refused). `optional(...).omit_if_none()` leaves an empty optional out when writing instead of
// writing null. Member types: std::string, bool, the fixed-width integers, float (written as the
// shortest 32-bit text), double, std::vector<T>, std::optional<T>, std::map<std::string, T> (an
// object, keys in ascending order), json::Value (any value), described enumerations and described
// records. Further member types get a `json::Codec<T>` specialisation.
//
// `field.omit_if_default()` leaves a member equal to its default out when writing: the default
// given to `defaulted`, else a value-initialised member.
//
// The text reader refuses strings that are not UTF-8 (raw bytes or lone surrogate escapes); the
// writers write each ill-formed UTF-8 sequence as U+FFFD.
//
// Headers: "core/json_record.hpp" describes records (and declares the codecs, `Reader` and
// `Writer`); this header adds the entry points. Value trees are only declared here
// ("core/json_fwd.hpp"); code that builds or inspects one, `to_value` included, includes
// "core/json_tree.hpp".

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_fwd.hpp"
#include "core/json_record.hpp"

namespace vantrel::json {

namespace detail {

// Reads into `target` through `read`, which is given the reader.
using ReadInto = bool (*)(Reader& r, void* target);

template <class T>
bool read_into(Reader& r, void* target) {
  return Codec<T>::read(r, *static_cast<T*>(target));
}

// One document of `text`, read by the text reader; nothing but whitespace may follow it.
std::expected<void, JsonError> read_text(std::string_view text, ReadInto read, void* target,
                                         Positions positions);
// A value tree, read by the value reader.
std::expected<void, JsonError> read_value(const Value& v, ReadInto read, void* target);

}  // namespace detail

// One document; nothing but whitespace may follow it.
template <class T>
std::expected<T, JsonError> from_text(std::string_view text,
                                      Positions positions = Positions::Shown) {
  T out{};
  if (auto done = detail::read_text(text, &detail::read_into<T>, &out, positions); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

template <class T>
std::expected<T, JsonError> from_value(const Value& v) {
  T out{};
  if (auto done = detail::read_value(v, &detail::read_into<T>, &out); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v, Style style = Style::Compact) {
  Writer w(style);
  Codec<T>::write(w, v);
  return std::move(w).take();
}

// The value tree of a record (its objects keep their keys sorted); needs "core/json_tree.hpp".
template <class T>
detail::DependentValue<T> to_value(const T& v) {
  return Codec<T>::to_value(v);
}

}  // namespace vantrel::json
