// `status` as the player reads it: the day last played is the day where the
// player is, not the record's UTC day.
#include "app/terminal/status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "launcher/engine/playtime.h"
#include "launcher/engine/state.h"
#include "support/temp_dir.h"

namespace tessaron::app {
namespace {

// Sets TZ for one test and puts back what was there.
class ZoneFor {
 public:
  explicit ZoneFor(const char* zone) {
    if (const char* was = std::getenv("TZ")) before_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneFor() {
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

TEST(Status, LastPlayedIsTheLocalDay) {
  struct Case {
    const char* zone;
    const char* ended;
    const char* day;
  } cases[] = {
      {"UTC0", "2026-12-15T20:00:00Z", "2026-12-15"},
      {"XST-14", "2026-12-15T20:00:00Z", "2026-12-16"},  // UTC+14: already the next day
      {"YST11", "2026-12-15T05:00:00Z", "2026-12-14"},   // UTC-11: still the day before
      {"YST11", "2026-01-01T03:00:00Z", "2025-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.ended);
    testing::TempDir dir;
    launcher::Launcher l;
    l.Root = dir.path();
    launcher::State st;
    st.Current = launcher::Install{"r000001", "1.0", 1, "", "bin/game", true, ""};
    ASSERT_TRUE(l.saveState(st));
    ASSERT_TRUE(launcher::addPlaytime(dir.path(), std::chrono::hours(3), *parseRFC3339(c.ended)));
    ZoneFor zone(c.zone);
    StringWriter out, err;
    EXPECT_EQ(printStatus(l, "morvale", out, err), 0) << err.str();
    EXPECT_NE(out.str().find(std::string("Played: 3 h, last on ") + c.day + "\n"), std::string::npos) << out.str();
  }
}

}  // namespace
}  // namespace tessaron::app
