// Reading the data folder's files: whole files only, never more than asked.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tessaron::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file far past its limit costs no more memory than the limit: a damaged
// 400 MiB file is read no further than the byte that shows it is too large.
TEST(Files, AReadStopsOneBytePastItsLimit) {
  TempDir dir;
  std::string path = dir / "big";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::ftruncate(fd, 400 << 20), 0);
  ::close(fd);
  // What the process read, by the system's count: a read that took the
  // whole file and then cut it would read 400 MiB.
  auto readSoFar = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "rchar:") return value;
    return std::uint64_t{0};
  };
  std::uint64_t before = readSoFar();
  auto limited = readFile(path, 1 << 20);
  std::uint64_t read = readSoFar() - before;
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->size(), (1u << 20) + 1);
  EXPECT_LT(read, 8u << 20) << "read " << read << " bytes of a 400 MiB file to return 1 MiB and a byte";
  testing::writeText(dir / "small", "abc");
  EXPECT_EQ(*readFile(dir / "small", 3), "abc");
  EXPECT_EQ(*readFile(dir / "small", 1), "ab");
  EXPECT_EQ(*readFile(dir / "small"), "abc");
}

TEST(Files, WhatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  std::string pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  // A pipe with no writer would hold a reader, and one with no reader a
  // writer, for ever.
  ::alarm(20);
  for (const std::string& path : {pipe, std::string(dir / "folder")}) {
    SCOPED_TRACE(path);
    auto read = readFile(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(is(read.error(), ErrNotRegular)) << read.error().text();
  }
  auto appended = openRegularFile(pipe, O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(is(appended.error(), ErrNotRegular)) << appended.error().text();
  ::alarm(0);
  EXPECT_TRUE(is(readFile(dir / "missing").error(), ErrNotExist));
}

// Two writers of one file at once (two launchers saving the sign-in): a
// reader only ever finds one of them whole, never a copy the other half wrote.
TEST(Files, WritersOfOneFileAtOnceNeverMixTheirCopies) {
  TempDir dir;
  std::string path = dir / "account.json";
  const std::string a(200000, 'a'), b(100000, 'b');
  ASSERT_TRUE(writeFileAtomic(path, a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto r = readFile(path);
      if (!r || (*r != a && *r != b)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string* content : {&a, &b})
    writers.emplace_back([&, content] {
      for (int i = 0; i < 80; ++i) EXPECT_TRUE(writeFileAtomic(path, *content));
    });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

}  // namespace
}  // namespace tessaron::platform
