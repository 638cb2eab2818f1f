#pragma once

// Record descriptions and their codecs: what a header that describes a record type needs. The
// entry points (`from_text`, `to_text`, ...) and the description of the layer are in
// "core/json.hpp".

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

namespace vantrel::json {

// ---------------------------------------------------------------------------------------------
// Writing

// Writes JSON text in the order it is given; pretty style indents by two spaces and leaves no
// line break after the last closing bracket.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  // A value tree; its objects are written with their keys in ascending byte order.
  void value(const Value& v);

  // Room for `bytes` of text in all, so that writing up to there never moves what is written.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  std::string take() && { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent();

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_items_;
};

// ---------------------------------------------------------------------------------------------
// Reading

enum class Structure { Object, Array };
enum class Accept { Object, Array, ObjectOrArray };

// The pull interface that codecs read through. Every method returns false after recording the
// first error; the reader is then spent.
class Reader {
 public:
  virtual ~Reader() = default;

  virtual bool read_string(std::string& out, std::string_view expected) = 0;
  virtual bool read_bool(bool& out) = 0;
  // An integer within [0, max]; `width` names it in messages ("u32").
  virtual bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) = 0;
  virtual bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                           std::string_view width) = 0;
  // Any number, integers included.
  virtual bool read_number(double& out, std::string_view expected) = 0;
  virtual bool read_any(Value& out) = 0;
  virtual bool skip() = 0;
  // Consumes a null when the next value is one.
  virtual bool take_null(bool& was_null) = 0;

  virtual bool begin(Accept accept, Structure& found, std::string_view expected) = 0;
  // Next key of the open object; has = false (and the object closed) at its end.
  virtual bool next_key(std::string_view& key, bool& has) = 0;
  // Next element of the open array; has = false (and the array closed) at its end.
  virtual bool next_element(bool& has) = 0;
  // Closes an array of which `consumed` elements were read; more elements are an error.
  virtual bool finish_array(std::size_t consumed) = 0;
  // A string naming one of `names`, or a one-key object {"name": null}.
  virtual bool read_variant(std::span<const std::string_view> names, std::string_view type_name,
                            std::size_t& index) = 0;

  // Records `message` as the error (with the position, for the text reader); returns false.
  virtual bool fail(std::string message) = 0;

  const JsonError& error() const { return error_; }

 protected:
  JsonError error_;
};

// The text that reader messages use for a value ("integer `5`", "map", ...).
std::string describe_found(const Value& v);

// ---------------------------------------------------------------------------------------------
// Descriptions

template <class T>
struct Record;  // specialise: static constexpr std::string_view name; static constexpr auto fields

template <class E>
struct Enum;  // specialise: static constexpr std::string_view name; static constexpr std::array
              // names

template <class T>
concept DescribedRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  { Enum<E>::name } -> std::convertible_to<std::string_view>;
  Enum<E>::names;
};

template <class T>
struct Codec;

enum class FieldKind { Required, Optional, Defaulted };

struct NoDefault {};

template <class C, class M, class D = NoDefault, class Cdc = Codec<M>, bool OmitDefault = false>
struct Field {
  using Class = C;
  using Member = M;
  using Default = D;
  using CodecType = Cdc;
  static constexpr bool omit_default = OmitDefault;
  std::string_view key;
  M C::*member;
  FieldKind kind;
  bool omit_none = false;
  D make_default{};

  // An empty optional is left out when writing instead of being written as null.
  constexpr Field omit_if_none() const {
    Field f = *this;
    f.omit_none = true;
    return f;
  }

  // A member equal to its default (the one given to `defaulted`, else a value-initialised
  // member) is left out when writing.
  constexpr Field<C, M, D, Cdc, true> omit_if_default() const {
    static_assert(std::equality_comparable<M>);
    return {key, member, kind, omit_none, make_default};
  }

  // This field read and written by `Other` instead of the member type's codec.
  template <class Other>
  constexpr Field<C, M, D, Other, OmitDefault> with_codec() const {
    return {key, member, kind, omit_none, make_default};
  }
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member) {
  return {key, member, FieldKind::Required};
}

template <class C, class M>
constexpr Field<C, std::optional<M>> optional(std::string_view key, std::optional<M> C::*member) {
  return {key, member, FieldKind::Optional};
}

// Absent: a value-initialised member (an empty list, 0, false, "").
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view key, M C::*member) {
  return {key, member, FieldKind::Defaulted};
}

// Absent: make_default().
template <class C, class M, class D>
constexpr Field<C, M, D> defaulted(std::string_view key, M C::*member, D make_default) {
  return {key, member, FieldKind::Defaulted, false, make_default};
}

// ---------------------------------------------------------------------------------------------
// Codecs
//
// `to_value` of the codecs below builds a value tree: calling it needs "core/json_tree.hpp".

namespace detail {

// Value, named through T, so that a template needs the full tree only where it is instantiated.
template <class T>
struct DependentValueOf {
  using type = Value;
};
template <class T>
using DependentValue = typename DependentValueOf<T>::type;

}  // namespace detail

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out, "a string"); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static Value to_value(const std::string& v);
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value to_value(bool v);
};

template <class I>
constexpr std::string_view integer_width_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>)
    return "i32";
  else
    return "i64";
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) struct Codec<I> {
  static bool read(Reader& r, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t v = 0;
      if (!r.read_unsigned(v, std::numeric_limits<I>::max(), integer_width_name<I>())) return false;
      out = static_cast<I>(v);
    } else {
      std::int64_t v = 0;
      if (!r.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                         integer_width_name<I>()))
        return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>)
      w.u64(v);
    else
      w.i64(v);
  }
  static detail::DependentValue<I> to_value(I v) {
    if constexpr (std::is_unsigned_v<I>)
      return static_cast<std::uint64_t>(v);
    else
      return static_cast<std::int64_t>(v);
  }
};

// A 32-bit float: any number, narrowed (a magnitude beyond the 32-bit range becomes infinity,
// which is written as null).
template <>
struct Codec<float> {
  static bool read(Reader& r, float& out);
  static void write(Writer& w, float v) { w.f32(v); }
  static Value to_value(float v);
};

// A 32-bit float field that must stay writable: a magnitude beyond the 32-bit range is refused
// ("invalid value: floating point `1e39`, expected f32"). Use with `.with_codec<FiniteF32>()`.
struct FiniteF32 {
  static bool read(Reader& r, float& out);
  static void write(Writer& w, float v) { w.f32(v); }
  static Value to_value(float v);
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return r.read_number(out, "f64"); }
  static void write(Writer& w, double v) { w.f64(v); }
  static Value to_value(double v);
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_any(out); }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v);
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    bool was_null = false;
    if (!r.take_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return Codec<T>::read(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
  static detail::DependentValue<T> to_value(const std::optional<T>& v) {
    return v ? Codec<T>::to_value(*v) : detail::DependentValue<T>();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    Structure s;
    if (!r.begin(Accept::Array, s, "a sequence")) return false;
    out.clear();
    for (;;) {
      bool has = false;
      if (!r.next_element(has)) return false;
      if (!has) return true;
      if (!Codec<T>::read(r, out.emplace_back())) return false;
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static detail::DependentValue<T> to_value(const std::vector<T>& v) {
    auto a = detail::DependentValue<T>::array();
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return a;
  }
};

// A JSON object read as a map ordered by key; a key given twice keeps its later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& out) {
    Structure s;
    if (!r.begin(Accept::Object, s, "a map")) return false;
    out.clear();
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!r.next_key(key, has)) return false;
      if (!has) return true;
      // The key may view the reader's scratch space, which reading the value reuses.
      if (!Codec<T>::read(r, out[std::string(key)])) return false;
    }
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static detail::DependentValue<T> to_value(const std::map<std::string, T>& v) {
    auto obj = detail::DependentValue<T>::object();
    for (const auto& [k, e] : v) obj[k] = Codec<T>::to_value(e);
    return obj;
  }
};

template <class E>
constexpr std::string_view enum_text(E e) {
  return Enum<E>::names[static_cast<std::size_t>(e)];
}

template <class E>
constexpr std::optional<E> enum_from_text(std::string_view s) {
  for (std::size_t i = 0; i < Enum<E>::names.size(); ++i)
    if (Enum<E>::names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

template <DescribedEnum E>
struct Codec<E> {
  static bool read(Reader& r, E& out) {
    std::size_t index = 0;
    if (!r.read_variant(std::span<const std::string_view>(Enum<E>::names), Enum<E>::name, index))
      return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(Writer& w, E v) { w.string(enum_text(v)); }
  static detail::DependentValue<E> to_value(E v) {
    return detail::DependentValue<E>(std::string(enum_text(v)));
  }
};

namespace detail {

template <class T>
constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T>
std::string struct_expectation() {
  return "struct " + std::string(Record<T>::name);
}

template <class T>
std::string positional_expectation() {
  return "struct " + std::string(Record<T>::name) + " with " + std::to_string(field_count<T>) +
         " elements";
}

// Keys sorted for lookup, with their field index.
template <class T>
struct KeyIndex {
  static constexpr std::size_t N = field_count<T>;
  std::array<std::pair<std::string_view, std::size_t>, N> entries{};

  constexpr KeyIndex() {
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((entries[i] = {f.key, i}, ++i), ...); }, Record<T>::fields);
    for (std::size_t a = 1; a < N; ++a)
      for (std::size_t b = a; b > 0 && entries[b].first < entries[b - 1].first; --b)
        std::swap(entries[b], entries[b - 1]);
  }

  constexpr int find(std::string_view key) const {
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (entries[mid].first < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < N && entries[lo].first == key ? static_cast<int>(entries[lo].second) : -1;
  }
};

template <class T, std::size_t I>
bool read_field(Reader& r, T& out) {
  const auto& f = std::get<I>(Record<T>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  return F::CodecType::read(r, out.*(f.member));
}

template <class T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
  return std::array<bool (*)(Reader&, T&), sizeof...(I)>{&read_field<T, I>...};
}

template <class F, class T>
void apply_absent(const F& f, T& out) {
  using M = typename F::Member;
  if constexpr (std::is_same_v<typename F::Default, NoDefault>)
    out.*(f.member) = M{};
  else
    out.*(f.member) = f.make_default();
}

// Whether writing leaves the field out: an empty optional under omit_if_none, a default value
// under omit_if_default.
template <class F, class T>
bool left_out(const F& f, const T& v) {
  using M = typename F::Member;
  const M& m = v.*(f.member);
  if constexpr (requires { m.has_value(); }) {
    if (f.omit_none && !m.has_value()) return true;
  }
  if constexpr (F::omit_default) {
    if constexpr (std::is_same_v<typename F::Default, NoDefault>)
      return m == M{};
    else
      return m == f.make_default();
  }
  return false;
}

template <class T>
bool finish_object(Reader& r, T& out, const std::bitset<field_count<T>>& seen) {
  bool ok = true;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (ok && !seen[i]) {
                if (f.kind == FieldKind::Required)
                  ok = r.fail("missing field `" + std::string(f.key) + "`");
                else
                  apply_absent(f, out);
              }
              ++i;
            }(),
            ...);
      },
      Record<T>::fields);
  return ok;
}

template <class T>
bool read_positional(Reader& r, T& out) {
  bool ok = true;
  bool ended = false;
  std::size_t consumed = 0;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!ok) return;
              if (!ended) {
                bool has = false;
                if (!r.next_element(has)) {
                  ok = false;
                  return;
                }
                if (has) {
                  ++consumed;
                  using F = std::remove_cvref_t<decltype(f)>;
                  ok = F::CodecType::read(r, out.*(f.member));
                  ++i;
                  return;
                }
                ended = true;
              }
              if (f.kind == FieldKind::Required)
                ok = r.fail("invalid length " + std::to_string(i) + ", expected " +
                            positional_expectation<T>());
              else
                apply_absent(f, out);
              ++i;
            }(),
            ...);
      },
      Record<T>::fields);
  if (!ok) return false;
  return ended || r.finish_array(consumed);
}

}  // namespace detail

template <DescribedRecord T>
struct Codec<T> {
  static bool read(Reader& r, T& out) {
    static constexpr detail::KeyIndex<T> index{};
    static constexpr auto readers =
        detail::field_readers<T>(std::make_index_sequence<detail::field_count<T>>{});
    Structure s;
    if (!r.begin(Accept::ObjectOrArray, s, detail::struct_expectation<T>())) return false;
    if (s == Structure::Array) return detail::read_positional(r, out);
    std::bitset<detail::field_count<T>> seen;
    for (;;) {
      std::string_view key;
      bool has = false;
      if (!r.next_key(key, has)) return false;
      if (!has) break;
      int i = index.find(key);
      if (i < 0) {
        if (!r.skip()) return false;
        continue;
      }
      if (seen[static_cast<std::size_t>(i)])
        return r.fail("duplicate field `" + std::string(key) + "`");
      seen.set(static_cast<std::size_t>(i));
      if (!readers[static_cast<std::size_t>(i)](r, out)) return false;
    }
    return detail::finish_object(r, out, seen);
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (detail::left_out(f, v)) return;
                w.key(f.key);
                std::remove_cvref_t<decltype(f)>::CodecType::write(w, v.*(f.member));
              }(),
              ...);
        },
        Record<T>::fields);
    w.end_object();
  }

  static detail::DependentValue<T> to_value(const T& v) {
    auto obj = detail::DependentValue<T>::object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (detail::left_out(f, v)) return;
                obj[std::string(f.key)] =
                    std::remove_cvref_t<decltype(f)>::CodecType::to_value(v.*(f.member));
              }(),
              ...);
        },
        Record<T>::fields);
    return obj;
  }
};

}  // namespace vantrel::json
