/*
 * Checks that the update lock keeps out other processes as well as a second open file in this one,
 * and that a waiting caller stops at its time limit or on cancellation. A forked child plays the
 * foreign holder and reports through a pipe once it has the lock, so the test doesn't race it.
 * What acquireFile returns is given back with releaseFile, while the holder from acquire lets go
 * when it is reset.
 */
#include "launcher/engine/update_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "launcher/errors/errors.h"
#include "support/temp_dir.h"

namespace tessaron::launcher {
namespace {

using namespace std::chrono;
using testing::TempDir;

// Another process takes the lock on the first byte and keeps it until killed.
pid_t holdInAnotherProcess(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // Zeroed because l_start must be 0 to mean the first byte, and F_OFD_SETLK requires l_pid to
    // be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) ::_exit(1);
    char b = 'x';
    if (::write(fds[1], &b, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char b;
  // Blocks until the child holds the lock. If the child failed and exited, the pipe ends, read
  // returns 0 and the caller gets -1.
  if (::read(fds[0], &b, 1) != 1) pid = -1;
  ::close(fds[0]);
  return pid;
}

TEST(UpdateLock, AnotherProcessMakesUsWaitThenGiveUpWithTheTwoMinutesWords) {
  TempDir dir;
  std::string path = dir / "lock";
  pid_t holder = holdInAnotherProcess(path);
  ASSERT_GT(holder, 0);
  auto start = steady_clock::now();
  // The words speak of two minutes whatever limit is passed, so 350 ms is enough to see them.
  auto r = acquireFile(Scope(), path, milliseconds(350));
  auto waited = steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "another Tessaron Launcher has been updating for two minutes");
  EXPECT_EQ(WordsOr(r.error(), ""), "Another Tessaron Launcher has been updating for two minutes. Wait for it to finish, or close it.");
  EXPECT_GE(waited, milliseconds(350));

  // Once the holder is gone, the lock is free (the system drops it with the process).
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto again = acquireFile(Scope(), path, milliseconds(350));
  ASSERT_TRUE(again) << again.error().text();
  releaseFile(*again);
}

TEST(UpdateLock, TwoHoldersInOneProcessAreKeptApart) {
  TempDir dir;
  std::string path = dir / "lock";
  auto first = acquire(Scope(), path);
  ASSERT_TRUE(first);
  // Classic POSIX record locks belong to the process, so with them this second open would get
  // through.
  auto second = acquireFile(Scope(), path, milliseconds(250));
  EXPECT_FALSE(second) << "a second open file in this process must not share the lock";
  first->reset();
  auto third = acquireFile(Scope(), path, milliseconds(250));
  ASSERT_TRUE(third);
  releaseFile(*third);
}

TEST(UpdateLock, CancellationEndsTheWaitAtOnce) {
  TempDir dir;
  std::string path = dir / "lock";
  auto first = acquire(Scope(), path);
  ASSERT_TRUE(first);
  Scope scope;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(150));
    scope.cancel();
  });
  auto start = steady_clock::now();
  auto r = acquireFile(scope, path);
  auto waited = steady_clock::now() - start;
  // Joined before the ASSERT below, which may leave the function early: destroying a thread that
  // is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCancelled));
  EXPECT_EQ(Classify(r.error()), "cancelled");
  EXPECT_LT(waited, seconds(2));
}

}  // namespace
}  // namespace tessaron::launcher
