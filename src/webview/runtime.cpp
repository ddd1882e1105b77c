/*
 * Decides whether a usable web view exists on Windows or Linux. On Windows, findWebView2 maps the
 * processor to a folder name, reads the recorded install folder from each registry root, takes the
 * version from the folder's last part and tests its build before asking whether the DLL exists. On
 * Linux, checkWebKit compares a version it is given with the oldest accepted one. Registry and
 * file checks come in as parameters, and failures on both sides wrap ErrNoRuntime.
 */
#include "webview/runtime.h"

#include <fmt/format.h>

#include <vector>

#include "common/text.h"

namespace tessaron::webview {
namespace {

constexpr std::string_view kFolderKey = R"(SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";
constexpr std::string_view kVersionKey = R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";

const char* rootName(registryRoot r) { return r == registryRoot::HKLM ? "HKLM" : "HKCU"; }

Error noRuntime(const std::string& why) { return withCause(ErrNoRuntime, why); }

}  // namespace

Result<std::string> webview2Arch(std::string_view processor) {
  if (processor == "386") return std::string("x86");
  if (processor == "amd64") return std::string("x64");
  if (processor == "arm64") return std::string("arm64");
  return failure(noRuntime(fmt::format("WebView2 has no runtime for {}", processor)));
}

std::string lastPathPart(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // A path with no backslash left gives an empty string, not the path itself, so a bare
  // "120.0.2210.91" yields no version.
  auto slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
}

std::optional<std::uint32_t> runtimeBuild(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = version.find('.', start);
    auto n = parseUint64(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // parseUint64 accepts more than a part may hold, so 4294967296 is turned away here before the
    // cast could wrap it to 0.
    if (!n || *n > 0xffffffffULL) return std::nullopt;
    parts.push_back(static_cast<std::uint32_t>(*n));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "120.0.2210.91" gives four parts and the result 2210; "120.0.2210" gives three and is refused.
  if (parts.size() != 4) return std::nullopt;
  return parts[2];
}

Result<webview2Runtime> findWebView2(const runtimeRegistry& registry, const std::function<bool(const std::string&)>& exists,
                                     std::string_view processor) {
  auto arch = webview2Arch(processor);
  if (!arch) return failure(arch.error());
  std::vector<std::string> notes;
  // HKLM is tried first, so a usable install there wins over one in HKCU. A root that fails leaves
  // a note and the loop goes on, so one bad record doesn't hide a good one.
  for (registryRoot root : {registryRoot::HKLM, registryRoot::HKCU}) {
    auto folder = registry.String(root, kFolderKey, "EBWebView");
    if (!folder || folder->empty()) continue;
    std::string version = lastPathPart(*folder);
    auto build = runtimeBuild(version);
    if (!build) {
      notes.push_back(fmt::format("{} records a folder with no version ({})", rootName(root), *folder));
    } else if (*build >= kOldestBuild) {
      std::string dll = *folder;
      // A separator is added only when the folder lacks one, so both spellings of the folder lead
      // to the same DLL path.
      if (!dll.ends_with('\\') && !dll.ends_with('/')) dll += '\\';
      dll += "EBWebView\\" + *arch + "\\EmbeddedBrowserWebView.dll";
      if (exists(dll)) return webview2Runtime{dll, version, root == registryRoot::HKCU};
      notes.push_back(fmt::format("{}'s {} is missing at {}", rootName(root), "EmbeddedBrowserWebView.dll", dll));
    } else {
      notes.push_back(fmt::format("{} has version {}, older than build {}", rootName(root), version, kOldestBuild));
    }
  }
  // No note means neither root gave a folder. Only then is the version key read, and it changes
  // just the wording of the error, never the outcome.
  if (notes.empty()) {
    std::string note = "no install recorded in HKLM or HKCU";
    for (registryRoot root : {registryRoot::HKLM, registryRoot::HKCU}) {
      auto pv = registry.String(root, kVersionKey, "pv");
      if (pv && !pv->empty() && *pv != "0.0.0.0") {
        note = fmt::format("{} says version {} is installed, but records no folder", rootName(root), *pv);
        break;
      }
    }
    notes.push_back(note);
  }
  std::string joined;
  for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
  return failure(noRuntime(joined));
}

std::string webkitVersion::text() const { return fmt::format("{}.{}.{}", major, minor, micro); }

Error noWebKit(std::string_view why) {
  // The same sentinel as on Windows, so the window's start-up falls back alike.
  return Error::wrap(fmt::format("the web view (WebKitGTK 4.1) can't be used: {}", why), ErrNoRuntime);
}

std::optional<Error> checkWebKit(const webkitVersion& v) {
  auto key = [](const webkitVersion& w) { return std::tuple(w.major, w.minor, w.micro); };
  // Tuples compare from left to right as numbers: 2.9.5 is older than 2.40.0 because 9 < 40, while
  // 3.0.0 passes on its major number alone.
  if (key(v) >= key(kOldestWebKit)) return std::nullopt;
  return noWebKit(fmt::format("WebKitGTK is version {}, older than {}", v.text(), kOldestWebKit.text()));
}

}  // namespace tessaron::webview
