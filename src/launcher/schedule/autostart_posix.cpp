/*
 * Makes, recognises and removes the desktop entry that starts the launcher at login. Nothing about
 * the entry is remembered between calls: set and on both ask ours, which reads the file again and
 * looks for the launcher's mark at its start. A file without the mark is neither overwritten nor
 * removed.
 */
#include <cerrno>

#include "launcher/schedule/autostart.h"
#include "launcher/schedule/config_home.h"
#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/system.h"

namespace tessaron::launcher {

namespace {

// Also the test of ownership. If this text changes, entries written with the old one count as the
// player's: on() says false and set() no longer touches them.
constexpr std::string_view kMark = "# Written by Tessaron Launcher to start it with the computer; its setting removes it.";

class AutostartEntry final : public StartWithComputer {
 public:
  explicit AutostartEntry(std::string configHome) : configHome_(std::move(configHome)) {}

  Status set(bool on, const std::string& program, const std::vector<std::string>& args) override {
    std::string path = where();
    if (!on) {
      // No entry, or one that isn't the launcher's, counts as success: there is nothing of ours to
      // remove.
      if (!ours()) return {};
      if (platform::removePath(path) != 0) return failure(platform::systemError("remove", path, errno));
      return {};
    }
    // An entry of ours is written anew, which brings in a changed program path or arguments.
    if (platform::exists(path) && !ours())
      return failure(Error::said(sayf("{} is a file of yours, not the launcher's: the launcher leaves it as it is.", path),
                                 Error::make(path + " was not written by the launcher")));
    if (auto r = platform::makeDirs(platform::fsText(platform::fsPath(path).parent_path()), 0755); !r) return r;
    return platform::writeFileAtomic(path, autostartEntry(program, args), 0644);
  }

  bool on() override { return ours(); }

  std::string where() override { return platform::joinPath(configHome(configHome_), "autostart/tessaron-launcher.desktop"); }

 private:
  // A file that can't be read counts as not ours.
  bool ours() {
    auto text = platform::readFile(where(), 64 << 10);
    return text && text->starts_with(kMark);
  }
  std::string configHome_;
};

}  // namespace

// Escapes twice, because the reader first undoes the escapes of a string value and then those
// inside the quotes. One backslash becomes four, $ becomes \\$, and % is doubled since a single
// one starts a field code. A line break would end the Exec line, so it becomes a space.
std::string desktopExecWord(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\')
      out += "\\\\\\\\";
    else if (c == '"' || c == '`' || c == '$')
      out += std::string("\\\\") + c;
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out + "\"";
}

std::string autostartEntry(const std::string& program, const std::vector<std::string>& args) {
  std::string exec = desktopExecWord(program);
  for (const auto& a : args) exec += " " + desktopExecWord(a);
  std::string tryExec;
  // TryExec is a plain string without quotes or field codes, so one level of escaping is enough:
  // /opt/a%b keeps its single % here but has two in Exec.
  for (char c : program) tryExec += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string(" ") : std::string(1, c);
  // The mark has to stay first, as ours() looks only at the start of the file.
  return std::string(kMark) +
         "\n[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessaron Launcher\n"
         "Comment=Keeps your games up to date from the start, its window minimised\n"
         "Exec=" +
         exec +
         "\n"
         // A launcher that was removed leaves an entry that starts nothing.
         "TryExec=" +
         tryExec +
         "\n"
         "Icon=tessaron-launcher\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-GNOME-Autostart-Delay=20\n";
}

std::unique_ptr<StartWithComputer> startWithComputer(const std::string& configHome) { return std::make_unique<AutostartEntry>(configHome); }

}  // namespace tessaron::launcher
