// Window tests run on a display of their own and drive the graphical module
// through tests/support/gui_driver, loaded as the program loads it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/piped_child.h"
#include "support/x_display.h"

namespace tessaron::testing {

inline constexpr const char* kTitle = "Tessaron Launcher";

// Whether the process ends within `limit`, told without reaping it (its
// owner still waits for it): a launcher that would wait for a press never
// holds a test up past the limit.
inline bool endsWithin(int pid, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.unavailable().empty()) GTEST_SKIP() << "no virtual display: " << display_.unavailable();
  }

  // The driver on this display, ready for commands.
  std::unique_ptr<PipedChild> startDriver(const std::map<std::string, std::optional<std::string>>& more = {}) {
    auto env = display_.env();
    for (const auto& [name, value] : more) env[name] = value;
    // GTK keeps memory for the life of the process on purpose; a sanitizer
    // build would report it as leaked.
    env["ASAN_OPTIONS"] = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0";
    auto driver = PipedChild::start(GUI_DRIVER_PATH, {}, env);
    EXPECT_TRUE(driver);
    if (driver) {
      EXPECT_EQ(driver->readLine(std::chrono::seconds(10)).value_or("(nothing)"), "ready");
    }
    return driver;
  }

  // Sends a command and answers the driver's next line.
  static std::string ask(PipedChild& driver, const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    driver.send(command);
    return driver.readLine(timeout).value_or("(nothing)");
  }

  // Drawing follows a change a moment later: screenshots until `ready` holds
  // of one, or five seconds pass; answers the last.
  Image screenshotWhen(std::uint64_t window, const std::function<bool(const Image&)>& ready) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Image img = display_.screenshot(window);
      if (ready(img) || std::chrono::steady_clock::now() > deadline) return img;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Keeps a screenshot for the documentation when TESSARON_GUI_SHOTS names a folder.
  void keepShot(std::uint64_t window, const std::string& name) const {
    if (const char* dir = getenv("TESSARON_GUI_SHOTS")) display_.save(window, std::string(dir) + "/" + name + ".png");
  }

  XDisplay display_;
};

}  // namespace tessaron::testing
