// One windowless launcher per data folder, and a second start asking the
// first to bring its window forward.
#include "platform/run_claim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

}  // namespace
}  // namespace tessaron::platform
