#include "launcher/release/names.h"

#include <gtest/gtest.h>

namespace tessaron::launcher {
namespace {

std::string errorOf(const Status& s) { return s ? "" : s.error().text(); }

TEST(EntryName, Rules) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"bin/game.exe", ""},
      {"a", ""},
      {std::string(400, 'a'), ""},
      {"caf\xC3\xA9/\xff.bin", ""},  // non-UTF-8 bytes are not control characters
      {"", "empty or too long a name"},
      {std::string(401, 'a'), "empty or too long a name"},
      {"/abs", "absolute name"},
      {"a\\b", "backslash or colon in a name"},
      {"c:x", "backslash or colon in a name"},
      {"a\tb", "control character in a name"},
      {"a\x7f", "control character in a name"},
      {std::string("a\0b", 3), "control character in a name"},
      {"../evil", "empty, '.' or '..' part in a name"},
      {"a/./b", "empty, '.' or '..' part in a name"},
      {"a//b", "empty, '.' or '..' part in a name"},
      {"./game", "empty, '.' or '..' part in a name"},
      {"bin/", "empty, '.' or '..' part in a name"},
      {"a/..", "empty, '.' or '..' part in a name"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(checkEntryName(c.name)), c.want) << c.name;
}

TEST(WindowsName, Rules) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"auxiliary/COM10/con-fig", ""},
      {"data/file.txt", ""},
      {"aux.txt", "\"aux.txt\" is a device's name on Windows"},
      {"x/Nul", "\"Nul\" is a device's name on Windows"},
      {"com1.log", "\"com1.log\" is a device's name on Windows"},
      {"LPT9 .txt", "\"LPT9 .txt\" is a device's name on Windows"},
      {"dir./x", "\"dir.\" ends in a dot or a space, which Windows drops"},
      {"x/name ", "\"name \" ends in a dot or a space, which Windows drops"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(checkWindowsName(c.name)), c.want) << c.name;
}

TEST(AppName, Rules) {
  EXPECT_EQ(errorOf(checkAppName("Launcher.app")), "");
  for (std::string bad : std::vector<std::string>{".app", "Launcher", "a/b.app", std::string(61, 'x') + ".app"})
    EXPECT_EQ(errorOf(checkAppName(bad)), "an app is one folder named NAME.app, at most 64 characters") << bad;
  EXPECT_EQ(errorOf(checkAppName("../x.app")), "empty, '.' or '..' part in a name");
}

}  // namespace
}  // namespace tessaron::launcher
