#include "launcher/transfer/package_rules.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "launcher/release/names.h"

namespace tessaron::launcher {

std::string_view folderOf(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

namespace {
// Joins and cleans by the slash-path rules; answers the cleaned path.
std::string joinClean(std::string_view dir, std::string_view rel) {
  std::string s = dir.empty() ? std::string(rel) : std::string(dir) + "/" + std::string(rel);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find('/', start);
    std::string part = s.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (part == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else
        out.push_back(part);
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    if (p == std::string::npos) break;
    start = p + 1;
  }
  std::string r;
  for (std::size_t i = 0; i < out.size(); ++i) r += (i ? "/" : "") + out[i];
  return r.empty() ? "." : r;
}
}  // namespace

Status checkLink(std::string_view name, std::string_view target) {
  if (target.empty() || target.size() > 400 || target.find('\\') != std::string_view::npos || target.find(':') != std::string_view::npos ||
      target.find('\0') != std::string_view::npos || target[0] == '/')
    return failure(Error::make(fmt::format("link {} points to {}", quote(name), quote(target))));
  std::string resolved = joinClean(folderOf(name), target);
  if (resolved == ".." || resolved.starts_with("../"))
    return failure(Error::make(fmt::format("link {} points outside the package ({})", quote(name), quote(target))));
  return {};
}

Status checkPackageName(std::string_view name) {
  if (auto r = checkEntryName(name); !r) return failure(Error::make(fmt::format("{}: {}", quote(name), r.error().text())));
  if (windowsFiles)
    if (auto r = checkWindowsName(name); !r) return failure(Error::make(fmt::format("{}: {}", quote(name), r.error().text())));
  if (name == ".morvale-install.json") return failure(Error::make(fmt::format("{} is the launcher's own file", quote(name))));
  return {};
}

}  // namespace tessaron::launcher
