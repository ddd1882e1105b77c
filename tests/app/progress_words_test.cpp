/*
 * Checks the words a player sees while the launcher works, by turning made-up launcher events into
 * a heading, a detail line, a percentage and a note. A table pairs each event with the expected
 * line and with two flags, one for showing the line and one for ending the display. A second table
 * checks how byte counts are written where the unit or the number of decimals changes.
 */
#include "app/desktop/progress_words.h"

#include <gtest/gtest.h>

namespace tessaron::app {
namespace {

launcher::Event ev(std::string op, std::string stage, std::string version = "", std::int64_t done = 0, std::int64_t total = 0,
                   bool offline = false) {
  launcher::Event e;
  e.Op = std::move(op);
  e.Stage = std::move(stage);
  e.Version = std::move(version);
  e.Done = done;
  e.Total = total;
  e.Offline = offline;
  return e;
}

TEST(ProgressWords, EachEventsLine) {
  const std::string note = "If you close this window, the download stops. The next start carries on from where it left off.";
  struct Case {
    launcher::Event e;
    progressLine line;
    // The two are separate: a start that is running, done or failed ends the display, while the
    // catalogue events neither show a line nor end one.
    bool show, end;
  } cases[] = {
      {ev("start", "starting"), {"Starting Lanterns", "The game opens in a moment.", -1, ""}, true, false},
      {ev("start", "starting", "", 0, 0, true),
       {"Starting Lanterns", "The update server couldn't be reached, so the version you have starts.", -1, ""},
       true,
       false},
      {ev("start", "running"), {}, false, true},
      {ev("start", "done"), {}, false, true},
      {ev("start", "failed"), {}, false, true},
      {ev("update", "checking"), {"Getting Lanterns ready", "Checking for updates\u2026", -1, ""}, true, false},
      {ev("update", "checking", "1.2"), {"Updating Lanterns to 1.2", "Checking for updates\u2026", -1, ""}, true, false},
      {ev("install", "downloading", "1.2", 5242880, 157286400),
       {"Installing Lanterns 1.2", "5.0 MiB of 150 MiB downloaded (3%)", 3, note},
       true,
       false},
      {ev("repair", "checking", "1.2"), {"Getting Lanterns ready", "Checking the game's files\u2026", -1, ""}, true, false},
      {ev("repair", "unpacking", "1.2"), {"Getting Lanterns ready", "Unpacking the files. This can take a minute.", 100, ""}, true, false},
      {ev("update", "downloading", "", 0, 0), {"Getting Lanterns ready", "Downloading\u2026", -1, note}, true, false},
      {ev("update", "switching", "1.2"), {}, false, false},
      {ev("rollback", "switching"),
       {"Going back to the version that worked", "This version of Lanterns didn't start, so the one before it starts instead.", -1, ""},
       true,
       false},
      {ev("launcher-update", "downloading", "6", 2000, 1000),
       {"Updating Tessaron Launcher", "0.0 MiB of 0.0 MiB downloaded (100%)", 100, note},
       true,
       false},
      {ev("launcher-update", "starting"), {"Updating Tessaron Launcher", "Almost done.", 100, ""}, true, false},
      {ev("catalogue", "checking"), {}, false, false},
      {ev("catalogue", "failed"), {}, false, false},
  };
  for (const auto& c : cases) {
    auto w = progressWords("Lanterns", c.e);
    EXPECT_EQ(w.show, c.show) << c.e.Op << "/" << c.e.Stage;
    EXPECT_EQ(w.end, c.end) << c.e.Op << "/" << c.e.Stage;
    // Rows that show nothing carry an empty line only as a filler, so it isn't compared.
    if (c.show) {
      EXPECT_EQ(w.line, c.line) << c.e.Op << "/" << c.e.Stage << ": " << w.line.Heading << " | " << w.line.Detail;
    }
  }
}

// The byte count picks the form before rounding. One byte under 10 MiB still has a decimal and
// prints 10.0 MiB, and one byte under 1 GiB stays in MiB and prints 1024 MiB.
TEST(ProgressWords, Megabytes) {
  struct Case {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0.0 MiB"},           {5242880, "5.0 MiB"},    {10485759, "10.0 MiB"},    {10485760, "10 MiB"},    {157286400, "150 MiB"},
      {1073741823, "1024 MiB"}, {1073741824, "1.0 GiB"}, {10737418239, "10.0 GiB"}, {10737418240, "10 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(megabytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace tessaron::app
