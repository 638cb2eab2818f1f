#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace vantrel::fakes {

// `s` as one URL path component: unreserved bytes kept, every other byte as %XX.
inline std::string encode_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace vantrel::fakes
