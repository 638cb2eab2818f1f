#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace vantrel::bridge {

// What one connection may take from the server.
struct ConnectionLimits {
  // The request line and headers together, up to the blank line.
  std::size_t max_head_bytes = 32 * 1024;
  // From a request's first byte to the end of its head, and to the end of its body.
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds request_timeout{60'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  // How long a write may wait for the reader to make room.
  std::chrono::milliseconds write_timeout{5'000};
  // Open connections. At the limit, a new one closes the connection that has waited longest for
  // a request head, so that a slow or idle client can never keep a call out.
  std::size_t max_connections = 512;
};

// httplib's server with one thread per connection and bounded request heads: a head over the
// limit is answered 414 (still in the request line) or 431 and the connection closed; a head
// or body that does not arrive in time closes the connection.
class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionLimits limits = {});
  ~BoundedServer() override;

 private:
  struct Connection {
    socket_t socket;
    bool waiting = true;  // for a request head: the connection may be closed for a newer one
    std::chrono::steady_clock::time_point since;
  };
  class Stream;
  class Threads;

  bool process_and_close_socket(socket_t sock) override;

  // Blocks the accept loop while the server is full, closing the longest-waiting connection.
  void admit();
  void run_connection(Connection& conn);
  void set_waiting(Connection& conn, bool waiting);
  // Shuts every open connection and waits for their threads.
  void close_all();

  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Connection> open_;
  std::size_t admitted_ = 0;  // connections handed to a thread and not yet ended
  bool closing_ = false;
};

}  // namespace vantrel::bridge
