#pragma once

// A loopback server that answers every request with a fixed response head and then closes the
// connection without sending a body byte: a reply whose body breaks before it starts.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"

namespace vantrel::fakes {

class HeadOnlyServer {
 public:
  // Listens on 127.0.0.1 on a free port; `head` is sent as it is, blank line included.
  static Result<std::unique_ptr<HeadOnlyServer>> start(std::string head);
  ~HeadOnlyServer();
  HeadOnlyServer(const HeadOnlyServer&) = delete;
  HeadOnlyServer& operator=(const HeadOnlyServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The request lines seen so far, in order.
  std::vector<std::string> request_lines();

 private:
  explicit HeadOnlyServer(std::string head) : head_(std::move(head)) {}
  void serve();
  void answer(int connection);

  std::string head_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> request_lines_;
};

}  // namespace vantrel::fakes
