#include "launcher/engine/kept_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "launcher/transfer/install_record.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

std::int64_t keptBytes(const std::string& dir) {
  auto rec = ReadInstall(dir);
  if (!rec) return 0;
  std::int64_t total = 0;
  for (const auto& f : rec->Files)
    if (auto facts = platform::fileFacts(platform::joinPath(dir, f.Path)); facts && facts->regular) total += facts->size;
  return total;
}

std::int64_t keptBytesBeyond(const std::string& dir, const std::string& current) {
  auto rec = ReadInstall(dir);
  if (!rec) return 0;
  auto theirs = ReadInstall(current);
  std::unordered_map<std::string_view, const FileRecord*> held;
  if (theirs)
    for (const auto& f : theirs->Files) held.emplace(f.Path, &f);
  std::int64_t total = 0;
  for (const auto& f : rec->Files) {
    if (auto it = held.find(f.Path); it != held.end() && *it->second == f) continue;
    if (auto facts = platform::fileFacts(platform::joinPath(dir, f.Path)); facts && facts->regular) total += facts->size;
  }
  return total;
}

void shrinkKept(const std::string& kept, const std::string& current) {
  auto mine = ReadInstall(kept);
  auto theirs = ReadInstall(current);
  if (!mine || !theirs) return;
  std::unordered_map<std::string_view, const FileRecord*> held;
  for (const auto& f : theirs->Files) held.emplace(f.Path, &f);
  for (const auto& f : mine->Files) {
    auto it = held.find(f.Path);
    if (it == held.end() || !(*it->second == f)) continue;
    // Only what the current version really holds so (its own file, of its size).
    auto there = platform::fileFacts(platform::joinPath(current, f.Path));
    if (!there || !there->regular || there->size != f.Size) continue;
    std::error_code ec;
    fs::remove(platform::fsPath(platform::joinPath(kept, f.Path)), ec);
  }
  for (const auto& l : mine->Links)
    if (std::find(theirs->Links.begin(), theirs->Links.end(), l) != theirs->Links.end()) {
      std::error_code ec;
      fs::remove(platform::fsPath(platform::joinPath(kept, l.Path)), ec);
    }
}

Status rebuildKept(const Scope& scope, const std::string& kept, const std::string& current) {
  // Without its record nothing is known to be missing: it goes back as it is,
  // and its start says whether it is whole.
  auto mine = ReadInstall(kept);
  if (!mine) return {};
  auto theirs = ReadInstall(current);
  std::unordered_map<std::string_view, const FileRecord*> held;
  if (theirs)
    for (const auto& f : theirs->Files) held.emplace(f.Path, &f);
  auto folders = UnpackFolders::open(kept);
  if (!folders) return failure(folders.error());
  std::vector<std::string> moved;
  auto putBack = [&] {
    for (const auto& p : moved) (void)platform::renameFile(platform::joinPath(kept, p), platform::joinPath(current, p));
  };
  for (const auto& f : mine->Files) {
    std::string here = platform::joinPath(kept, f.Path);
    if (platform::exists(here)) continue;
    auto it = held.find(f.Path);
    if (it == held.end() || !(*it->second == f)) continue;  // the check below says what is missing
    if (auto r = (*folders)->ensure(folderOf(f.Path)); !r) {
      putBack();
      return r;
    }
    if (platform::renameFile(platform::joinPath(current, f.Path), here)) moved.push_back(f.Path);
  }
  for (const auto& l : mine->Links)
    if (!platform::exists(platform::joinPath(kept, l.Path))) (void)(*folders)->link(l.Path, l.Target);
  auto problems = VerifyInstall(kept, scope);
  if (scope.cancelled()) {
    putBack();
    return failure(scope.err());
  }
  if (!problems.empty()) {
    putBack();
    return failure(Error::make(fmt::format("the version kept to go back to can't be made whole ({})", problems.front())));
  }
  return {};
}

}  // namespace tessaron::launcher
