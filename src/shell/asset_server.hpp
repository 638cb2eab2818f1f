#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/embedded.hpp"
#include "core/worker_pool.hpp"
#include "platform/file_reader.hpp"
#include "shell/asset_scope.hpp"

namespace vantrel::shell {

// Bytes of an open file, sent in pieces of at most kFileChunkBytes.
struct FileSpan {
  std::shared_ptr<const platform::FileReader> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

inline constexpr std::size_t kFileChunkBytes = 256 * 1024;

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // The body: `file` when set, else `body`.
  std::string body;
  std::optional<FileSpan> file;
  std::vector<std::pair<std::string, std::string>> headers;

  std::uint64_t body_length() const { return file ? file->length : body.size(); }
};

// An empty plain-text answer with `status`.
AssetResponse status_response(int status);

// Content type by file extension.
std::string_view content_type_for(std::string_view path);

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view s);

// A file of the built front end by its exact path ("/" means "/index.html").
AssetResponse serve_embedded(EmbeddedTable table, std::string_view path);

// The entry page and the files of the built front end that its text names (its scripts, style
// sheets and icons), decoded on a worker as soon as this is made, so that the page's first
// requests find them ready instead of decoding while the web view waits. Each prepared answer is
// handed out once; a later request for the same file is served as usual.
class PreparedFiles {
 public:
  // Prepares `page` ("/index.html") of `table` and the files it names, on `pool`.
  PreparedFiles(EmbeddedTable table, std::string_view page, WorkerPool& pool);

  // The prepared answer for `path` (as serve_embedded reads it), waiting up to 2 s for the worker
  // if it is still decoding; nullopt when the path was not prepared, was already taken or the
  // worker did not come in time.
  std::optional<AssetResponse> take(std::string_view path);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready_changed;
    bool ready = false;
    std::vector<std::pair<std::string, AssetResponse>> files;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A local file under the "/_asset/<percent-encoded absolute path>" route. GET and HEAD only;
// honours a single "bytes=" range. A GET answers with the file open and the span to send, never
// its bytes; a HEAD with a Content-Length header.
AssetResponse serve_local_file(const AssetScope& scope, std::string_view encoded_path,
                               std::string_view method, std::optional<std::string_view> range);

inline constexpr std::string_view kAssetRoute = "/_asset/";

}  // namespace vantrel::shell
