// The window's trial marker, as a start with no command word reads it.
#include "app/desktop/window_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/lock.h"
#include "support/temp_dir.h"

namespace tessaron::app {
namespace {

// Only a marker its launcher left behind when it ended reads as a crash of
// the window; one a live launcher holds (its window on trial right now, a
// double-click's first start) never does.
TEST(TrialMarker, OnlyAMarkerNobodyHoldsIsACrash) {
  testing::TempDir dir;
  std::string path = dir / "window-trial";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no marker
    bool held;
    TrialMarker want;
  };
  const Case cases[] = {
      {"no marker", std::nullopt, false, TrialMarker::None},
      {"this build's, left behind", "5\n", false, TrialMarker::Crashed},
      {"this build's, held by a live launcher", "5\n", true, TrialMarker::Live},
      {"another build's", "4\n", false, TrialMarker::OtherBuild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.text) testing::writeText(path, *c.text);
    platform::LockFile holder;
    if (c.held) {
      auto opened = platform::LockFile::open(path);
      ASSERT_TRUE(opened.has_value());
      holder = std::move(*opened);
      ASSERT_TRUE(holder.tryLock().value_or(false));
    }
    EXPECT_EQ(trialMarker(path, "5"), c.want);
  }
}

}  // namespace
}  // namespace tessaron::app
