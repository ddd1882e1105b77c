#include "launcher/engine/kept_version.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <vector>

#include "launcher/delta/index_stream.h"
#include "launcher/delta/kept_chunks.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/install_record.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/installed_file.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace fs = std::filesystem;

namespace {

using Held = std::unordered_map<std::string_view, const FileRecord*>;

// The files of a record by name; the record must outlive what this answers.
Held heldBy(const InstallRecord* rec) {
  Held held;
  if (rec)
    for (const auto& f : rec->Files) held.emplace(f.Path, &f);
  return held;
}

// The files of the kept version a rebuild can make from its kept chunks: the
// current version has a file of that name to give the rest.
std::set<std::string> rebuildable(const std::string& kept, const InstallRecord& mine, const Held& theirs) {
  std::set<std::string> out;
  Held own = heldBy(&mine);
  for (const auto& k : delta::KeptChunks(kept).files()) {
    auto it = own.find(k.Path);
    if (it != own.end() && it->second->SHA256 == k.SHA256 && it->second->Size == k.Size && theirs.contains(k.Path)) out.insert(k.Path);
  }
  return out;
}

// The chunks of the files named `paths` as an index lists them.
struct ChunkLists : delta::IndexVisitor {
  const std::set<std::string>& paths;
  std::unordered_map<std::string, std::vector<delta::ChunkRef>> lists;
  explicit ChunkLists(const std::set<std::string>& p) : paths(p) {}
  Status file(const delta::IndexedFile& f, bool, bool) override {
    if (paths.contains(f.Path)) {
      auto& l = lists[f.Path];
      l.insert(l.end(), f.Chunks.begin(), f.Chunks.end());
    }
    return {};
  }
};

// The record of the version at `dir`; one whose record isn't written yet (a
// version being made when an update stopped) by the index it is made from.
std::optional<InstallRecord> recordOf(const Scope& scope, const std::string& dir, const std::string& index) {
  if (auto rec = ReadInstall(dir)) return std::move(*rec);
  if (index.empty()) return std::nullopt;
  struct Files : delta::IndexVisitor {
    InstallRecord rec;
    Status file(const delta::IndexedFile& f, bool first, bool) override {
      if (first) rec.Files.push_back({f.Path, f.Size, f.SHA256, f.Exec});
      return {};
    }
    Status link(const LinkRecord& l) override {
      rec.Links.push_back(l);
      return {};
    }
  } files;
  if (!delta::streamKeptIndex(scope, index, files)) return std::nullopt;
  return std::move(files.rec);
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    auto w = ::write(fd, data.data(), static_cast<unsigned>(data.size()));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return failure(unpackFailure(name, errno));
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

// Makes the kept version's file `f` again from its chunks: the kept ones,
// and the rest where the current version's file of that name holds them.
Status remake(const Scope& scope, const std::string& keptDir, UnpackFolders& folders, const FileRecord& f,
              const std::vector<delta::ChunkRef>& chunks, const delta::KeptChunks& store, const std::string& currentFile,
              std::int64_t currentSize, const std::vector<delta::ChunkRef>& currentChunks) {
  std::unordered_map<std::string_view, std::pair<std::int64_t, std::int64_t>> at;  // id: offset, length
  std::int64_t offset = 0;
  for (const auto& c : currentChunks) {
    at.emplace(c.ID, std::pair{offset, c.Size});
    offset += c.Size;
  }
  auto source = platform::InstalledFile::open(currentFile, currentSize);
  // Made under a name of its own and moved into place whole: a file cut
  // short by a stop is never taken for the kept one.
  const std::string part = f.Path + ".tessaron-part";
  std::error_code ec;
  fs::remove(platform::fsPath(platform::joinPath(keptDir, part)), ec);
  auto made = folders.createFile(part, f.Exec);
  if (!made) return failure(made.error());
  int fd = *made;
  Sha256 hash;
  Status st;
  std::string buf;
  for (const auto& c : chunks) {
    if (scope.cancelled()) {
      st = failure(scope.err());
      break;
    }
    auto bytes = store.get(c.ID, c.Size);
    if (!bytes) {
      auto it = at.find(c.ID);
      buf.resize(static_cast<std::size_t>(c.Size));
      if (it == at.end() || !source || it->second.second != c.Size || !source->readAt(it->second.first, buf.data(), buf.size()) ||
          hexLower(sha256(buf)) != c.ID) {
        st = failure(Error::make(fmt::format("{}: a chunk of it is neither kept nor in the current version", f.Path)));
        break;
      }
      bytes = buf;
    }
    hash.update(*bytes);
    if (st = writeAll(fd, *bytes, f.Path); !st) break;
  }
  if (st && ::fsync(fd) != 0) st = failure(unpackFailure(f.Path, errno));
  if (::close(fd) != 0 && st) st = failure(unpackFailure(f.Path, errno));
  if (st && hash.hex() != f.SHA256) st = failure(Error::make(fmt::format("{}: made again, it is not what was installed", f.Path)));
  if (st) st = platform::renameFile(platform::joinPath(keptDir, part), platform::joinPath(keptDir, f.Path));
  if (!st) fs::remove(platform::fsPath(platform::joinPath(keptDir, part)), ec);
  return st;
}

}  // namespace

std::int64_t keptBytes(const std::string& dir) {
  auto rec = ReadInstall(dir);
  if (!rec) return 0;
  std::int64_t total = delta::KeptChunks(dir).bytes();
  for (const auto& f : rec->Files)
    if (auto facts = platform::fileFacts(platform::joinPath(dir, f.Path)); facts && facts->regular) total += facts->size;
  return total;
}

std::int64_t keptBytesBeyond(const std::string& dir, const std::string& current) {
  auto rec = ReadInstall(dir);
  if (!rec) return 0;
  auto theirs = ReadInstall(current);
  Held held = heldBy(theirs ? &*theirs : nullptr);
  std::int64_t total = delta::KeptChunks(dir).bytes();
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
  Held held = heldBy(theirs ? &*theirs : nullptr);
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

std::vector<std::string> keptProblems(const std::string& kept, const std::string& current, const KeptIndexes& indexes, const Scope& scope) {
  auto mine = ReadInstall(kept);
  if (!mine) return VerifyInstall(kept, scope);
  auto theirs = recordOf(scope, current, indexes.current);
  InstallRecord none;
  Held held = heldBy(theirs ? &*theirs : nullptr);
  std::set<std::string> remade = rebuildable(kept, *mine, held);
  // A file kept as chunks: every chunk of it is kept, or in the current file.
  std::set<std::string> gone;
  for (const auto& p : remade)
    if (!platform::exists(platform::joinPath(kept, p))) gone.insert(p);
  if (!gone.empty()) {
    ChunkLists old(gone), now(gone);
    bool readOld = !indexes.kept.empty() && delta::streamKeptIndex(scope, indexes.kept, old);
    bool readNow = !indexes.current.empty() && delta::streamKeptIndex(scope, indexes.current, now);
    delta::KeptChunks store(kept);
    for (const auto& p : gone) {
      std::set<std::string> there;
      if (readNow)
        for (const auto& c : now.lists[p]) there.insert(c.ID);
      bool whole = readOld && old.lists.contains(p);
      if (whole)
        for (const auto& c : old.lists[p])
          if (!there.contains(c.ID) && !store.get(c.ID, c.Size)) {
            whole = false;
            break;
          }
      if (!whole) remade.erase(p);  // what was kept of it can't make it again: the check below says it is missing
    }
  }
  return VerifyKept(kept, theirs ? *theirs : none, scope, remade);
}

Status rebuildKept(const Scope& scope, const std::string& kept, const std::string& current, const KeptIndexes& indexes,
                   bool undoOnFailure) {
  // Without its record nothing is known to be missing: it goes back as it is,
  // and its start says whether it is whole.
  auto mine = ReadInstall(kept);
  if (!mine) return {};
  auto theirs = recordOf(scope, current, indexes.current);
  Held held = heldBy(theirs ? &*theirs : nullptr);
  auto folders = UnpackFolders::open(kept);
  if (!folders) return failure(folders.error());
  std::vector<std::string> moved, made;
  auto undo = [&] {
    if (!undoOnFailure) return;
    for (const auto& p : moved) (void)platform::renameFile(platform::joinPath(kept, p), platform::joinPath(current, p));
    for (const auto& p : made) {
      std::error_code ec;
      fs::remove(platform::fsPath(platform::joinPath(kept, p)), ec);
    }
  };
  // What the current version holds exactly so comes back as it is.
  for (const auto& f : mine->Files) {
    std::string here = platform::joinPath(kept, f.Path);
    if (platform::exists(here)) continue;
    auto it = held.find(f.Path);
    if (it == held.end() || !(*it->second == f)) continue;  // the check below says what is missing
    if (auto r = (*folders)->ensure(folderOf(f.Path)); !r) {
      undo();
      return r;
    }
    if (platform::renameFile(platform::joinPath(current, f.Path), here)) moved.push_back(f.Path);
  }
  // What was kept as chunks is made again.
  std::set<std::string> toMake;
  for (const auto& p : rebuildable(kept, *mine, held))
    if (!platform::exists(platform::joinPath(kept, p))) toMake.insert(p);
  if (!toMake.empty() && !indexes.kept.empty()) {
    ChunkLists old(toMake), now(toMake);
    auto readOld = delta::streamKeptIndex(scope, indexes.kept, old);
    auto readNow =
        indexes.current.empty() ? Result<delta::IndexHead>(delta::IndexHead{}) : delta::streamKeptIndex(scope, indexes.current, now);
    if (scope.cancelled()) {
      undo();
      return failure(scope.err());
    }
    delta::KeptChunks store(kept);
    Held own = heldBy(&*mine);
    for (const auto& p : toMake) {
      const FileRecord& f = *own.at(p);
      auto chunks = old.lists.find(p);
      if (!readOld || chunks == old.lists.end()) continue;  // the check below says it is missing
      const FileRecord* there = held.at(p);
      auto r = remake(scope, kept, **folders, f, chunks->second, store, platform::joinPath(current, p), there->Size,
                      readNow ? now.lists[p] : std::vector<delta::ChunkRef>{});
      if (!r) {
        std::error_code ec;
        fs::remove(platform::fsPath(platform::joinPath(kept, p)), ec);
        if (scope.cancelled()) {
          undo();
          return failure(scope.err());
        }
        continue;
      }
      made.push_back(p);
    }
  }
  for (const auto& l : mine->Links)
    if (!platform::exists(platform::joinPath(kept, l.Path))) (void)(*folders)->link(l.Path, l.Target);
  auto problems = VerifyInstall(kept, scope);
  if (scope.cancelled()) {
    undo();
    return failure(scope.err());
  }
  if (!problems.empty()) {
    undo();
    return failure(Error::make(fmt::format("the version kept to go back to can't be made whole ({})", problems.front())));
  }
  delta::KeptChunks(kept).clear();
  (void)platform::syncDir(kept);
  return {};
}

}  // namespace tessaron::launcher
