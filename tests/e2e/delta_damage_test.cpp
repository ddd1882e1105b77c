// What lies in place of an installed file is taken for damage: a pipe, a
// link or a folder at its name is neither waited on nor followed, so every
// command that reads installed files ends, answers a stop, writes no more
// than the files' sizes, and leaves the version exact.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "e2e/delta_fixture.h"
#include "platform/process.h"

namespace tessaron {
namespace {

using namespace std::chrono;

struct Outcome {
  bool ended = true;         // within the bound
  bool stopped = true;       // when it had not, it answered SIGTERM within 5 s
  std::int64_t largest = 0;  // the largest file it made
  int code = -1;
  std::string out, err;
};

std::int64_t largestFile(const std::string& root) {
  std::int64_t most = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code fc;
    if (it->symlink_status(fc).type() == fs::file_type::regular) most = std::max<std::int64_t>(most, fs::file_size(it->path(), fc));
  }
  return most;
}

// Runs the launcher, stopping it (SIGTERM, then SIGKILL) when it has not
// ended within the bound or has made a file larger than `most` bytes.
Outcome runBounded(const Launch& launch, const std::vector<std::string>& words, std::int64_t most) {
  platform::SpawnSpec spec;
  spec.program = launch.program;
  spec.args = launch.flags();
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  spec.env = platform::environment();
  auto out = std::make_shared<StringWriter>(), err = std::make_shared<StringWriter>();
  spec.out = out;
  spec.err = err;
  auto child = platform::spawn(spec);
  if (!child) throw std::runtime_error(child.error().text());
  const int pid = (*child)->pid();
  Outcome o;
  auto until = steady_clock::now() + seconds(30);
  while (platform::processAlive(pid) && steady_clock::now() < until && o.largest <= most) {
    o.largest = std::max(o.largest, largestFile(launch.root));
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (platform::processAlive(pid)) {
    o.ended = o.largest > most;  // stopped for what it wrote, not for the time
    ::kill(pid, SIGTERM);
    auto stop = steady_clock::now() + seconds(5);
    while (platform::processAlive(pid) && steady_clock::now() < stop) std::this_thread::sleep_for(milliseconds(20));
    o.stopped = !platform::processAlive(pid);
    ::kill(pid, SIGKILL);
  }
  o.code = (*child)->wait().code;
  o.largest = std::max(o.largest, largestFile(launch.root));
  o.out = out->str();
  o.err = err->str();
  return o;
}

TEST_F(DeltaTest, WhatLiesInPlaceOfAnInstalledFileIsNeitherWaitedOnNorFollowed) {
  // Outside the data folder, larger than any installed file: sparse, so a
  // copy of it would show at once.
  const std::string outside = dir / "outside.bin";
  {
    std::ofstream(outside).close();
    fs::resize_file(outside, 8ull << 30);
  }
  struct Kind {
    const char* name;
    std::function<void(const std::string& path)> put;
  };
  const std::vector<Kind> kinds = {
      {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { fs::create_directories(p + "/inside"); }},
      {"a link to a large file outside", [&](const std::string& p) { fs::create_symlink(outside, p); }},
  };
  struct Command {
    const char* name;
    bool installV2;  // the damage is in version 2 (a repair's) rather than version 1
    bool keptIndex;  // else the installed files are cut to learn their chunks
    std::vector<std::string> words;
  };
  const std::vector<Command> commands = {
      {"a delta update", false, true, {"update"}},
      {"a delta update cutting the installed files", false, false, {"update"}},
      {"a repair", true, true, {"repair"}},
  };
  std::int64_t most = 0;
  for (const auto& [path, text] : version2()) most = std::max<std::int64_t>(most, static_cast<std::int64_t>(text.size()));
  for (const auto& command : commands) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + ", " + command.name);
      fs::remove_all(root());
      pub.publish(Publisher::manifest(1, "1.0", v1));
      ASSERT_EQ(launch({"update"}).code, 0);
      pub.publish(Publisher::manifest(2, "2.0", v2));
      if (command.installV2) {
        ASSERT_EQ(launch({"update"}).code, 0);
      }
      if (!command.keptIndex) fs::remove(root() + "/releases/r000001.index.json");
      // The large file (read for its chunks) and a small one both versions
      // hold whole (cloned or copied).
      for (const std::string& f : {kBig, std::string("data/s0.bin")}) {
        fs::remove(current() + "/" + f);
        kind.put(current() + "/" + f);
      }
      host.forget();
      auto o = runBounded(launch, command.words, most);
      EXPECT_TRUE(o.ended) << "it hung";
      EXPECT_TRUE(o.stopped) << "it did not answer SIGTERM";
      EXPECT_LE(o.largest, most) << "it wrote past a file's size";
      EXPECT_EQ(o.code, 0) << o.out << o.err;
      if (o.code != 0) continue;
      EXPECT_EQ(testing::readState(root()).Current->Version, "2.0");
      expectVersion2();
      EXPECT_FALSE(packageAsked("v2")) << "the store has what the damaged files held";
    }
  }
}

}  // namespace
}  // namespace tessaron
