/*
 * Splits slash-separated package paths into parts and holds them to naming rules by their text
 * alone, without touching the disk. One splitter feeds the cleaner, the entry check and the
 * Windows check. The entry check ends by comparing a name with its cleaned form, and the app check
 * runs the entry check before adding its own limits. A check returns at the first broken rule, so
 * one error is reported even when several rules are broken.
 */
#include "launcher/release/names.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "common/text.h"

namespace tessaron::launcher {

namespace {

// The parts are views into `s`, so they are valid only as long as its text. Empty parts are kept:
// "a//b" gives "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find('/', start);
    parts.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

}  // namespace

std::string cleanSlashPath(std::string_view s) {
  if (s.empty()) return ".";
  bool rooted = s[0] == '/';
  std::vector<std::string_view> out;
  for (std::string_view part : splitSlash(s)) {
    if (part.empty() || part == ".") continue;
    // A ".." removes the part before it, so "a/b/../c" becomes "a/c". With nothing left to remove,
    // a relative path keeps it ("../a" stays), while a rooted one drops it ("/../a" becomes "/a").
    if (part == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back(part);
      continue;
    }
    out.push_back(part);
  }
  std::string r = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) r += '/';
    r += out[i];
  }
  return r.empty() ? "." : r;
}

namespace {

constexpr std::array<std::string_view, 22> windowsReserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                              "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                              "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

}  // namespace

Status checkEntryName(std::string_view name) {
  if (name.empty() || name.size() > 400) return failure(Error::make("empty or too long a name"));
  if (name[0] == '/') return failure(Error::make("absolute name"));
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos)
    return failure(Error::make("backslash or colon in a name"));
  for (std::size_t i = 0; i < name.size();) {
    auto [r, n] = decodeRune(name, i);
    if (r >= 0 && (r < 32 || r == 127)) return failure(Error::make("control character in a name"));
    i += n;
  }
  for (std::string_view part : splitSlash(name))
    if (part.empty() || part == "." || part == "..") return failure(Error::make("empty, '.' or '..' part in a name"));
  if (cleanSlashPath(name) != name) return failure(Error::make("name is not clean"));
  return {};
}

Status checkWindowsName(std::string_view name) {
  for (std::string_view part : splitSlash(name)) {
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
      return failure(Error::make(fmt::format("{} ends in a dot or a space, which Windows drops", quote(part))));
    // Spaces before the first dot are dropped too: "aux .txt" is compared as "AUX" and refused,
    // while "console.txt" is compared as "CONSOLE" and passes.
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string upper = toUpperASCII(stem);
    for (std::string_view reserved : windowsReserved)
      if (upper == reserved) return failure(Error::make(fmt::format("{} is a device's name on Windows", quote(part))));
  }
  return {};
}

Status checkAppName(std::string_view name) {
  if (auto r = checkEntryName(name); !r) return r;
  // The length test must come before substr: for a shorter name, size() - 4 would wrap round and
  // substr would throw.
  if (name.find('/') != std::string_view::npos || name.size() < 4 || name.substr(name.size() - 4) != ".app" || name == ".app" ||
      name.size() > 64)
    return failure(Error::make("an app is one folder named NAME.app, at most 64 characters"));
  return {};
}

}  // namespace tessaron::launcher
