/*
 * Names, copies, moves, hashes and deletes the launcher's program copies, and words the errors of
 * an update for the log. Hidden copies take their name from the target and lie in its folder; kept
 * ones carry their build number and lie under `self/kept`. The name builders and the patterns of
 * the ownership check have to agree, because removal silently skips a path that the check does not
 * accept.
 */
#include "launcher/selfupdate/program_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <regex>

#include "launcher/errors/errors.h"
#include "launcher/transfer/download.h"
#include "platform/files.h"
#include "platform/handover.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

struct NameParts {
  std::string dir, stem, ext;
};

// Only a trailing .exe is split off, in upper or lower case and kept as spelled; other endings,
// .app included, stay in the stem.
NameParts split(const std::string& target) {
  fs::path p = platform::fsPath(target);
  NameParts n{p.parent_path().string(), p.filename().string(), ""};
  if (n.stem.size() >= 4) {
    std::string tail = n.stem.substr(n.stem.size() - 4);
    if (toLowerASCII(tail) == ".exe") {
      n.ext = tail;
      n.stem.resize(n.stem.size() - 4);
    }
  }
  return n;
}

}  // namespace

Error cantWrite(const std::string& dir) {
  return Error::withPayload(fmt::format("it can't write in the folder it is in ({}). Move the launcher to a folder you can change, "
                                        "or get a new one from the page you downloaded this one from",
                                        dir),
                            cantWriteError{dir});
}

std::string programFolder(const std::string& path) { return platform::fsText(platform::fsPath(path).parent_path()); }

bool installedByPackage(const std::string& program) {
  auto prefix = platform::fsPath(program).parent_path().parent_path();
  std::error_code ec;
  return fs::is_regular_file(prefix / "share" / "tessaron-launcher" / "installed-by-package", ec);
}

std::string runPath(const std::string& target, const std::string& program) {
  return program.empty() ? target : platform::joinPath(target, program);
}

// "/opt/launcher" with ".new" gives "/opt/.launcher.new"; "Launcher.exe" with ".old" gives
// ".Launcher.old.exe", so the copy still ends in .exe.
std::string besidePath(const std::string& target, const std::string& tag) {
  NameParts n = split(target);
  return platform::joinPath(n.dir, "." + n.stem + tag + n.ext);
}

// Build 42 gives "kept/tessaron-launcher.b000042"; larger builds may grow past six digits, which
// the kept-copy pattern allows.
std::string keptName(const std::string& target, std::uint64_t build) {
  return fmt::format("kept/tessaron-launcher.b{:06d}{}", build, split(target).ext.empty() ? "" : ".exe");
}

std::string selfFile(const std::string& root, const std::string& name) {
  return platform::fsText(platform::fsPath(root) / "self" / platform::fsPath(name).make_preferred());
}

namespace {
const std::regex& keptCopyName() {
  static const std::regex re(R"(^tessaron-launcher\.b[0-9]{6,}(\.app|\.exe)?$)");
  return re;
}
}  // namespace

// The pattern admits no slash after "kept/", so a name such as "kept/../x" fails.
bool keptFileName(const std::string& file) { return file.starts_with("kept/") && std::regex_match(file.substr(5), keptCopyName()); }

bool ownSelfCopy(const std::string& path) {
  static const std::regex hiddenCopyName(R"(^\..+\.(new|old|back)(\.app|\.exe)?$)");
  if (path.empty()) return false;
  fs::path p = platform::fsPath(path);
  // Comparing with the normalized form refuses ".." parts and doubled separators, so the parent
  // and file name tested below can be taken as written.
  if (!p.is_absolute() || p.lexically_normal().string() != path) return false;
  std::string base = p.filename().string();
  if (p.parent_path().filename() == "kept") return std::regex_match(base, keptCopyName());
  return std::regex_match(base, hiddenCopyName);
}

void removeSelfCopy(const std::string& path) {
  if (!ownSelfCopy(path)) return;
  std::error_code ec;
  fs::remove_all(platform::fsPath(path), ec);
}

Result<std::string> copyProgram(const std::string& src, const std::string& dst, unsigned mode) {
  std::error_code ec;
  fs::remove(platform::fsPath(dst), ec);
  if (auto r = platform::copyNewFile(src, dst, mode); !r) return failure(r.error());
  // The digest is read from `dst`, not `src`, so a caller can compare what was written.
  return fileSHA256(dst);
}

Status replaceFile(const SelfSystem& sys, const std::string& src, const std::string& dst) {
  auto deadline = std::chrono::steady_clock::now() + sys.replaceWait;
  for (;;) {
    auto r = sys.rename(src, dst);
    // The rename is tried at least once, and the deadline matters only after a failure. Without a
    // hand-over by start the first result is final; with it, the defaults give a try about every
    // 100 ms for 10 seconds.
    if (r || !sys.handoverByStart || std::chrono::steady_clock::now() >= deadline) return r;
    sys.sleep(sys.replaceRetry);
  }
}

Status putBack(const SelfSystem& sys, const std::string& back, const std::string& target) {
  if (!sys.handoverByStart) return sys.rename(back, target);
  std::string old = besidePath(target, ".old");
  // A leftover .old copy is cleared first to free that name for the running program.
  removeSelfCopy(old);
  if (auto r = sys.rename(target, old); !r) return r;
  auto r = sys.rename(back, target);
  // The result of this move back is dropped; the caller gets the error of the move that failed.
  if (!r) (void)sys.rename(old, target);
  return r;
}

Result<std::string> selfHash(const std::string& path) {
  // App folders are swapped on macOS only; here a folder has no digest.
  if (platform::isFolder(path)) return failure(Error::make(fmt::format("{} is a folder, not a program", path)));
  return fileSHA256(path);
}

std::string selfWords(const Error& err) {
  // This text already tells the player what to do, so it is passed on unchanged.
  if (as<cantWriteError>(err)) return err.text();
  if (is(err, ErrHashMismatch) || is(err, ErrSizeMismatch))
    return "the download was not the file the release names, so it was thrown away and not run";
  if (is(err, ErrUnsafePackage)) return "the download holds something unsafe, so it was thrown away and not run";
  if (is(err, ErrUnreachable)) return "the download did not finish, and it carries on from there next time";
  if (is(err, ErrRefused)) {
    std::string t = err.text();
    if (t.starts_with("refused: ")) t.erase(0, 9);
    return t;
  }
  return err.text();
}

}  // namespace tessaron::launcher
