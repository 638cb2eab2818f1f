#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Strict standard Base64: alphabet A-Z a-z 0-9 + /, "=" padding to a multiple of four characters
// required, and the unused bits of the last symbol must be zero. No white space is skipped.
// The decoded bytes, or nothing on any fault. Empty text decodes to empty bytes.
std::optional<std::string> decode_base64(std::string_view text);

// Standard Base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

}  // namespace vantrel
