// Which events the launcher reports, with which fields, and the short error
// type that stands for an error in them.
#include <fmt/format.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

#include <cstdio>

#include "common/scope.h"
#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/errors/http_status_error.h"
#include "launcher/usage/usage.h"
#include "platform/files.h"

namespace tessaron::launcher {

// Works through the trimmed text byte by byte, dropping what is neither an ASCII letter or digit
// nor in kKept, until 80 are kept. Leading spaces and punctuation go last, so the answer is empty
// or starts with a letter or digit: "(beta) 2" becomes "beta) 2".
std::string labelSafe(std::string_view text) {
  static constexpr std::string_view kKept = " ._,:()+/-";
  std::string out;
  for (char c : trimSpace(text)) {
    if (out.size() == 80) break;
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(c) != std::string_view::npos) out += c;
  }
  std::size_t lead = out.find_first_not_of(kKept);
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

std::string usageVersion(const std::string& v) {
  if (v.empty() || v.size() > 40) return {};
  auto ok = [](char c, bool first) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || (!first && (c == '.' || c == '_' || c == '+' || c == '-'));
  };
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!ok(v[i], i == 0)) return {};
  return v;
}

#ifdef _WIN32
// Windows' own version (major.minor.build), asked of ntdll: the version
// functions of kernel32 answer what the program's manifest allows.
UsageSystem ThisSystem() {
  UsageSystem s;
  s.OS = "Windows";
  s.Arch = "amd64";
  using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
    if (auto get = reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
      OSVERSIONINFOW v{};
      // RtlGetVersion reads this size to learn which form of the structure it was given, so it
      // must be set before the call.
      v.dwOSVersionInfoSize = sizeof v;
      if (get(&v) == 0) s.Version = labelSafe(fmt::format("{}.{}.{}", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber));
    }
  return s;
}
#else
UsageSystem ThisSystem() {
  UsageSystem s;
  s.OS = "Linux";
  s.Arch = "amd64";
  struct utsname u {};
  if (::uname(&u) == 0) {
    // The kernel's release, as major.minor.patch ("6.1.0-18-amd64" is 6.1.0).
    unsigned a = 0, b = 0, c = 0;
    // Two numbers are enough and a missing third stays 0, so a release of "6.8-rc1" gives 6.8.0.
    // With fewer the version is left empty.
    if (std::sscanf(u.release, "%u.%u.%u", &a, &b, &c) >= 2) s.Version = labelSafe(fmt::format("{}.{}.{}", a, b, c));
  }
  return s;
}
#endif

// The checks run in order and the first match wins, so an error that wraps several known ones gets
// the earliest label. Empty means there is nothing to report: no error, or the player's
// cancellation. opEnded relies on that to stay silent, while selfUpdate sends the empty text as
// its field.
std::string UsageErrorType(const std::optional<Error>& err) {
  if (!err || is(*err, ErrCancelled)) return {};
  const Error& e = *err;
  auto any = [&](std::initializer_list<const Error*> list) {
    for (const Error* x : list)
      if (is(e, *x)) return true;
    return false;
  };
  if (is(e, ErrUnreachable)) return "offline";
  if (any({&ErrBadSignature, &ErrUnknownKey, &ErrCatalogueSignature, &ErrCatalogueKey, &ErrGameKey, &ErrDownloadsKey,
           &ErrDownloadsSignature}))
    return "signature";
  if (any({&ErrHashMismatch, &ErrSizeMismatch, &ErrArtMismatch})) return "checksum";
  if (any({&ErrDowngrade, &ErrSequenceReused, &ErrCatalogueDowngrade, &ErrCatalogueReused})) return "downgrade";
  if (any({&ErrLauncherTooOld, &ErrFormatTooNew, &ErrCatalogueTooNew})) return "launcher_too_old";
  if (is(e, ErrNoPackage)) return "no_package";
  if (any({&ErrNotOwned, &ErrGrantRefused, &ErrSignInNeeded, &ErrSignedOut, &ErrNotSignedIn})) return "not_owned";
  if (any({&errMissingFiles, &ErrNotInstalled})) return "missing_files";
  if (is(e, errNoPrevious)) return "no_previous";
  if (any({&platform::ErrDiskFull, &ErrNoSpace})) return "disk_full";
  if (is(e, platform::ErrPermission)) return "permission";
  // This one is matched by the error's type, not against a fixed error value.
  if (as<httpStatusError>(e)) return "server";
  if (any({&ErrRefused, &ErrDownloadsMalformed, &ErrCatalogueMissing})) return "format";
  return "other";
}

// Records one event at most: "failure" for an error that counts, or "install" when files were
// installed by an install, update or repair. ErrHandedOver is not treated as a failure, so it
// falls through to the second test, where end.installed decides.
void Usage::opEnded(const OperationEnd& end) {
  if (end.op == "launcher-update") return;
  if (end.err && !is(*end.err, ErrHandedOver)) {
    std::string type = UsageErrorType(end.err);
    if (type.empty()) return;
    std::string version = usageVersion(end.version);
    {
      std::lock_guard g(mu_);
      // A failure is dropped when it matches the one just before it, whatever the operation or
      // game, or when its key was met earlier. Both memories are updated before the decision, so a
      // dropped failure still becomes lastErr_ and its key still counts as seen. If an install and
      // then an update fail with the same error, only the install's failure is recorded.
      bool again = lastErr_ && is(*end.err, *lastErr_);
      lastErr_ = *end.err;
      bool seen = !seen_.insert(end.op + "|" + type + "|" + end.game + "|" + version).second;
      if (again || seen) return;
    }
    record("failure", {{"op", end.op}, {"error", type}, {"game", end.game}, {"version", version}});
    return;
  }
  if (end.installed && (end.op == "install" || end.op == "update" || end.op == "repair"))
    record("install", {{"op", end.op},
                       {"game", end.game},
                       {"version", usageVersion(end.version)},
                       {"from_version", usageVersion(end.from)},
                       {"bytes", end.dlBytes},
                       {"ms", end.dlMs}});
}

void Usage::session(const PlaySession& play) {
  // Whole seconds, rounded down: 59,999 ms is sent as 59.
  record("session", {{"game", play.game}, {"version", usageVersion(play.version)}, {"length_s", play.ranMs / 1000}, {"end", play.outcome}});
}

void Usage::selfUpdate(const SelfUpdateEnd& end) {
  record("self_update", {{"from_build", static_cast<std::int64_t>(end.from)},
                         {"to_build", static_cast<std::int64_t>(end.to)},
                         {"result", end.result},
                         {"error", UsageErrorType(end.err)}});
}

}  // namespace tessaron::launcher
