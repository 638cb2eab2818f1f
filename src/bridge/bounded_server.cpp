#include "bridge/bounded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel::bridge {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A refused head is answered, then the rest of what the client sends is read and dropped for a
// moment, so that closing does not reset the connection before the client has read the answer.
constexpr auto kLingerTime = 1s;
constexpr std::size_t kLingerBytes = std::size_t{1} << 20;

// Waits up to `timeout` for `events` on `sock`; false on time-out or error.
bool wait_for(socket_t sock, short events, std::chrono::milliseconds timeout) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(std::max(timeout.count(), std::int64_t{0})));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

std::chrono::milliseconds until(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(sock, sa, &len) : ::getsockname(sock, sa, &len)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

}  // namespace

// The connection's socket as httplib reads and writes it, with its own read buffer. It follows
// each request's head up to the blank line, and refuses to read past the limits.
class BoundedServer::Stream final : public httplib::Stream {
 public:
  Stream(BoundedServer& server, Connection& conn) : server_(server), conn_(conn) {}

  // True once the first byte of the next request is there.
  bool await_request() {
    if (pos_ == end_ && !(wait_for(conn_.socket, POLLIN, server_.limits_.idle_timeout) && fill()))
      return false;
    const auto now = Clock::now();
    head_deadline_ = now + server_.limits_.head_timeout;
    body_deadline_ = now + server_.limits_.request_timeout;
    in_head_ = true;
    head_bytes_ = 0;
    matched_ = 0;
    line_ended_ = false;
    return true;
  }

  // 414 or 431 once the head went past its limit; 0 otherwise.
  int refused() const { return refused_; }

  // Nothing more once the request is out of time, however it trickles.
  bool is_readable() const override {
    if (pos_ < end_) return true;
    const auto left = until(deadline());
    return left > 0ms && wait_for(conn_.socket, POLLIN, left);
  }

  bool is_writable() const override {
    if (!wait_for(conn_.socket, POLLOUT, server_.limits_.write_timeout)) return false;
    // Still open at the other end: nothing to read, or something that is not the end.
    if (!wait_for(conn_.socket, POLLIN, 0ms)) return true;
    char c;
    return ::recv(conn_.socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (refused_ != 0 || (pos_ == end_ && !(is_readable() && fill()))) return -1;
    if (!in_head_) {
      const std::size_t n = std::min(size, end_ - pos_);
      std::memcpy(ptr, buffer_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    std::size_t n = 0;
    while (n < size && pos_ < end_) {
      if (head_bytes_++ == server_.limits_.max_head_bytes) {
        refused_ = line_ended_ ? 431 : 414;
        return -1;
      }
      const char c = buffer_[pos_++];
      ptr[n++] = c;
      line_ended_ = line_ended_ || c == '\n';
      matched_ = c == kHeadEnd[matched_] ? matched_ + 1 : c == '\r' ? 1 : 0;
      if (matched_ == kHeadEnd.size()) {
        in_head_ = false;
        server_.set_waiting(conn_, false);
        break;
      }
    }
    return static_cast<ssize_t>(n);
  }

  // Refused once the reader has hung up, as httplib's own stream does: what was not sent can go
  // elsewhere. Refused too after a refused head: httplib's own answer to the failed read is not
  // the one sent.
  ssize_t write(const char* ptr, size_t size) override {
    return refused_ == 0 && is_writable() ? send_some(ptr, size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(conn_.socket, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(conn_.socket, false, ip, port);
  }
  socket_t socket() const override { return conn_.socket; }

  // Answers a refused head and closes the sending side, then drops what the client still sends
  // for a moment.
  void answer_refusal() {
    const bool line = refused_ == 414;
    const std::string_view body = line ? "request line too long" : "request head too large";
    const std::string answer = std::string(line ? "HTTP/1.1 414 URI Too Long"
                                                : "HTTP/1.1 431 Request Header Fields Too Large") +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               std::string(body);
    for (std::size_t sent = 0; sent < answer.size();) {
      const ssize_t n = send_some(answer.data() + sent, answer.size() - sent);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(conn_.socket, SHUT_WR);
    const auto end = Clock::now() + kLingerTime;
    for (std::size_t dropped = 0; dropped < kLingerBytes;) {
      if (!wait_for(conn_.socket, POLLIN, until(end))) return;
      const ssize_t n = ::recv(conn_.socket, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (n <= 0) return;
      dropped += static_cast<std::size_t>(n);
    }
  }

 private:
  Clock::time_point deadline() const { return in_head_ ? head_deadline_ : body_deadline_; }

  ssize_t send_some(const char* ptr, size_t size) {
    for (;;) {
      const ssize_t n = ::send(conn_.socket, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait_for(conn_.socket, POLLOUT, server_.limits_.write_timeout)) return -1;
    }
  }

  bool fill() {
    const ssize_t n = ::recv(conn_.socket, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n <= 0) return false;
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }

  BoundedServer& server_;
  Connection& conn_;
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0, end_ = 0;
  Clock::time_point head_deadline_{}, body_deadline_{};
  bool in_head_ = true;
  std::size_t head_bytes_ = 0;
  std::size_t matched_ = 0;  // of the blank line that ends the head
  bool line_ended_ = false;
  int refused_ = 0;
};

// One thread per connection, started once the server has room for it.
class BoundedServer::Threads final : public httplib::TaskQueue {
 public:
  explicit Threads(BoundedServer& server) : server_(server) {}

  void enqueue(std::function<void()> fn) override {
    server_.admit();
    try {
      std::thread(fn).detach();
    } catch (const std::system_error&) {
      fn();  // no thread to be had: served on the accepting one
    }
  }

  void shutdown() override { server_.close_all(); }

 private:
  BoundedServer& server_;
};

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new Threads(*this); };
}

BoundedServer::~BoundedServer() {
  close_all();
}

void BoundedServer::admit() {
  std::unique_lock lock(mutex_);
  while (admitted_ >= limits_.max_connections && !closing_) {
    auto oldest = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (it->waiting && (oldest == open_.end() || it->since < oldest->since)) oldest = it;
    if (oldest != open_.end()) {
      ::shutdown(oldest->socket, SHUT_RDWR);
      oldest->waiting = false;
    }
    changed_.wait_for(lock, 200ms);
  }
  ++admitted_;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  std::list<Connection>::iterator conn;
  {
    std::lock_guard lock(mutex_);
    conn = open_.insert(open_.end(), Connection{sock, true, Clock::now()});
    if (closing_) ::shutdown(sock, SHUT_RDWR);
  }
  run_connection(*conn);
  // Closed under the lock, so that a connection closed for a newer one is never another socket
  // that reuses its number.
  std::lock_guard lock(mutex_);
  open_.erase(conn);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  --admitted_;
  changed_.notify_all();
  return true;
}

void BoundedServer::run_connection(Connection& conn) {
  Stream stream(*this, conn);
  for (;;) {
    set_waiting(conn, true);
    if (!stream.await_request()) return;
    bool closing;
    {
      std::lock_guard lock(mutex_);
      closing = closing_;
    }
    bool closed = false;
    const bool answered = process_request(stream, closing, closed, nullptr);
    if (stream.refused() != 0) return stream.answer_refusal();
    if (!answered || closed || closing) return;
  }
}

void BoundedServer::set_waiting(Connection& conn, bool waiting) {
  std::lock_guard lock(mutex_);
  conn.waiting = waiting;
  conn.since = Clock::now();
}

void BoundedServer::close_all() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (const Connection& conn : open_) ::shutdown(conn.socket, SHUT_RDWR);
  changed_.wait(lock, [&] { return admitted_ == 0; });
}

}  // namespace vantrel::bridge
