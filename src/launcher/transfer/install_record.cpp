/*
 * Turns an install record into JSON text and compares a version folder with the record stored in
 * it. Both public checks end in one routine, which reads the record, lets a few threads share the
 * file checks through an atomic counter, and then builds the problem list on the calling thread in
 * record order. When the current version's record is supplied, a missing file or link that it
 * holds identically is forgiven, while a changed file is still reported.
 */
#include "launcher/transfer/install_record.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "common/json.h"
#include "launcher/release/crypto.h"
#include "launcher/release/names.h"
#include "platform/files.h"
#include "platform/installed_file.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

// Gives the same layout as RecordWriter, so a change to one belongs in the other too. `exec` and
// `links` are left out when false or empty, and the reader then keeps its defaults.
std::string encodeInstallRecord(const InstallRecord& r) {
  nlohmann::ordered_json j;
  j["version"] = r.Version;
  j["sequence"] = r.Sequence;
  j["package_sha256"] = r.Package;
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : r.Files) {
    nlohmann::ordered_json e;
    e["path"] = f.Path;
    e["size"] = f.Size;
    e["sha256"] = f.SHA256;
    if (f.Exec) e["exec"] = true;
    files.push_back(std::move(e));
  }
  j["files"] = std::move(files);
  if (!r.Links.empty()) {
    auto links = nlohmann::ordered_json::array();
    for (const auto& l : r.Links) links.push_back({{"path", l.Path}, {"target", l.Target}});
    j["links"] = std::move(links);
  }
  return j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// One file's problem (without its path), or empty when it matches.
std::string checkFile(const std::string& dir, const FileRecord& f, const Scope& scope) {
  std::string path = platform::joinPath(dir, f.Path);
  auto facts = platform::fileFacts(path);
  if (!facts) return ": missing";
  if (!facts->regular) return ": not a regular file";
  if (facts->size != f.Size) return ": size changed";
  // A lost executable bit counts, but one gained by a file recorded without `exec` is not
  // reported.
  if (modesApply && f.Exec && !facts->executable) return ": not executable";
  // Opened as it was installed: what was put at the name since the look
  // above (a pipe, a link) is neither waited on nor followed.
  auto file = platform::InstalledFile::open(path, f.Size);
  if (!file) return is(file.error(), platform::ErrNotAsInstalled) ? ": not a regular file" : ": contents changed";
  Sha256 h;
  auto read = file->readAll(scope, 4 << 20, [&](std::string_view piece) -> Status {
    h.update(piece);
    return {};
  });
  // A failed or cancelled read gives the same text as a wrong hash, so the text alone can't tell
  // them apart.
  if (!read || h.hex() != f.SHA256) return ": contents changed";
  return {};
}

}  // namespace

namespace {

std::vector<std::string> verify(const std::string& dir, const Scope& scope, const InstallRecord* current,
                                const std::set<std::string>& rebuildable) {
  auto record = ReadInstall(dir);
  if (!record) return {"the install record is missing or unreadable"};
  const auto& files = record->Files;
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  // Sizes 5, 900 and 40 give the order 1, 2, 0, so a big file isn't begun last while the other
  // threads stand idle.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].Size > files[b].Size; });
  std::vector<std::string> found(files.size());
  std::atomic<std::size_t> nextItem{0};
  auto work = [&] {
    // The counter hands out each index once, so no two threads write the same element of `found`;
    // storing by record index undoes the sorting.
    for (std::size_t i; (i = nextItem++) < order.size();) found[order[i]] = checkFile(dir, files[order[i]], scope);
  };
  unsigned helpers = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 4) - 1;
  std::vector<std::thread> threads;
  // With 8 cores there are up to 3 helpers beside the calling thread; with 2 files just one
  // starts, and with one file or none, no helper does.
  for (unsigned t = 0; t < helpers && t + 1 < files.size(); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();

  // What the current version holds exactly so needn't be kept here too.
  std::unordered_map<std::string_view, const FileRecord*> held;
  if (current)
    for (const auto& c : current->Files) held.emplace(c.Path, &c);
  // A path in `rebuildable` is enough by itself; otherwise size, hash and exec flag must agree as
  // well as the path.
  auto elsewhere = [&](const FileRecord& f) {
    if (rebuildable.contains(f.Path)) return true;
    auto it = held.find(f.Path);
    return it != held.end() && *it->second == f;
  };
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!found[i].empty() && !(found[i] == ": missing" && elsewhere(files[i]))) problems.push_back(files[i].Path + found[i]);
  for (const auto& l : record->Links) {
    std::string path = platform::joinPath(dir, l.Path);
    auto target = platform::readLink(path);
    bool keptThere =
        current && !platform::exists(path) && std::find(current->Links.begin(), current->Links.end(), l) != current->Links.end();
    if ((!target || *target != l.Target) && !keptThere) problems.push_back(l.Path + ": link changed");
  }
  return problems;
}

}  // namespace

std::vector<std::string> VerifyInstall(const std::string& dir, const Scope& scope) { return verify(dir, scope, nullptr, {}); }

std::vector<std::string> VerifyKept(const std::string& dir, const InstallRecord& current, const Scope& scope,
                                    const std::set<std::string>& rebuildable) {
  return verify(dir, scope, &current, rebuildable);
}

}  // namespace tessaron::launcher
