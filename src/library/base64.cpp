/*
 * Converts between bytes and standard Base64. Decoding looks each symbol up in a compile-time
 * 256-entry table where every byte outside the alphabet, '=' included, maps to kInvalid.
 */
#include "library/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantrel {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Text whose length is not a multiple of four is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding may only end the last quantum, and at most two characters of it.
    std::size_t data = 4;
    // Because '=' maps to kInvalid, any '=' before the trailing run or in an earlier quantum fails
    // the lookup below; three or four '=' leave fewer than two symbols.
    if (last) {
      while (data > 0 && text[i + data - 1] == '=') --data;
      if (data < 2) return std::nullopt;
    }
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < data; ++k) {
      const std::uint8_t v = kTable[static_cast<unsigned char>(text[i + k])];
      if (v == kInvalid) return std::nullopt;
      bits |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    // With one byte the mask is 0xFFFF: in "TQ==" the 'Q' sets only bit 16, giving byte 0x4D,
    // while "TR==" also sets bit 12 and is refused.
    const std::size_t bytes = data - 1;  // 4 -> 3, 3 -> 2, 2 -> 1
    // Bits of the last symbol beyond the data must be zero.
    if (bytes < 3 && (bits & (0xFFFFFFu >> (8 * bytes))) != 0) return std::nullopt;
    for (std::size_t k = 0; k < bytes; ++k)
      out.push_back(static_cast<char>((bits >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < n; ++k)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (16 - 8 * k);
    // Symbol k is emitted while k <= n, so one byte gives two symbols and "==", two bytes three
    // symbols and "=".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

}  // namespace vantrel
