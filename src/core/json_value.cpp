/*
 * Reads records out of an already parsed value tree through the Reader interface. `next_` points
 * at the value the next read call consumes, and `frames_` is a stack holding each open object or
 * array with an iterator over its children. `begin` pushes a frame, `next_key`/`next_element`
 * point `next_` at the following child and pop the frame at the end. Scalar reads only inspect
 * `next_` and never advance it, so a codec must ask for each child before reading it. Errors carry
 * a message and no position, and `detail::read_value` runs a type-erased read over one tree.
 */
#include "core/json.hpp"

#include <vector>

#include "core/json_internal.hpp"
#include "core/json_tree.hpp"

// The value reader: records read from an already parsed value tree.

namespace vantrel::json {

namespace {

// Reads an already parsed value tree: keys come in ascending byte order, no positions.
class ValueReader final : public Reader {
 public:
  // The first read call consumes the whole root; no frame is open until `begin`.
  explicit ValueReader(const Value& root) : next_(&root) {}

  // Every failure path ends here; a later call overwrites the message, and returning false lets
  // callers write `return fail(...)`.
  bool fail(std::string message) override {
    error_.message = std::move(message);
    return false;
  }

  bool read_string(std::string& out, std::string_view expected) override {
    if (!next_->is_string()) return invalid_type(*next_, expected);
    out = next_->get_ref<const std::string&>();
    return true;
  }

  bool read_bool(bool& out) override {
    if (!next_->is_boolean()) return invalid_type(*next_, "a boolean");
    out = next_->get<bool>();
    return true;
  }

  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) override {
    const Value& v = *next_;
    // Checked first because nlohmann's `is_number_integer` is also true for unsigned numbers, so
    // the second branch only sees signed ones. For a u8 (max 255), 300 fails as an invalid value,
    // -1 fails `i < 0`, and 1.5 fails as an invalid type named "u8".
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      if (u > max) return fail(invalid_value_message(describe_found(v), width));
      out = u;
      return true;
    }
    if (v.is_number_integer()) {
      std::int64_t i = v.get<std::int64_t>();
      if (i < 0 || static_cast<std::uint64_t>(i) > max)
        return fail(invalid_value_message(describe_found(v), width));
      out = static_cast<std::uint64_t>(i);
      return true;
    }
    return invalid_type(v, width);
  }

  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view width) override {
    const Value& v = *next_;
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      // `max` is never negative here, so the cast is exact; for an i8, 200 exceeds 127 and fails.
      if (u > static_cast<std::uint64_t>(max))
        return fail(invalid_value_message(describe_found(v), width));
      out = static_cast<std::int64_t>(u);
      return true;
    }
    if (v.is_number_integer()) {
      std::int64_t i = v.get<std::int64_t>();
      if (i < min || i > max) return fail(invalid_value_message(describe_found(v), width));
      out = i;
      return true;
    }
    return invalid_type(v, width);
  }

  bool read_number(double& out, std::string_view expected) override {
    if (!next_->is_number()) return invalid_type(*next_, expected);
    // Integers are accepted too and converted to double.
    out = next_->get<double>();
    return true;
  }

  bool read_any(Value& out) override {
    out = *next_;
    return true;
  }

  // Nothing to do: the next `next_key` or `next_element` repoints `next_` past the skipped value.
  bool skip() override { return true; }

  // Does not consume: after a non-null, the optional codec reads the same value through the
  // unchanged `next_`.
  bool take_null(bool& was_null) override {
    was_null = next_->is_null();
    return true;
  }

  bool begin(Accept accept, Structure& found, std::string_view expected) override {
    const Value& v = *next_;
    if (v.is_object() && accept != Accept::Array) {
      found = Structure::Object;
    } else if (v.is_array() && accept != Accept::Object) {
      found = Structure::Array;
    } else {
      return invalid_type(v, expected);
    }
    // The frame's iterator starts at the first child; `next_` moves only when a child is asked
    // for.
    frames_.push_back({&v, v.cbegin()});
    return true;
  }

  bool next_key(std::string_view& key, bool& has) override {
    Frame& f = frames_.back();
    if (f.it == f.node->cend()) {
      has = false;
      // Popping brings the enclosing structure's frame back to the top.
      frames_.pop_back();
      return true;
    }
    // The key views the string held in the tree, not a copy.
    key = f.it.key();
    next_ = &*f.it;
    ++f.it;
    has = true;
    return true;
  }

  bool next_element(bool& has) override {
    Frame& f = frames_.back();
    if (f.it == f.node->cend()) {
      has = false;
      frames_.pop_back();
      return true;
    }
    next_ = &*f.it;
    ++f.it;
    has = true;
    return true;
  }

  // `consumed` is unused because the frame's iterator already knows how far reading got. With two
  // positional fields and three elements, this reports "invalid length 3, expected fewer elements
  // in array".
  bool finish_array(std::size_t) override {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.it == f.node->cend()) return true;
    return fail("invalid length " + std::to_string(f.node->size()) +
                ", expected fewer elements in array");
  }

  bool read_variant(std::span<const std::string_view> names, std::string_view,
                    std::size_t& index) override {
    const Value& v = *next_;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      auto i = find_name(names, s);
      if (!i) return fail(unknown_variant_message(s, names));
      index = *i;
      return true;
    }
    if (v.is_object()) {
      // `{"red": null}` yields the index of "red"; `{}` or two keys fail here, and `{"red": 1}`
      // fails below as not a unit variant.
      if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
      auto it = v.cbegin();
      auto i = find_name(names, it.key());
      if (!i) return fail(unknown_variant_message(it.key(), names));
      if (!it->is_null()) return invalid_type(*it, "unit variant");
      index = *i;
      return true;
    }
    return invalid_type(v, "string or map");
  }

 private:
  struct Frame {
    const Value* node;
    Value::const_iterator it;
  };

  bool invalid_type(const Value& v, std::string_view expected) {
    return fail(invalid_type_message(describe_found(v), expected));
  }

  const Value* next_;
  std::vector<Frame> frames_;
};

}  // namespace

// `read` receives the reader and the untyped target; on failure the recorded error is copied out.
std::expected<void, JsonError> detail::read_value(const Value& v, ReadInto read, void* target) {
  ValueReader r(v);
  if (!read(r, target)) return std::unexpected(r.error());
  return {};
}

}  // namespace vantrel::json
