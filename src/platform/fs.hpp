#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::platform {

// Moves `from` to `dir/<stem><ext>`. When that name is taken, tries `dir/<stem>-1<ext>`,
// `dir/<stem>-2<ext>`, ... in turn; an existing file is never replaced. Returns the path used.
std::expected<std::filesystem::path, std::error_code> rename_aside(
    const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view stem,
    std::string_view ext);

// Appends `bytes` to the file at `path`, creating it when missing. The file is opened and closed
// by this call; nothing is held between calls.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes);

// Creates or truncates the file at `path` and writes `bytes` to it.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes);

// The whole content of the file at `path`.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Whole UTC seconds since 1970-01-01T00:00:00Z from the system clock; 0 when the clock is set
// before 1970.
std::int64_t unix_seconds_now();

}  // namespace vantrel::platform
