/*
 * Builds the texts that describe the update job: a systemd service and timer, or one Task
 * Scheduler XML document. It only returns strings; the SystemScheduler classes write them to disk
 * and register them. Program paths and arguments are first quoted as words of a command line, by
 * the rules of whichever system reads them, and in the XML that result is then escaped once more
 * for the document around it. The hours enter as clock words and a random delay.
 */
#include "launcher/schedule/scheduler_job.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaron::launcher {

namespace {

// A quarter of the hours' length, at least a minute, in whole minutes:
// the spread of starts over the hours.
int spreadMinutes(const UpdateHours& hours) { return std::max(1, hours.length() / 2); }

// Works on one character at a time, so the & of an entity it has just written is not escaped
// again: a&b becomes a&amp;b.
std::string xmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A word of a Windows command line, as CommandLineToArgvW reads it back.
std::string windowsWord(std::string_view word) {
  // Backslashes alone need no quoting, because they are literal unless a double quote follows
  // them. An empty word does, or it would disappear from the line.
  if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos) return std::string(word);
  std::string out = "\"";
  // Backslashes are held back and counted until the next character shows whether they stand before
  // a quote.
  std::size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the last one escaping the quote: one backslash
    // and a quote come out as three backslashes and the quote. Before other characters they stay
    // n.
    if (c == '"')
      out.append(slashes * 2 + 1, '\\');
    else
      out.append(slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string specifiersKept(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

std::string systemdWord(std::string_view word) { return systemdWord(word, true); }

std::string systemdWord(std::string_view word, bool expanded) {
  // Double quotes around every word: spaces stay inside it; backslash,
  // double quote, and the two characters systemd expands ($ and %) are
  // written so it reads them back as they are.
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '$' && expanded) {
      // Only where variables are searched for does $$ turn back into $; in the program's own word
      // both would stay.
      out += "$$";
    } else if (c == '\n') {
      // A raw line break would end the unit's setting in the middle of the word.
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string serviceUnit(const ScheduledRun& run) {
  // The program's own word is not searched for variables, its arguments are.
  // systemd refuses a program whose path holds a quote or a backslash (a
  // home named so): the shell starts it then, given its path as a word.
  bool plain = run.program.find_first_of("\"'\\") == std::string::npos &&
               std::none_of(run.program.begin(), run.program.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // In the shell form the program's path arrives as $0 and the arguments as $@, so the shell never
  // parses their text. The script's own $ signs are doubled by systemdWord and reach the shell
  // single again. With exec the launcher replaces the shell, so systemd sees the launcher's own
  // exit.
  std::string command =
      plain ? systemdWord(run.program, false) : "/bin/sh -c " + systemdWord("exec \"$0\" \"$@\"") + " " + systemdWord(run.program);
  for (const auto& a : run.args) command += " " + systemdWord(a);
  // kWrittenBy must stay the very first text, because SystemdTimer knows its files by how they
  // start. The condition's path is no command line, so only its % is doubled and no quotes are
  // added.
  return fmt::format(
      "{}\n"
      "[Unit]\n"
      "Description=Tessaron Launcher: update the games with the window closed\n"
      "Documentation=man:tessaron-launcher(1)\n"
      "# A launcher that was removed leaves nothing to run.\n"
      "ConditionPathExists={}\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={}\n"
      "Nice=10\n"
      "IOSchedulingClass=idle\n",
      kWrittenBy, specifiersKept(run.program), command);
}

// The delay is half the hours' length: 02:00 to 06:00 lasts 240 minutes, so the timer fires at
// 02:00:00 plus up to 120 minutes. OnCalendar adds only the seconds, as clockWords gives HH:MM.
std::string timerUnit(const UpdateHours& hours) {
  return fmt::format(
      "{}\n"
      "[Unit]\n"
      "Description=Tessaron Launcher: update the games between {} and {}\n"
      "Documentation=man:tessaron-launcher(1)\n"
      "\n"
      "[Timer]\n"
      "OnCalendar=*-*-* {}:00\n"
      "RandomizedDelaySec={}min\n"
      "FixedRandomDelay=true\n"
      "AccuracySec=1min\n"
      "# A night the computer was off runs when it next starts.\n"
      "Persistent=true\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      kWrittenBy, clockWords(hours.from), clockWords(hours.until), clockWords(hours.from), spreadMinutes(hours));
}

std::string taskXML(const ScheduledRun& run) {
  std::string args;
  // The separator depends on what is already joined; even an empty first argument leaves its two
  // quotes there, so the next one still gets its space.
  for (const auto& a : run.args) args += (args.empty() ? "" : " ") + windowsWord(a);
  int spread = spreadMinutes(run.hours);
  // The description must keep the words "Written by Tessaron Launcher": TaskScheduler looks for
  // them to tell its own task. The start date lies in the past so the daily trigger is active at
  // once, and only its time of day matters. PT0S sets no time limit, so a long download isn't cut
  // off. The declared encoding holds only once utf16 has converted the text.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Description>Tessaron Launcher: update the games between {} and {}. Written by Tessaron Launcher; its setting "
      "removes it.</Description>\n"
      "  </RegistrationInfo>\n"
      "  <Triggers>\n"
      "    <CalendarTrigger>\n"
      "      <StartBoundary>2000-01-01T{}:00</StartBoundary>\n"
      "      <RandomDelay>PT{}M</RandomDelay>\n"
      "      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>\n"
      "    </CalendarTrigger>\n"
      "  </Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"Author\"><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal>\n"
      "  </Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <StartWhenAvailable>true</StartWhenAvailable>\n"
      "    <RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>\n"
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
      "    <Priority>7</Priority>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\">\n"
      "    <Exec>\n"
      "      <Command>{}</Command>\n"
      "      <Arguments>{}</Arguments>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n",
      clockWords(run.hours.from), clockWords(run.hours.until), clockWords(run.hours.from), spread, xmlText(windowsWord(run.program)),
      xmlText(args));
}

}  // namespace tessaron::launcher
