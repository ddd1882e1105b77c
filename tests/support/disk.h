// A file system of its own, as another disk would be: a small tmpfs with the
// given mount options (noexec, ro, a size), or a folder elsewhere mounted
// here (so it can be unplugged and plugged in again with its files).
// Unmounted with the object or by `unplug`. Mounting needs root.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace tessaron::testing {

class Disk {
 public:
  Disk(const std::string& at, const std::string& options, const std::string& bindFrom = "") : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = bindFrom.empty() ? ::mount("tessaron-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0
                                : ::mount(bindFrom.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~Disk() { unplug(); }
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  bool mounted() const { return mounted_; }
  // Mounted again with other flags (MS_RDONLY, MS_NOEXEC) or options
  // ("size=64m"), its files kept.
  bool remount(unsigned long flags, const std::string& options = "") {
    return ::mount("tessaron-test", at_.c_str(), nullptr, MS_REMOUNT | flags, options.empty() ? nullptr : options.c_str()) == 0;
  }
  void unplug() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace tessaron::testing
