// The job as a Task Scheduler task of the player's own (no administrator
// rights), made and removed with schtasks from its XML description.
#include <fmt/format.h>

#include <cerrno>

#include "common/text.h"
#include "launcher/schedule/scheduler_job.h"
#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tessaron::launcher {

namespace {

// The task's only identity: create, query and delete all go by it, so a changed name would leave
// tasks made earlier out of reach.
constexpr std::string_view kTaskName = "Tessaron Launcher updates";
// Has to match the words in taskXML's description, or installed() answers no and remove() leaves
// the task in place.
constexpr std::string_view kMark = "Written by Tessaron Launcher";

std::string schtasksPath() {
  // Named by its full path, so PATH has no say in which program runs.
  std::string root = platform::getEnv("SystemRoot").value_or("C:\\Windows");
  return root + "\\System32\\schtasks.exe";
}

// UTF-16 little-endian with its byte order mark, as schtasks reads XML.
std::string utf16(std::string_view text) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    // The first byte tells how many bytes the character takes; the mask below keeps its payload
    // bits, for three bytes 0xFF >> 4 = 0x0F. So E2 82 AC gives 0x20AC, written as AC 20.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) {
      cp = c & (0xFF >> (n + 1));
      // The bound on i + k keeps a character cut off at the text's end from being read past it.
      for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += n;
    auto unit = [&out](std::uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    if (cp >= 0x10000) {
      // Beyond 16 bits a character takes two units: 0x1F600 less 0x10000 is 0xF600, whose upper
      // ten bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

class TaskScheduler final : public SystemScheduler {
 public:
  Status reachable() override {
    // Only looks for the program file; a service that doesn't answer shows up later as an error
    // from schtasks.
    if (platform::isRegularFile(schtasksPath())) return {};
    return failure(Error::said(
        "Updates with the window closed need Windows' Task Scheduler, which can't be reached: games update while the launcher is open.",
        Error::make(schtasksPath() + " isn't there")));
  }

  Status install(const ScheduledRun& run) override {
    if (auto r = reachable(); !r) return r;
    auto temp = platform::getEnv("TEMP").value_or(".");
    std::string file = platform::joinPath(temp, "tessaron-launcher-task.xml");
    if (auto r = platform::writeFileAtomic(file, utf16(taskXML(run)), 0600); !r) return r;
    // /F replaces a task of this name without asking, so choosing new hours needs no removal
    // first.
    auto r = schtasks({"/Create", "/TN", std::string(kTaskName), "/XML", file, "/F"});
    // The result is kept in `r` first, so the description is deleted whether or not the task was
    // made.
    platform::removePath(file);
    return r;
  }

  Status remove() override {
    // A task of this name without the launcher's mark is left alone, and that counts as success,
    // as does no task at all.
    if (!installed()) return {};
    return schtasks({"/Delete", "/TN", std::string(kTaskName), "/F"});
  }

  bool installed() override {
    std::string out;
    // schtasks ends with an error when there is no such task, so the mark is searched only in a
    // real description.
    return schtasks({"/Query", "/TN", std::string(kTaskName), "/XML"}, &out) && out.find(kMark) != std::string::npos;
  }
  std::string where() override { return std::string(kTaskName); }

 private:
  // `said` receives the output of a failed run too, but stays untouched when the program couldn't
  // be started.
  Status schtasks(std::vector<std::string> args, std::string* said = nullptr) {
    platform::SpawnSpec cmd;
    cmd.program = schtasksPath();
    // `args` is empty after the move, which is why the error below takes its first word from
    // cmd.args.
    cmd.args = std::move(args);
    cmd.env = platform::environment();
    auto out = std::make_shared<StringWriter>();
    cmd.out = out;
    cmd.err = out;
    cmd.noInput = true;
    auto child = platform::spawn(cmd);
    if (!child) return failure(child.error());
    auto st = (*child)->wait();
    if (said) *said = out->str();
    if (st.code == 0) return {};
    return failure(Error::make(fmt::format("schtasks {} ended with {}: {}", cmd.args.front(), st.code, trimSpace(out->str()))));
  }
};

}  // namespace

// The config folder has no meaning here: the task is kept by Windows, not in the user's settings
// files.
std::unique_ptr<SystemScheduler> systemScheduler(const std::string&) { return std::make_unique<TaskScheduler>(); }

}  // namespace tessaron::launcher
