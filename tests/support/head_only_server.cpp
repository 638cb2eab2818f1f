/*
 * Runs a loopback HTTP endpoint on a port the kernel picks. A background thread accepts one
 * connection at a time, reads the whole request, records its first line under a mutex, sends the
 * fixed head and half-closes. request_lines can be called from the test thread while serving goes
 * on. The destructor raises the stop flag, which the accept loop checks at least every 50 ms, then
 * joins the thread.
 */
#include "support/head_only_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace vantrel::fakes {
namespace {

// How long one connection may take to send its request.
constexpr int kReadWaitMs = 2000;

// Waits for `fd` to be readable; false at the time limit.
bool readable(int fd, int wait_ms) {
  // poll gives 0 at the time limit and -1 on error, so both count as not readable.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

// The Content-Length of a request head, 0 when there is none.
std::size_t content_length(std::string_view head) {
  // Lowercased because header names are case-insensitive. The leading CRLF in the search means
  // only a header that starts a line matches, never the request line. The 17 skips exactly
  // "\r\ncontent-length:", and strtoull skips the spaces after it. A value that is not a number
  // reads as 0.
  std::string lower(head);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

Result<std::unique_ptr<HeadOnlyServer>> HeadOnlyServer::start(std::string head) {
  std::unique_ptr<HeadOnlyServer> server(new HeadOnlyServer(std::move(head)));
  // The zeroed address leaves port 0, so bind takes a free port and getsockname reads back which
  // one. On any failure the half-made server is dropped with no thread started.
  server->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (server->listener_ < 0 ||
      ::bind(server->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server->listener_, 16) != 0 ||
      ::getsockname(server->listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(AppError::http("cannot listen on 127.0.0.1"));
  server->port_ = ntohs(addr.sin_port);
  // Started only after port_ is set. The raw pointer stays valid because the destructor joins this
  // thread before the object goes.
  server->thread_ = std::thread([s = server.get()] { s->serve(); });
  return server;
}

HeadOnlyServer::~HeadOnlyServer() {
  // The listener is closed only after the join, so serve never polls a closed descriptor.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> HeadOnlyServer::request_lines() {
  // Hands back a copy, because answer may append from the serving thread at the same time.
  std::lock_guard lock(mutex_);
  return request_lines_;
}

void HeadOnlyServer::serve() {
  while (!stopping_) {
    // The short poll keeps stopping_ checked at least every 50 ms, even when no client connects.
    if (!readable(listener_, 50)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

// Reads the whole request (so that closing sends no reset), then the head, then the end.
void HeadOnlyServer::answer(int connection) {
  std::string request;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while (true) {
    // The check comes before each read, so a complete request never waits for more bytes. For
    // example, a head ending at offset 100 with Content-Length 10 needs 114 bytes: 100, plus 4 for
    // the blank line, plus 10 for the body.
    if (head_end != std::string::npos &&
        request.size() >= head_end + 4 + content_length(request.substr(0, head_end)))
      break;
    // A silent or closed client is dropped without a recorded line or a reply.
    if (!readable(connection, kReadWaitMs)) return;
    const ssize_t got = ::read(connection, buffer, sizeof buffer);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
    if (head_end == std::string::npos) head_end = request.find("\r\n\r\n");
  }
  {
    std::lock_guard lock(mutex_);
    request_lines_.push_back(request.substr(0, request.find("\r\n")));
  }
  std::string_view rest = head_;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(connection, SHUT_WR);
}

}  // namespace vantrel::fakes
