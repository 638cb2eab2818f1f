/*
 * Provides UTF-8 text helpers and path checks. They trim and collapse whitespace over the Unicode
 * White_Space code points, lower-case through an ICU case map, count characters and repair
 * ill-formed bytes. Other helpers test that a name or path is plain or lies inside another. The
 * whitespace functions share decode_at, which reads one scalar at a time. The ICU map is opened
 * once per thread, and any ICU failure returns the input unchanged.
 */
#include "core/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <unicode/ucasemap.h>

#include "core/utf8.hpp"
#include "platform/staging_folder.hpp"

namespace vantrel {
namespace {

// The code points of the Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the scalar starting at s[i] (valid UTF-8 assumed) and its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte decides the length, and the mask keeps its payload bits. Example: C3 A9 gives
  // len 2, then 0xC3 & 0x1F = 3 and (3 << 6) | 0x29 = 0xE9. A sequence cut off by the end of s is
  // read as its single lead byte.
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size()) {
    len = 1;
    return b;
  }
  if (len == 1) return b;
  std::uint32_t c = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const std::uint32_t c = decode_at(s, i, len);
    if (is_white_space(c)) {
      // Whitespace before any kept character is dropped. A run of it becomes one space only when
      // another character follows, so two spaces, "a", a tab, "b" and a space give "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string to_lower_unicode(std::string_view s) {
  struct CloseCaseMap {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  thread_local std::unique_ptr<UCaseMap, CloseCaseMap> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) m = nullptr;
    return std::unique_ptr<UCaseMap, CloseCaseMap>(m);
  }();
  // Without a case map, or with input too large for ICU's 32-bit lengths once the buffer grows by
  // half, the text is returned unchanged.
  if (!map || s.size() > INT32_MAX / 3) return std::string(s);
  // Lower-casing grows UTF-8 text by at most half; one retry covers any remaining case.
  std::string out(s.size() + s.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                             static_cast<std::int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the needed length in n; the buffer is resized to it and the call
      // is made once more.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Two overflows in a row fall back to the unchanged input.
  return std::string(s);
}

// Counts bytes that are not continuation bytes, so a stray continuation byte in ill-formed text
// adds nothing.
std::size_t utf8_char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (const std::size_t len = utf8_length(bytes, i)) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    // The ill-formed start of a sequence (or its one byte) becomes one U+FFFD.
    out += kReplacement;
    // Advances at least one byte even when the ill-formed stretch is reported as empty, so the
    // loop always ends.
    i = std::max(utf8_ill_formed_end(bytes, i), i + 1);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

std::expected<std::filesystem::path, std::error_code> path_from_outside(std::string_view text) {
  // Text with an embedded NUL cannot name a file, so it is refused with invalid_argument.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return std::filesystem::path(text);
}

bool is_plain_package_id(std::string_view id) {
  // A package id is a plain file name without a colon that is not a staging folder name.
  return is_plain_file_name(id) && id.find(':') == std::string_view::npos &&
         !platform::StagingFolder::is_staging_name(id);
}

std::filesystem::path lexical_path(const std::filesystem::path& p) {
  std::filesystem::path normal = p.lexically_normal();
  // Drops the empty last element left by a trailing separator, so "a/b/" becomes "a/b". A root
  // such as "/" has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Compares element by element, lexically, with no normalization or link resolution. Example:
// "/a/bc" is not within "/a/b" because "bc" differs from "b".
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Rejects slash, backslash and NUL; the explicit length 3 keeps the NUL inside the set instead
  // of ending it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace vantrel
