/*
 * Compares a game's installed versions with their install records and reports the differences
 * without touching a file. The current version is checked before the previous one; each problem
 * arrives as a line of text and is split into path, kind and detail. A version's chunk index, when
 * it can be read, serves twice: its folders keep the list of extras short, and its chunk sizes
 * tell what a repair of the current version would fetch.
 */
#include "launcher/engine/verify.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/json.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/delta/kept_chunks.h"
#include "launcher/engine/kept_version.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/places.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

// A problem as the install record's check words it ("PATH: reason").
FileProblem problemOf(const std::string& said) {
  // Matched as a whole sentence because it holds no path to split off. The record's own name goes
  // in as the path, which verifyGame looks for later when it counts the repair size.
  if (said == "the install record is missing or unreadable") return {kInstallRecordName, "missing", "the install record"};
  // Split at the last ": ", so a path that holds one itself stays whole: "a: b.txt: missing" gives
  // the path "a: b.txt" and the reason "missing".
  auto colon = said.rfind(": ");
  std::string path = colon == std::string::npos ? said : said.substr(0, colon);
  std::string reason = colon == std::string::npos ? "" : said.substr(colon + 2);
  if (reason == "missing") return {path, "missing", ""};
  if (reason == "size changed") return {path, "damaged", "its size changed"};
  if (reason == "contents changed") return {path, "damaged", "its contents changed"};
  if (reason == "link changed") return {path, "damaged", "the link points elsewhere"};
  return {path, "damaged", reason};
}

std::vector<std::string> extraIn(const std::string& dir, const InstallRecord& rec, const std::vector<std::string>& packageDirs) {
  std::set<std::string> named{kInstallRecordName, delta::kKeptFolder}, folders(packageDirs.begin(), packageDirs.end());
  // Adds each folder above a path: "a/b/c.txt" adds "a" and "a/b", so these aren't taken for
  // extras.
  auto addParents = [&](const std::string& p) {
    for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) folders.insert(p.substr(0, slash));
  };
  for (const auto& f : rec.Files) {
    named.insert(f.Path);
    addParents(f.Path);
  }
  for (const auto& l : rec.Links) {
    named.insert(l.Path);
    addParents(l.Path);
  }
  for (const auto& d : packageDirs) addParents(d);
  std::vector<std::string> extra;
  std::error_code ec;
  // An error ends the walk without failing the check: what was found until then is still returned.
  for (fs::recursive_directory_iterator it(platform::fsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = platform::fsText(it->path().lexically_relative(platform::fsPath(dir)));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (named.contains(rel)) continue;
    std::error_code tc;
    // symlink_status doesn't follow links, so a link to a folder is listed like a file, without
    // the trailing slash.
    bool folder = it->symlink_status(tc).type() == fs::file_type::directory;
    // An expected folder isn't listed but is still walked into, since extras may lie deeper.
    if (folder && folders.contains(rel)) continue;
    extra.push_back(folder ? rel + "/" : rel);
    // An unknown folder is listed once, as "mods/", and its contents are not walked.
    if (folder) it.disable_recursion_pending();
  }
  return extra;
}

}  // namespace

bool VerifyReport::intact() const {
  // Asked first because a report with its place gone lists no versions, and the loop alone would
  // call that intact.
  if (placeGone) return false;
  for (const auto& v : versions)
    if (!v.problems.empty()) return false;
  return true;
}

Result<VerifyReport> verifyGame(const Launcher& l, bool extra) {
  auto record = l.loadState();
  if (!record) return failure(record.error());
  VerifyReport report;
  if (placeGone(l.Root, l.game(), *record)) {
    report.placeGone = true;
    return report;
  }
  std::string versions = l.versionsDir(*record);
  for (const auto& [role, v] : {std::pair{"current", record->Current}, std::pair{"previous", record->Previous}}) {
    if (!v) continue;
    VersionCheck check{role, *v, {}, {}};
    std::string dir = platform::joinPath(versions, v->Dir);
    // The version kept to go back to holds only what the current one lacks.
    bool kept = role == std::string("previous") && record->Current;
    for (const auto& p :
         kept ? keptProblems(dir, platform::joinPath(versions, record->Current->Dir), l.keptIndexes(*record)) : VerifyInstall(dir))
      check.problems.push_back(problemOf(p));
    // The package's folders, where its kept index tells them.
    std::optional<delta::ChunkIndex> index;
    // An index that can't be read, unpacked or parsed is simply left unset. A folder the package
    // has empty then counts as an extra, as no recorded path leads through it.
    if (auto text = platform::readFile(l.keptIndexPath(v->Sequence), static_cast<std::size_t>(delta::kIndexLimit)))
      if (auto plain = delta::indexText(*text); plain) {
        delta::ChunkIndex x;
        if (json::read(*plain, x)) index = std::move(x);
      }
    if (extra)
      if (auto rec = ReadInstall(dir)) check.extra = extraIn(dir, *rec, index ? index->Dirs : std::vector<std::string>{});
    if (role == std::string("current") && !check.problems.empty()) {
      if (index) {
        // `counted` adds a chunk once however many files share it: one file with chunks of 300 and
        // 200 bytes and another with the same 200 and a further 100 make 600, not 800.
        std::set<std::string> wanted, counted;
        bool everything = false;  // without its record, no file of the version is taken as it is
        for (const auto& p : check.problems) {
          wanted.insert(p.path);
          everything = everything || p.path == kInstallRecordName;
        }
        std::int64_t bytes = 0;
        for (const auto& f : index->Files)
          if (everything || wanted.contains(f.Path))
            for (const auto& c : f.Chunks)
              if (counted.insert(c.ID).second) bytes += c.Stored;
        report.repairBytes = bytes;
      } else if (auto kept = l.keptRelease(*v)) {
        // Without an index the whole package's size stands in. If the release has no package for
        // this platform, repairBytes stays unset.
        if (auto pkg = kept->manifest.Packages.find(l.platform()); pkg != kept->manifest.Packages.end())
          report.repairBytes = pkg->second.Size;
      }
    }
    report.versions.push_back(std::move(check));
  }
  return report;
}

}  // namespace tessaron::launcher
