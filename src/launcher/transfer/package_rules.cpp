/*
 * Decides which entry names and link targets a package may have. Names pass the general entry
 * rules, the Windows ones where they apply, and a check against names the launcher keeps for
 * itself. A link's target is resolved from the link's own folder and must stay inside the package.
 */
#include "launcher/transfer/package_rules.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "launcher/release/names.h"

namespace tessaron::launcher {

// For a/b/c it gives a/b, and without a slash an empty view; the result points into `name`.
std::string_view folderOf(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

Status checkLink(std::string_view name, std::string_view target) {
  // Windows reads backslashes as separators and colons as drive marks, which the slash-based check
  // below wouldn't see.
  if (target.empty() || target.size() > 400 || target.find('\\') != std::string_view::npos || target.find(':') != std::string_view::npos ||
      target.find('\0') != std::string_view::npos || target[0] == '/')
    return failure(Error::make(fmt::format("link {} points to {}", quote(name), quote(target))));
  std::string_view dir = folderOf(name);
  // For a link lib/x, the target ../y becomes y and passes, while ../../y becomes ../y and is
  // refused.
  std::string resolved = cleanSlashPath(dir.empty() ? std::string(target) : std::string(dir) + "/" + std::string(target));
  if (resolved == ".." || resolved.starts_with("../"))
    return failure(Error::make(fmt::format("link {} points outside the package ({})", quote(name), quote(target))));
  return {};
}

Status checkPackageName(std::string_view name) {
  if (auto r = checkEntryName(name); !r) return failure(Error::make(fmt::format("{}: {}", quote(name), r.error().text())));
  if (windowsFiles)
    if (auto r = checkWindowsName(name); !r) return failure(Error::make(fmt::format("{}: {}", quote(name), r.error().text())));
  // RecordWriter puts its record under this name in the version folder.
  if (name == ".morvale-install.json") return failure(Error::make(fmt::format("{} is the launcher's own file", quote(name))));
  // Where a version kept to go back to holds what it no longer has whole.
  if (name == ".tessaron-kept" || name.starts_with(".tessaron-kept/"))
    return failure(Error::make(fmt::format("{} is the launcher's own folder", quote(name))));
  return {};
}

}  // namespace tessaron::launcher
