/*
 * Turns a release engine event into what the progress window should do. progressWords chooses by
 * operation and then by stage, and its answer either replaces the window's line, ends the start,
 * or, when default-made, leaves the window alone. Download events take their text and percentage
 * from downloaded, which writes its sizes through megabytes. Nothing is kept between calls, so an
 * answer depends only on the name, the event and the player's language.
 */
#include "app/desktop/progress_words.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaron::app {

namespace {

// N_ only marks the text for translation; the constant stays untranslated until shown() asks for
// the player's words.
constexpr const char* kDownloadNote = N_("If you close this window, the download stops. The next start carries on from where it left off.");

Words operationHeading(const std::string& name, const launcher::Event& e) {
  if (!e.Version.empty() && e.Op == "update") return sayf("Updating {} to {}", name, e.Version);
  if (!e.Version.empty() && e.Op == "install") return sayf("Installing {} {}", name, e.Version);
  return sayf("Getting {} ready", name);
}

// The progress window's lines, in the player's language.
ProgressWords shown(const Words& heading, const Words& detail, int percent = -1, const Words& note = {}) {
  return {{heading.shown(), detail.shown(), percent, note.shown()}, true, false};
}

}  // namespace

// In the launcher's one system of sizes: units of 1024, named so.
std::string megabytes(std::int64_t n) {
  constexpr double MiB = 1048576.0, GiB = 1073741824.0;
  auto tenths = [](double v) { return decimal(fmt::format("{:.1f}", v)); };
  // From 10 GiB or 10 MiB up the number is whole, below that it has tenths: 15728640 bytes give 15
  // MiB, 1572864 give 1.5 MiB. The limits are one byte under 10 GiB and 1 GiB, so exactly 1 GiB
  // already counts as GiB.
  if (n > 10737418239) return trf("{} GiB", fmt::format("{:.0f}", static_cast<double>(n) / GiB));
  if (n > 1073741823) return trf("{} GiB", tenths(static_cast<double>(n) / GiB));
  if (n >= 10485760) return trf("{} MiB", fmt::format("{:.0f}", static_cast<double>(n) / MiB));
  return trf("{} MiB", tenths(static_cast<double>(n) / MiB));
}

std::pair<std::string, int> downloaded(std::int64_t done, std::int64_t total) {
  // An unknown total also must not reach the division below.
  if (total < 1) return {tr("Downloading\u2026"), -1};
  // Clamping keeps the percentage within 0 to 100 even if more arrives than was announced. The
  // division rounds down, so 999 of 1000 gives 99, and 100 appears only when everything is there.
  done = std::clamp<std::int64_t>(done, 0, total);
  int percent = static_cast<int>(done * 100 / total);
  return {tr("{done} of {total} downloaded ({percent}%)", arg("done", megabytes(done)), arg("total", megabytes(total)),
             arg("percent", percent)),
          percent};
}

ProgressWords progressWords(const std::string& name, const launcher::Event& e) {
  const std::string& op = e.Op;
  const std::string& stage = e.Stage;
  if (op == "start") {
    if (stage == "starting")
      return shown(sayf("Starting {}", name), e.Offline ? say("The update server couldn't be reached, so the version you have starts.")
                                                        : say("The game opens in a moment."));
    // A failed start ends the window's work just as a running game does. `show` stays false, so
    // the empty line never replaces the last one.
    if (stage == "running" || stage == "done" || stage == "failed") return {{}, false, true};
    return {};
  }
  if (op == "install" || op == "update" || op == "repair") {
    Words heading = op == "repair" ? sayf("Getting {} ready", name) : operationHeading(name, e);
    if (stage == "checking")
      return shown(heading, op == "repair" ? say("Checking the game's files\u2026") : say("Checking for updates\u2026"));
    if (stage == "downloading") {
      auto [detail, percent] = downloaded(e.Done, e.Total);
      return shown(heading, Words(detail), percent, kDownloadNote);
    }
    // Unpacking reports no progress of its own here, so the bar stays full.
    if (stage == "unpacking") return shown(heading, say("Unpacking the files. This can take a minute."), 100);
    return {};
  }
  if (op == "rollback" && stage == "switching")
    return shown(say("Going back to the version that worked"),
                 sayf("This version of {} didn't start, so the one before it starts instead.", name));
  if (op == "launcher-update") {
    if (stage == "downloading") {
      auto [detail, percent] = downloaded(e.Done, e.Total);
      return shown(say("Updating Tessaron Launcher"), Words(detail), percent, kDownloadNote);
    }
    // "starting" here is the launcher's own, so unlike the game's "running" it doesn't end the
    // window.
    if (stage == "unpacking" || stage == "starting") return shown(say("Updating Tessaron Launcher"), say("Almost done."), 100);
  }
  // An unknown operation or stage changes nothing in the window.
  return {};
}

}  // namespace tessaron::app
