/*
 * Answers the page's asset requests. serve_embedded looks paths up in the embedded table;
 * PreparedFiles builds on a worker the response for a page and for every embedded file whose path
 * its body mentions, for the window's thread to take later; serve_local_file serves files of the
 * AssetScope, with HEAD and a single byte range. The worker and take share a mutex, a condition
 * variable, a ready flag and the list of responses, and each prepared response is handed out once.
 */
#include "shell/asset_server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/ascii.hpp"

namespace vantrel::shell {

namespace {

// The whole string must be digits: from_chars stops at the first non-digit and fails on overflow,
// so "12x" or a value above 2^64-1 is refused.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "bytes=a-b" / "bytes=a-" / "bytes=-n" against a file of `size` bytes.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view spec,
                                                                   std::uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (spec.substr(0, prefix.size()) != prefix) return std::nullopt;
  spec.remove_prefix(prefix.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    return std::nullopt;
  std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
  std::uint64_t a = 0, b = 0;
  // Suffix form, the last b bytes capped at the size: for 1000 bytes "bytes=-300" gives 700 to 999
  // and "bytes=-5000" gives 0 to 999. A zero count or an empty file has no span.
  if (first.empty()) {
    if (!parse_u64(last, b) || b == 0 || size == 0) return std::nullopt;
    b = std::min(b, size);
    return std::pair{size - b, size - 1};
  }
  // A start at or past the end cannot be served; an end beyond it is cut to the last byte, so
  // "bytes=500-2000" on 1000 bytes gives 500 to 999.
  if (!parse_u64(first, a) || a >= size) return std::nullopt;
  if (last.empty()) return std::pair{a, size - 1};
  if (!parse_u64(last, b) || b < a) return std::nullopt;
  return std::pair{a, std::min(b, size - 1)};
}

// Longest wait for the prepared files before a request is served without them.
constexpr std::chrono::seconds kPreparedWait{2};

// The path serve_embedded looks up for a request path.
std::string_view embedded_path(std::string_view path) {
  return path.empty() || path == "/" ? "/index.html" : path;
}

}  // namespace

AssetResponse status_response(int status) {
  AssetResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

std::string_view content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},
      {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two hex digits after it; "%4" at the end or "%zz" makes the whole path
    // undecodable. Decoded bytes may be '/' or NUL, and the scope's checks run on the decoded
    // text.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = platform::hex_digit_value(s[i + 1]), lo = platform::hex_digit_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

AssetResponse serve_embedded(EmbeddedTable table, std::string_view path) {
  path = embedded_path(path);
  const EmbeddedEntry* entry = find_embedded_entry(table, path);
  if (entry == nullptr) return status_response(404);
  auto body = embedded_contents(*entry);
  if (!body) return status_response(500);
  AssetResponse r;
  r.content_type = std::string(content_type_for(path));
  r.body = std::move(*body);
  return r;
}

PreparedFiles::PreparedFiles(EmbeddedTable table, std::string_view page, WorkerPool& pool) {
  // The page name is copied into the job because the view passed in need not outlive the
  // constructor.
  pool.spawn([shared = shared_, table, page = std::string(page)] {
    std::vector<std::pair<std::string, AssetResponse>> files;
    try {
      AssetResponse entry = serve_embedded(table, page);
      // Only files whose path appears as text in the page's body are prepared; a page that fails
      // leaves just its own error response in the list.
      if (entry.status == 200)
        for (const EmbeddedEntry& e : table)
          if (e.path != page && entry.body.find(e.path) != std::string::npos)
            files.emplace_back(e.path, serve_embedded(table, e.path));
      files.emplace_back(page, std::move(entry));
    } catch (...) {
      files.clear();  // served as usual instead
    }
    std::lock_guard lock(shared->mutex);
    shared->files = std::move(files);
    shared->ready = true;
    shared->ready_changed.notify_all();
  });
}

std::optional<AssetResponse> PreparedFiles::take(std::string_view path) {
  path = embedded_path(path);
  std::unique_lock lock(shared_->mutex);
  // The wait is on the window's thread: a worker that does not come in time leaves the file to
  // be served as usual.
  if (!shared_->ready_changed.wait_for(lock, kPreparedWait, [this] { return shared_->ready; }))
    return std::nullopt;
  auto& files = shared_->files;
  const auto it = std::ranges::find(files, path, [](const auto& f) { return f.first; });
  if (it == files.end()) return std::nullopt;
  // Moved out and erased, so a second request for the same path is served as usual.
  AssetResponse r = std::move(it->second);
  files.erase(it);
  return r;
}

AssetResponse serve_local_file(const AssetScope& scope, std::string_view encoded_path,
                               std::string_view method, std::optional<std::string_view> range) {
  if (method != "GET" && method != "HEAD") return status_response(405);
  auto decoded = percent_decode(encoded_path);
  if (!decoded) return status_response(400);
  auto real = scope.resolve(*decoded);
  // A path that is missing but would lie inside the scope gives 404; any other refusal, a file
  // outside the scope included, gives 403.
  if (!real) return status_response(scope.is_missing_inside(*decoded) ? 404 : 403);
  auto opened = platform::FileReader::open(*real);
  if (!opened) return status_response(404);
  auto file = std::make_shared<const platform::FileReader>(std::move(*opened));
  const std::uint64_t size = file->size();

  AssetResponse r;
  r.content_type = std::string(content_type_for(real->string()));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // For an empty file end stays 0, and any range request on it fails in parse_range and gets 416.
  // Spans are inclusive: "bytes=0-99" gives length 100.
  std::uint64_t begin = 0, end = size == 0 ? 0 : size - 1;
  std::uint64_t length = size;
  if (range) {
    auto span = parse_range(*range, size);
    if (!span) {
      AssetResponse bad = status_response(416);
      bad.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return bad;
    }
    std::tie(begin, end) = *span;
    length = end - begin + 1;
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(begin) + "-" +
                                                std::to_string(end) + "/" + std::to_string(size));
  }
  if (method == "HEAD") {
    r.headers.emplace_back("Content-Length", std::to_string(length));
    return r;
  }
  // The span takes its own reference to the reader, so the file stays open with the response.
  r.file = FileSpan{std::move(file), begin, length};
  return r;
}

}  // namespace vantrel::shell
