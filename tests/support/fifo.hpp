#pragma once

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

// Creates a FIFO at `path` and runs `body` while a second thread keeps opening and closing its
// write end. A reader that waits on the FIFO is thus released and sees its end, so a call that
// opens it blocking returns instead of hanging the test.
template <class Body>
auto with_fifo(const std::filesystem::path& path, Body&& body) {
  ::mkfifo(path.c_str(), 0644);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::yield();
    }
  });
  auto result = std::forward<Body>(body)();
  done = true;
  writer.join();
  return result;
}

}  // namespace vantrel
