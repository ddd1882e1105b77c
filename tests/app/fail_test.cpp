/*
 * Runs each error through fail and compares both the exit code and the whole text written for the
 * player.
 */
#include "app/fail.h"

#include <gtest/gtest.h>

#include "launcher/errors/errors.h"

namespace tessaron::app {
namespace {

using namespace tessaron::launcher;

// An error without detail of its own prints no Details line here. The downgrade ends with 3, the
// others with 1. An error outside the known kinds gets the general words, with its own text, "disk
// full", under Details.
TEST(Fail, WhatThePlayerAndSupportSee) {
  struct Case {
    Error err;
    int code;
    std::string text;
  } cases[] = {
      {ErrNotInstalled, 1, "Morvale isn't installed yet, and the update server couldn't be reached to install it.\n"},
      {withDetail(ErrNotOwned, "x"), 1,
       "Couldn't finish: this Morvale account doesn't own Morvale. Buy it first with the buy command, then install it.\n"
       "Details: this Morvale account does not own the game: buy it first (x)\n"},
      {withDetail(ErrDowngrade, "release 11, after 12"), 3,
       std::string(words::ReleaseChecks) + "\nDetails: refused: the release is older than one already seen (release 11, after 12)\n"},
      {Error::make("disk full"), 1, std::string(words::SomethingWrong) + "\nDetails: disk full\n"},
  };
  for (const auto& c : cases) {
    StringWriter w;
    EXPECT_EQ(fail(w, "Morvale", c.err), c.code);
    EXPECT_EQ(w.str(), c.text);
  }
}

}  // namespace
}  // namespace tessaron::app
