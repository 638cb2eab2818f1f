#pragma once

// Reading a response head: header names compare without regard to ASCII case.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/environment.hpp"
#include "platform/ascii.hpp"

namespace vantrel {

// The Content-Length of `head` when it is one exact number, else 0.
inline std::uint64_t announced_length(const HttpResponse& head) {
  std::optional<std::uint64_t> length;
  for (const HttpHeader& h : head.headers) {
    if (!platform::ascii_iequals(h.name, "Content-Length")) continue;
    if (length || h.value.empty() || h.value.size() > 19) return 0;
    std::uint64_t v = 0;
    for (char c : h.value) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    length = v;
  }
  return length.value_or(0);
}

}  // namespace vantrel
