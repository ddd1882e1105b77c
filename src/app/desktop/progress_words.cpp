#include "app/desktop/progress_words.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaron::app {

namespace {

constexpr const char* kDownloadNote = "If you close this window, the download stops. The next start carries on from where it left off.";

std::string operationHeading(const std::string& name, const launcher::Event& e) {
  if (!e.Version.empty() && e.Op == "update") return fmt::format("Updating {} to {}", name, e.Version);
  if (!e.Version.empty() && e.Op == "install") return fmt::format("Installing {} {}", name, e.Version);
  return fmt::format("Getting {} ready", name);
}

ProgressWords shown(std::string heading, std::string detail, int percent = -1, std::string note = {}) {
  return {{std::move(heading), std::move(detail), percent, std::move(note)}, true, false};
}

}  // namespace

// In the launcher's one system of sizes: units of 1024, named so.
std::string megabytes(std::int64_t n) {
  constexpr double MiB = 1048576.0, GiB = 1073741824.0;
  if (n > 10737418239) return fmt::format("{:.0f} GiB", static_cast<double>(n) / GiB);
  if (n > 1073741823) return fmt::format("{:.1f} GiB", static_cast<double>(n) / GiB);
  if (n >= 10485760) return fmt::format("{:.0f} MiB", static_cast<double>(n) / MiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(n) / MiB);
}

std::pair<std::string, int> downloaded(std::int64_t done, std::int64_t total) {
  if (total < 1) return {"Downloading\u2026", -1};
  done = std::clamp<std::int64_t>(done, 0, total);
  int percent = static_cast<int>(done * 100 / total);
  return {fmt::format("{} of {} downloaded ({}%)", megabytes(done), megabytes(total), percent), percent};
}

ProgressWords progressWords(const std::string& name, const launcher::Event& e) {
  const std::string& op = e.Op;
  const std::string& stage = e.Stage;
  if (op == "start") {
    if (stage == "starting")
      return shown("Starting " + name,
                   e.Offline ? "The update server couldn't be reached, so the version you have starts." : "The game opens in a moment.");
    if (stage == "running" || stage == "done" || stage == "failed") return {{}, false, true};
    return {};
  }
  if (op == "install" || op == "update" || op == "repair") {
    std::string heading = op == "repair" ? fmt::format("Getting {} ready", name) : operationHeading(name, e);
    if (stage == "checking") return shown(heading, op == "repair" ? "Checking the game's files\u2026" : "Checking for updates\u2026");
    if (stage == "downloading") {
      auto [detail, percent] = downloaded(e.Done, e.Total);
      return shown(heading, detail, percent, kDownloadNote);
    }
    if (stage == "unpacking") return shown(heading, "Unpacking the files. This can take a minute.", 100);
    return {};
  }
  if (op == "rollback" && stage == "switching")
    return shown("Going back to the version that worked",
                 fmt::format("This version of {} didn't start, so the one before it starts instead.", name));
  if (op == "launcher-update") {
    if (stage == "downloading") {
      auto [detail, percent] = downloaded(e.Done, e.Total);
      return shown("Updating Tessaron Launcher", detail, percent, kDownloadNote);
    }
    if (stage == "unpacking" || stage == "starting") return shown("Updating Tessaron Launcher", "Almost done.", 100);
  }
  return {};
}

}  // namespace tessaron::app
