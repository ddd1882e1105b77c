// A delta update killed at each moment it flushes something to the disk
// (strace stops it at its Nth fsync): the next update finishes the job, and
// nothing is left behind or fetched twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "e2e/delta_fixture.h"
#include "support/run_program.h"

namespace tessaron {
namespace {

// What an install leaves only while it runs.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.starts_with(".staging-") || name == "chunks") out.push_back(e.path().string());
  }
  return out;
}

TEST_F(DeltaTest, AKillAtAnyFlushLeavesNothingBehindAndFetchesNoChunkTwice) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  const std::string installed = dir / "installed";
  fs::copy(root(), installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  bool whole = false;
  for (int n = 1; n < 40 && !whole; ++n) {
    SCOPED_TRACE("killed at fsync " + std::to_string(n));
    fs::remove_all(root());
    fs::copy(installed, root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    host.forget();
    std::vector<std::string> args = {
        "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:signal=KILL:when=" + std::to_string(n), launch.program};
    for (const auto& f : launch.flags()) args.push_back(f);
    args.push_back("update");
    // (A leak check would trace the process itself, which strace already does.)
    auto killed = testing::runProgram(strace, args, {{"ASAN_OPTIONS", "detect_leaks=0"}});
    whole = killed.code == 0;
    if (!whole) {
      auto r = launch({"update"});
      ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    auto asked = chunkRequests();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size()) << "a chunk was fetched twice";
    EXPECT_EQ(leftovers(root()), std::vector<std::string>{});
    auto state = testing::readState(root());
    ASSERT_TRUE(state.Current);
    EXPECT_EQ(state.Current->Dir, "r000002");
    EXPECT_TRUE(launcher::VerifyInstall(current()).empty());
    EXPECT_EQ(testing::readText(current() + "/" + kBig), version2().at(kBig));
  }
  EXPECT_TRUE(whole) << "every run was killed";
}

}  // namespace
}  // namespace tessaron
