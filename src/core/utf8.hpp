#pragma once

// UTF-8 sequence checks shared by the JSON reader and writer and the lossy text conversion.

#include <cstddef>
#include <string_view>

namespace vantrel {

// The length of the UTF-8 sequence that starts at s[i], a byte that is not ASCII, or 0 when the
// sequence is ill-formed: overlong, a surrogate, past U+10FFFF or cut short.
inline std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t avail = s.size() - i;
  const unsigned b = p[0];
  auto follows = [](unsigned c) { return (c & 0xC0) == 0x80; };
  if (b < 0xC2) return 0;
  if (b < 0xE0) return avail >= 2 && follows(p[1]) ? 2 : 0;
  if (b < 0xF0) {
    if (avail < 3 || !follows(p[2])) return 0;
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 3 : 0;
  }
  if (b < 0xF5) {
    if (avail < 4 || !follows(p[2]) || !follows(p[3])) return 0;
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi ? 4 : 0;
  }
  return 0;
}

// For an ill-formed sequence at s[i]: the first byte that cannot belong to it, or s.size() when
// the text ends before the sequence does.
inline std::size_t utf8_ill_formed_end(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return i;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return s.size();
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return i + k;
    lo = 0x80;
    hi = 0xBF;
  }
  return i + need;
}

// Whether `s` is well-formed UTF-8 throughout.
inline bool utf8_is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace vantrel
