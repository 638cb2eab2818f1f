#include "platform/http_client_curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "platform/ascii.hpp"

namespace vantrel::platform {
namespace {

// Upper bound on one response's header lines together, in bytes.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;
// libcurl's receive buffer: a fast local body is read in few large reads. The body still
// reaches on_body in pieces of at most 16 KiB (CURL_MAX_WRITE_SIZE), so a receiver that stores
// it gathers the pieces itself.
constexpr long kReceiveBuffer = 512L * 1024;

// With a cancel flag, the wait for the peer is cut into slices this long (ms), so that a set
// flag stops the exchange soon even while nothing arrives.
constexpr int kCancelSliceMs = 10;

std::unexpected<CurlFailure> failure(std::string text) {
  return std::unexpected(CurlFailure{std::move(text)});
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  const CurlRequest& request;
  CurlResponse response;
  std::size_t header_bytes = 0;
  std::uint64_t body_bytes = 0;
  bool told = false;
  bool stopped = false;
  bool too_large = false;

  // Hands the final response's head to the receiver, once.
  bool tell() {
    if (told) return !stopped;
    told = true;
    if (request.on_response && !request.on_response(response.status, response.headers))
      stopped = true;
    return !stopped;
  }
};

// True when the response whose head just ended is the final one: not an interim 1xx, and not
// a redirect that libcurl goes on to follow (any 3xx with a non-empty Location).
bool is_final(const Transfer& t) {
  const long status = t.response.status;
  if (status >= 100 && status <= 199) return false;
  if (!t.request.follow_redirects || status < 300 || status > 399) return true;
  return std::ranges::none_of(t.response.headers, [](const auto& h) {
    return ascii_iequals(h.first, "Location") && !h.second.empty();
  });
}

// Each header line of each response; a status line starts a new response, and the blank line
// that ends the final response's head hands the head over before any body byte is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (t.told) return total;  // trailers after a chunked body
  const std::string_view line = trim(std::string_view(data, total));
  if (line.empty()) {
    if (t.response.status != 0 && is_final(t) && !t.tell()) return 0;
    return total;
  }
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();
    t.header_bytes = 0;
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), status);
    }
    t.response.status = status;
    return total;
  }
  t.header_bytes += total;
  if (t.header_bytes > kMaxHeaderBytes) return 0;
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return total;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  if (!t.tell()) return 0;
  if (total > t.request.max_body_bytes - t.body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body_bytes += total;
  if (t.request.on_body && !t.request.on_body(std::string_view(data, total))) {
    t.stopped = true;
    return 0;
  }
  return total;
}

// libcurl's progress tick: a set cancel flag stops the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.request.cancel->load()) return 0;
  t.stopped = true;
  return 1;
}

// Runs the transfer. With a cancel flag it goes through a multi handle whose waits end every
// slice to look at the flag.
CURLcode perform(CURL* c, Transfer& t) {
  if (t.request.cancel == nullptr) return curl_easy_perform(c);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      break;
    }
    if (t.request.cancel->load()) {
      t.stopped = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kCancelSliceMs, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request's header lines in libcurl's form; a name or value that would break the head
// refuses the request.
std::expected<HeaderList, CurlFailure> header_list(const CurlRequest& request) {
  HeaderList list(nullptr, &curl_slist_free_all);
  // A large POST body goes out without waiting for "100 Continue".
  list.reset(curl_slist_append(list.release(), "Expect:"));
  if (request.headers != nullptr) {
    for (const auto& [name, value] : *request.headers) {
      if (name.empty() || has_line_break(name) || has_line_break(value) ||
          name.find(':') != std::string::npos)
        return failure("invalid header " + name);
      // "Name;" is libcurl's form for a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) return failure("out of memory");
      list.release();
      list.reset(grown);
    }
  }
  return list;
}

// Sets the handle up for the transfer `t`: its address, headers, callbacks, limits and method.
// `error_text`, `url` and `headers` must outlive the transfer.
void set_options(CURL* c, Transfer& t, const std::string& url, curl_slist* headers,
                 char* error_text, bool post) {
  const CurlRequest& request = t.request;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (request.cancel != nullptr) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  if (request.max_body_bytes <= static_cast<std::uint64_t>(INT64_MAX))
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
}

// The transfer's outcome: a failure for a body too large, a receiver that stopped it, or a libcurl
// error (with libcurl's detail); else the response, its head handed to the receiver if not yet.
std::expected<CurlResponse, CurlFailure> outcome(CURLcode rc, Transfer& t, const char* error_text) {
  const CurlRequest& request = t.request;
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return failure("response body larger than " + std::to_string(request.max_body_bytes) +
                   " bytes");
  if (t.stopped) return failure("transfer stopped by the receiver");
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error_text[0] != '\0' && text != error_text) text += std::string(": ") + error_text;
    return failure(std::move(text));
  }
  t.tell();
  return std::move(t.response);
}

}  // namespace

std::expected<CurlResponse, CurlFailure> curl_exchange(const CurlRequest& request) {
  const bool post = request.method == "POST";
  if (!post && request.method != "GET")
    return failure("unsupported method " + std::string(request.method));
  global_init();

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return failure("cannot create a libcurl handle");
  auto headers = header_list(request);
  if (!headers) return std::unexpected(headers.error());

  Transfer t{request, {}};
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url(request.url);
  set_options(curl.get(), t, url, headers->get(), error_text, post);
  const CURLcode rc = perform(curl.get(), t);
  return outcome(rc, t, error_text);
}

}  // namespace vantrel::platform
