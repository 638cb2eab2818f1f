// Preloaded into the stand-in engine (LD_PRELOAD) by chunk_latency: notes when each SSE delta
// event is handed to send(), on the monotonic clock, as "<seq> <ns>" lines appended to the file
// named by VANTREL_SEND_STAMPS. Both variables are taken out of the environment at load, so the
// programs the engine runs (espeak-ng) do not load it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using SendFn = ssize_t (*)(int, const void*, size_t, int);

SendFn real_send = nullptr;
int stamps_fd = -1;

__attribute__((constructor)) void load() {
  real_send = reinterpret_cast<SendFn>(::dlsym(RTLD_NEXT, "send"));
  if (const char* path = std::getenv("VANTREL_SEND_STAMPS"))
    stamps_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ::unsetenv("VANTREL_SEND_STAMPS");
  ::unsetenv("LD_PRELOAD");
}

// The "seq" of a delta event in `buf`; -1 when it holds none.
long delta_seq(const void* buf, size_t len) {
  static constexpr char kDelta[] = "\"speech.audio.delta\"";
  static constexpr char kSeq[] = "\"seq\":";
  if (::memmem(buf, len, kDelta, sizeof kDelta - 1) == nullptr) return -1;
  const auto* at = static_cast<const char*>(::memmem(buf, len, kSeq, sizeof kSeq - 1));
  if (at == nullptr) return -1;
  const char* end = static_cast<const char*>(buf) + len;
  long seq = 0;
  for (at += sizeof kSeq - 1; at < end && *at >= '0' && *at <= '9'; ++at)
    seq = seq * 10 + (*at - '0');
  return seq;
}

}  // namespace

extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  const long seq = stamps_fd >= 0 ? delta_seq(buf, len) : -1;
  timespec now{};
  if (seq >= 0) ::clock_gettime(CLOCK_MONOTONIC, &now);
  const ssize_t sent = real_send(fd, buf, len, flags);
  if (seq >= 0) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%ld %lld\n", seq,
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    (void)!::write(stamps_fd, line, static_cast<size_t>(n));
  }
  return sent;
}
