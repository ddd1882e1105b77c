// Telling one process from another: its start stamp and the program it runs,
// which decide whether a launcher on trial may be ended.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace tessaron::platform {
namespace {

// The 22nd field of /proc/PID/stat, read another way: by scanf after the name.
std::uint64_t startField(int pid) {
  std::string stat = testing::readText("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string word;
  for (int field = 3; field <= 22; ++field) rest >> word;
  return std::stoull(word);
}

TEST(Process, AProcessIsKnownByItsStartAndTheProgramOrScriptItRuns) {
  testing::TempDir dir;
  std::string script = dir / "a script with spaces";
  testing::writeText(script, "#!/bin/sh\nwhile :; do sleep 1; done\n");
  ::chmod(script.c_str(), 0755);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(script.c_str(), script.c_str(), "-x", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(processStartStamp(::getpid()), startField(::getpid()));
  EXPECT_EQ(processStartStamp(child), startField(child));
  EXPECT_TRUE(processRuns(::getpid(), "/proc/self/exe"));
  EXPECT_TRUE(processRuns(child, script)) << "a script, run by its interpreter";
  EXPECT_FALSE(processRuns(child, "/proc/self/exe"));
  EXPECT_FALSE(processRuns(::getpid(), script));
  EXPECT_EQ(killProcess(child, [] { return false; }).value_or(true), false) << "not the one meant: left alone";
  EXPECT_TRUE(processRuns(child, script));
  EXPECT_EQ(killProcess(child, [&] { return processRuns(child, script); }).value_or(false), true);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(processStartStamp(child)) << "gone";
  EXPECT_FALSE(processRuns(child, script));
  EXPECT_EQ(killProcess(child, [] { return true; }).value_or(true), false) << "gone: nothing to end";
}

// A pipe whose reader has gone, told apart from one still read.
TEST(Process, AWriterKnowsWhenItsReaderHasGone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(readerGone(fds[1]));
  ::close(fds[0]);
  EXPECT_TRUE(readerGone(fds[1]));
  ::close(fds[1]);
  EXPECT_FALSE(readerGone(-1));
}

}  // namespace
}  // namespace tessaron::platform
