// One windowless launcher per data folder, and a second start asking the
// first to bring its window forward.
#include "platform/run_claim.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace tessaron::platform {
namespace {

// Without XDG_RUNTIME_DIR (startx without a login session, su) the claim
// sits beside the lock in the data folder, however long its path.
TEST(RunClaim, ALongDataFolderWithoutARuntimeFolderStillBringsTheFirstForward) {
  testing::TempDir dir;
  std::string root = dir / std::string(120, 'd');
  std::filesystem::create_directories(root);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  std::atomic<int> asked{0};
  auto first = claimRun("TessaronLauncherRun-0123456789abcdef", root, [&] {
    ++asked;
    return true;
  });
  ASSERT_FALSE(first.heldByOther);
  ASSERT_TRUE(first.claim);
  auto second = claimRun("TessaronLauncherRun-0123456789abcdef", root, [] { return true; });
  EXPECT_TRUE(second.heldByOther);
  EXPECT_TRUE(bringRunForward("TessaronLauncherRun-0123456789abcdef", root, std::chrono::seconds(2)));
  EXPECT_EQ(asked.load(), 1);
  first.claim.reset();
  EXPECT_FALSE(bringRunForward("TessaronLauncherRun-0123456789abcdef", root, std::chrono::milliseconds(300))) << "nobody to ask";
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

int connectTo(const std::string& abstractName, bool listen = false) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, abstractName.data(), abstractName.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
  int rc = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) : ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  if (listen) ::listen(fd, 4);
  return fd;
}

// Neither a name taken first (by another user, who can't read the claim's
// key) nor connections that never ask keep a second start from bringing the
// first one's window forward.
TEST(RunClaim, NoSquatterOrIdleConnectionKeepsTheSecondStartFromTheFirst) {
  testing::TempDir dir;
  std::string root = dir / "data";
  std::filesystem::create_directories(root);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string name = "TessaronLauncherRun-fedcba9876543210";
  std::string prefix = "tessaron-launcher-" + std::to_string(::geteuid()) + "-" + name;
  int squatter = connectTo(prefix, true);
  ASSERT_GE(squatter, 0);
  std::atomic<int> asked{0};
  auto first = claimRun(name, root, [&] {
    ++asked;
    return true;
  });
  ASSERT_TRUE(first.claim);
  std::string key = testing::readText(root + "/" + name + ".lock");
  EXPECT_EQ(key.size(), 32u) << "a key of its own in the lock file, which only this user reads";
  EXPECT_EQ(std::filesystem::status(root + "/" + name + ".lock").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = connectTo(prefix + "-" + key);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  auto asking = std::chrono::steady_clock::now();
  EXPECT_TRUE(bringRunForward(name, root, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - asking, std::chrono::seconds(1)) << "answered before the idle ones time out";
  EXPECT_EQ(asked.load(), 1);
  for (int fd : idle) ::close(fd);
  ::close(squatter);
  first.claim.reset();
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tessaron::platform
