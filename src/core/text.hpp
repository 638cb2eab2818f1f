#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

// `s` without the Unicode White_Space characters at both ends.
std::string_view trim_whitespace(std::string_view s);

// Every run of Unicode White_Space replaced by one blank, none left at either end.
std::string collapse_whitespace(std::string_view s);

// Full Unicode lower-casing of UTF-8 text (language-neutral, final sigma included).
std::string to_lower_unicode(std::string_view s);

// The characters of UTF-8 text: its bytes that do not continue a sequence (0x80-0xBF).
std::size_t utf8_char_count(std::string_view s);

// `bytes` as UTF-8 text; each ill-formed sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text of a path as the system holds it (its native form), made UTF-8 as utf8_lossy does.
std::string path_text(const std::filesystem::path& path);

// A path given as text from outside, unchanged. Refused with EINVAL when it holds a NUL byte: the
// system would end the name there and reach another file.
std::expected<std::filesystem::path, std::error_code> path_from_outside(std::string_view text);

// True for a name that stays inside its folder when joined: not empty, not "." or "..", and no
// "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

// A plain file name without a colon (no drive or stream name on any system) that is not a
// staging folder's name (an import's copy under way).
bool is_plain_package_id(std::string_view id);

// `p` lexically normalised ("a/./b/../c/" gives "a/c") and without a trailing separator, so that
// paths that differ only in how they are written compare equal.
std::filesystem::path lexical_path(const std::filesystem::path& p);

// True when `inner` is `outer` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vantrel
