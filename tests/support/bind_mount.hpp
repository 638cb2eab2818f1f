#pragma once

#include <filesystem>
#include <utility>

#include <sys/mount.h>

namespace vantrel {

// The folder `from` shown again at the folder `at` (a bind mount) until scope exit. Needs the
// right to mount: `mounted()` is false where the system refuses it.
class BindMount {
 public:
  BindMount(const std::filesystem::path& from, std::filesystem::path at) : at_(std::move(at)) {
    mounted_ = ::mount(from.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace vantrel
