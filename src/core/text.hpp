#pragma once

#include <string_view>

namespace vantrel {

// `s` without the Unicode White_Space characters at both ends.
std::string_view trim_whitespace(std::string_view s);

}  // namespace vantrel
