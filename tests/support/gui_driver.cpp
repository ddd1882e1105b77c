// Drives the graphical module for the window tests: loads it as the program
// does, then opens windows on command. Commands are lines on standard input,
// fields separated by tabs, "\n" standing for a line break:
//   open HEADING DETAIL PERCENT NOTE   -> "opened" or "failed: WHY"
//   show HEADING DETAIL PERCENT NOTE   -> "shown"
//   present                            -> "present 1" or "present 0"
//   close                              -> "closed"
//   box TITLE TEXT                     -> "box closed", once the player closed it
//   stream SECONDS                     -> "streaming"; then, from another thread and
//                                         as fast as it can, lines whose bar fills over
//                                         SECONDS, and "streamed" at their end
// The player's confirmed stop prints "stop". A module that can't load or a
// display that can't open ends the driver with 1 and the reason on standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/gui_module.h"

namespace {

std::mutex outMu;

void say(const std::string& text) {
  std::lock_guard g(outMu);
  std::string line = text + "\n";
  if (::write(1, line.data(), line.size()) < 0) std::perror("write");
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      out.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
      out.back() += '\n';
      ++i;
    } else {
      out.back() += line[i];
    }
  }
  return out;
}

struct Line {
  std::string heading, detail, note;
  TessaronProgressLine c{};
};

Line lineOf(const std::vector<std::string>& f) {
  Line l;
  l.heading = f.size() > 1 ? f[1] : "";
  l.detail = f.size() > 2 ? f[2] : "";
  int percent = f.size() > 3 && !f[3].empty() ? std::stoi(f[3]) : -1;
  l.note = f.size() > 4 ? f[4] : "";
  bool settled = f.size() > 5 && f[5] == "settled";
  l.c = TessaronProgressLine{l.heading.c_str(), l.detail.c_str(), percent, l.note.c_str(), settled ? 1 : 0};
  return l;
}

}  // namespace

int main() {
  auto gui = tessaron::app::loadGui();
  if (!gui) {
    std::fprintf(stderr, "%s\n", gui.error().text().c_str());
    return 1;
  }
  const TessaronGuiApi* api = *gui;
  say("ready");
  void* window = nullptr;
  std::thread streamer;
  std::string input;
  while (std::getline(std::cin, input)) {
    auto f = fields(input);
    const std::string& cmd = f[0];
    if (streamer.joinable() && cmd != "stream") streamer.join();
    if (cmd == "open") {
      Line l = lineOf(f);
      char why[256] = "";
      window = api->progressOpen(
          &l.c, [](void*) { say("stop"); }, nullptr, why, sizeof why);
      say(window != nullptr ? "opened" : std::string("failed: ") + why);
    } else if (cmd == "show") {
      Line l = lineOf(f);
      api->progressShow(window, &l.c);
      say("shown");
    } else if (cmd == "present") {
      say("present " + std::to_string(api->progressPresent(window)));
    } else if (cmd == "close") {
      api->progressClose(window);
      window = nullptr;
      say("closed");
    } else if (cmd == "box") {
      api->messageBox(f.size() > 1 ? f[1].c_str() : "", f.size() > 2 ? f[2].c_str() : "");
      say("box closed");
    } else if (cmd == "stream") {
      double seconds = f.size() > 1 ? std::stod(f[1]) : 1;
      say("streaming");
      streamer = std::thread([api, window, seconds] {
        auto began = std::chrono::steady_clock::now();
        for (;;) {
          double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
          if (t >= seconds) break;
          TessaronProgressLine l{"Downloading Morvale…", "", static_cast<int>(100 * t / seconds), "", 0};
          api->progressShow(window, &l);
        }
        say("streamed");
      });
    } else {
      say("unknown command " + cmd);
    }
  }
  if (streamer.joinable()) streamer.join();
  return 0;
}
