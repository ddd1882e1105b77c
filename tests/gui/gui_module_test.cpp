// The graphical module's loading, and what happens when it can't be had.
#include <gtest/gtest.h>

#include <chrono>

#include "support/run_program.h"

namespace tessaron::testing {
namespace {

TEST(GuiModule, WithoutAWindowStartFailsFastInOneLine) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string why;
  };
  const Case cases[] = {
      {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, "no window can open: no display: DISPLAY is not set\n"},
      {{{"DISPLAY", ":4711"}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}},
       "no window can open: cannot open the display :4711\n"},
      {{{"TESSARON_GUI_MODULE", "/missing/tessaron_gui.so"}},
       "no window can open: the graphical module could not be loaded: /missing/tessaron_gui.so: cannot open shared object file: No "
       "such file or directory\n"},
      // The module named by the variable is the one loaded: its own start answers.
      {{{"TESSARON_GUI_MODULE", GUI_MODULE_PATH}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       "no window can open: no display: DISPLAY is not set\n"},
      {{{"TESSARON_GUI_MODULE", "/lib/x86_64-linux-gnu/libm.so.6"}},
       "no window can open: the graphical module has no table of functions: /lib/x86_64-linux-gnu/libm.so.6: undefined symbol: "
       "tessaron_gui_api\n"},
  };
  for (const Case& c : cases) {
    auto began = std::chrono::steady_clock::now();
    auto r = runProgram(GUI_DRIVER_PATH, {}, c.env);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.why);
    EXPECT_EQ(r.out, "");
    // The whole program, GTK's loading included; a display that isn't there must not cost a time-out.
    EXPECT_LT(took, std::chrono::seconds(1)) << c.why;
  }
}

TEST(GuiModule, TheLauncherDoesNotLinkGtk) {
  auto r = runProgram("/usr/bin/ldd", {LAUNCHER_PATH});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* lib : {"gtk", "gdk", "webkit", "cairo", "pango", "glib"})
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in\n" << r.out;
}

}  // namespace
}  // namespace tessaron::testing
