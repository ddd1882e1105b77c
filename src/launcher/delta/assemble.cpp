#include "launcher/delta/assemble.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunker.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/installed_file.h"
#include "platform/posix_io.h"

namespace tessaron::launcher::delta {

namespace {

namespace fs = std::filesystem;

struct Loc {
  std::string path;           // a file of an installed version
  std::int64_t fileSize = 0;  // as it was installed
  std::int64_t offset = 0;
  std::int64_t length = 0;  // the chunk's
  bool bad = false;         // its bytes there turned out not to be the chunk
};

struct Where {
  std::string path;
  std::int64_t size = 0;
};

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return failure(unpackFailure(name, errno));
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

// A chunk found damaged where a version held it is fetched in a later
// round; every chunk of a waiting file is checked in the round that finds
// it, so the second round is the last one a damaged install needs.
constexpr int kRounds = 3;

class Builder {
 public:
  Builder(const Scope& scope, const AssembleJob& job, UnpackFolders& folders) : scope_(scope), job_(job), folders_(folders) {}

  Result<Assembled> run() {
    const ChunkIndex& x = *job_.index;
    if (x.Patches)
      for (const auto& p : x.Patches->List) patches_.emplace(p.ID, &p);
    if (auto r = learnSeeds(); !r) return failure(r.error());

    // Round one: what no installed version holds is fetched, then every
    // file is made. A file that is not what its record says (a repair's
    // reason) is made from chunks instead, each checked where it is read; a
    // chunk found damaged leaves its file for round two, which fetches it.
    std::vector<const IndexedFile*> files;
    for (const auto& f : x.Files) files.push_back(&f);
    for (int round = 1; round <= kRounds; ++round) {
      std::map<std::string, ChunkWant> missing;
      for (const IndexedFile* f : files) {
        if (round == 1 && wholeSource(*f)) continue;
        for (const auto& c : f->Chunks)
          if (!held(c.ID)) missing.emplace(c.ID, want(c));
      }
      if (auto r = fetch(missing); !r) return failure(r.error());
      if (round == 1)
        for (const auto& d : x.Dirs)
          if (auto r = folders_.ensure(d); !r) return failure(r.error());
      std::vector<const IndexedFile*> later;
      for (const IndexedFile* f : files) {
        if (scope_.cancelled()) return failure(scope_.err());
        auto done = make(*f, round == 1);
        if (!done) return failure(done.error());
        if (!*done) later.push_back(f);
      }
      files = std::move(later);
      if (files.empty()) break;
    }
    if (!files.empty())
      return failure(Error::make(fmt::format("{} could not be put together from its chunks", quote(files.front()->Path))));
    for (const auto& l : x.Links)
      if (auto r = folders_.link(l.Path, l.Target); !r) return failure(r.error());
    out_.record = recordOf(x);
    return out_;
  }

 private:
  // What the installed versions hold: whole files by digest, and chunks
  // where their indexes (kept, or made now by cutting) place them.
  Status learnSeeds() {
    std::unordered_set<std::string> wanted;
    for (const auto& f : job_.index->Files) wanted.insert(f.SHA256);
    for (const Seed& seed : job_.seeds) {
      std::unordered_map<std::string, const IndexedFile*> indexed;
      if (seed.index)
        for (const auto& f : seed.index->Files) indexed.emplace(f.Path, &f);
      for (const auto& f : seed.record.Files) {
        std::string path = platform::joinPath(seed.dir, f.Path);
        whole_[f.SHA256].push_back({path, f.Size});
        if (auto it = indexed.find(f.Path); it != indexed.end() && it->second->SHA256 == f.SHA256 && it->second->Size == f.Size) {
          std::int64_t offset = 0;
          for (const auto& c : it->second->Chunks) {
            chunks_[c.ID].push_back({path, f.Size, offset, c.Size});
            offset += c.Size;
          }
        } else if (seed.cut && !seed.index && !wanted.contains(f.SHA256)) {
          // Files the new version holds whole are copied whole; only the
          // others are read for their chunks. One that is not what was
          // installed there gives none.
          auto file = platform::InstalledFile::open(path, f.Size);
          if (!file) continue;
          auto st = cutFile(scope_, *file, job_.index->Sizes, [&](std::int64_t offset, std::string_view bytes) -> Status {
            chunks_[hexLower(sha256(bytes))].push_back({path, f.Size, offset, static_cast<std::int64_t>(bytes.size())});
            return {};
          });
          if (!st && scope_.cancelled()) return st;
        }
      }
    }
    return {};
  }

  const Where* wholeSource(const IndexedFile& f) const {
    auto it = whole_.find(f.SHA256);
    if (it == whole_.end()) return nullptr;
    for (const auto& w : it->second)
      if (w.size == f.Size && !notWhole_.contains(w.path)) return &w;
    return nullptr;
  }

  bool kept(const std::string& id) const { return platform::exists(platform::joinPath(job_.chunkDir, id)); }

  bool held(const std::string& id) const {
    if (auto it = chunks_.find(id); it != chunks_.end())
      for (const auto& l : it->second)
        if (!l.bad) return true;
    return fetched_.contains(id) || kept(id);
  }

  // A chunk to fetch: its smallest patch from a chunk an installed version
  // holds, where that is smaller than the chunk.
  ChunkWant want(const ChunkRef& c) const {
    ChunkWant w{c.ID, c.Size, c.Stored, {}, 0};
    w.Pack = c.Pack;
    w.At = c.At;
    auto [from, to] = patches_.equal_range(c.ID);
    for (auto it = from; it != to; ++it) {
      const PatchRef& p = *it->second;
      if (p.Stored < (w.From.empty() ? c.Stored : w.PatchStored) && installed(p.From)) {
        w.From = p.From;
        w.PatchStored = p.Stored;
        w.PatchPack = p.Pack;
        w.PatchAt = p.At;
      }
    }
    return w;
  }

  bool installed(const std::string& id) const {
    if (auto it = chunks_.find(id); it != chunks_.end())
      for (const auto& l : it->second)
        if (!l.bad) return true;
    return false;
  }

  // An installed chunk's checked bytes, for a patch made from it.
  std::optional<std::string> base(const std::string& id) {
    auto it = chunks_.find(id);
    if (it == chunks_.end()) return std::nullopt;
    for (auto& l : it->second) {
      if (l.bad) continue;
      std::string buf(static_cast<std::size_t>(l.length), '\0');
      const platform::InstalledFile* file = seedFile(l.path, l.fileSize);
      if (file && file->readAt(l.offset, buf.data(), buf.size()) && hexLower(sha256(buf)) == id) return buf;
      l.bad = true;
    }
    return std::nullopt;
  }

  Status fetch(const std::map<std::string, ChunkWant>& missing) {
    if (missing.empty()) return {};
    std::vector<ChunkWant> wants;
    Plan plan;
    for (const auto& [id, w] : missing) {
      wants.push_back(w);
      plan.unpacked += w.Size;
    }
    plan.bytes = bytesToFetch(wants);
    plan.chunks = static_cast<std::int64_t>(wants.size());
    if (job_.planned) job_.planned(plan);
    auto got = job_.fetch(wants, [this](const std::string& id) { return base(id); });
    if (!got) return failure(got.error());
    out_.fetchedBytes += got->bytes;
    out_.fetchedChunks += got->chunks;
    out_.patchedChunks += got->patched;
    for (const auto& w : wants) fetched_.insert(w.ID);
    return {};
  }

  // An installed version's file, when it is still what was installed there.
  const platform::InstalledFile* seedFile(const std::string& path, std::int64_t size) {
    if (auto it = open_.find(path); it != open_.end()) return it->second ? &*it->second : nullptr;
    if (open_.size() >= 32) open_.clear();
    auto file = platform::InstalledFile::open(path, size);
    auto& slot = open_[path];
    if (file) slot.emplace(std::move(*file));
    return slot ? &*slot : nullptr;
  }

  // A chunk's bytes from a fetched file or an installed version, checked;
  // nothing when no place holds it intact.
  std::optional<std::string> chunk(const ChunkRef& c) {
    if (fetched_.contains(c.ID) || kept(c.ID)) {
      if (auto b = readKeptChunk(platform::joinPath(job_.chunkDir, c.ID), c.ID, c.Size)) {
        // Fetched by an earlier attempt at this install.
        if (!fetched_.contains(c.ID) && keptUsed_.insert(c.ID).second) out_.keptChunks++;
        return b;
      }
      fetched_.erase(c.ID);
      std::error_code ec;
      fs::remove(platform::fsPath(platform::joinPath(job_.chunkDir, c.ID)), ec);
    }
    auto it = chunks_.find(c.ID);
    if (it == chunks_.end()) return std::nullopt;
    std::string buf(static_cast<std::size_t>(c.Size), '\0');
    for (auto& l : it->second) {
      if (l.bad) continue;
      const platform::InstalledFile* file = seedFile(l.path, l.fileSize);
      if (file && file->readAt(l.offset, buf.data(), buf.size()) && hexLower(sha256(buf)) == c.ID) {
        out_.reusedBytes += c.Size;
        return buf;
      }
      l.bad = true;  // damaged here: another place, or the store, has it
    }
    return std::nullopt;
  }

  void drop(const std::string& name) {
    std::error_code ec;
    fs::remove(platform::fsPath(platform::joinPath(job_.staging, name)), ec);
  }

  // Makes one file; false when it has to wait for chunks of the next round.
  Result<bool> make(const IndexedFile& f, bool wholeAllowed) {
    if (wholeAllowed)
      if (const Where* w = wholeSource(f)) {
        auto done = copyWhole(f, *w);
        if (!done) return failure(done.error());
        if (*done) return true;
        notWhole_.insert(w->path);
        drop(f.Path);
        // Put together from chunks instead, now or in the next round.
      }
    for (const auto& c : f.Chunks)
      if (!held(c.ID)) return false;
    auto made = folders_.createFile(f.Path, f.Exec);
    if (!made) return failure(made.error());
    int fd = *made;
    Sha256 hash;
    Status st;
    bool waiting = false;
    for (const auto& c : f.Chunks) {
      // Past a chunk that has to be fetched, the rest are still read and
      // checked, so the next round fetches all this file lacks at once.
      auto bytes = chunk(c);
      if (!bytes) waiting = true;
      if (waiting) continue;
      hash.update(*bytes);
      if (st = writeAll(fd, *bytes, f.Path); !st) break;
    }
    if (::close(fd) != 0 && st) st = failure(unpackFailure(f.Path, errno));
    if (!st) return failure(st.error());
    if (waiting) {
      drop(f.Path);
      return false;
    }
    if (hash.hex() != f.SHA256)
      return failure(Error::make(fmt::format("{} put together from its chunks does not have its digest", quote(f.Path))));
    return true;
  }

  // Clones or copies a whole file an installed version holds, checking the
  // result; false when the source turned out not to be what its record says.
  Result<bool> copyWhole(const IndexedFile& f, const Where& from) {
    auto in = platform::InstalledFile::open(from.path, from.size);
    if (!in) return false;
    auto made = folders_.createFile(f.Path, f.Exec);
    if (!made) return failure(made.error());
    int out = *made;
    Sha256 hash;
    Status st;
    // A clone shares the blocks, so reading the clone to check it costs what
    // reading the source would; and it is the clone that goes into the
    // version, whatever the source became since.
    bool cloned = platform::cloneFile(in->fd(), out);
    if (cloned) {
      if (job_.afterClone) job_.afterClone(from.path);
      if (::close(out) != 0) return failure(unpackFailure(f.Path, errno));
      auto clone = platform::InstalledFile::open(platform::joinPath(job_.staging, f.Path), f.Size);
      if (!clone) return false;
      st = clone->readAll(scope_, kBuf, [&](std::string_view piece) -> Status {
        hash.update(piece);
        return {};
      });
    } else {
      // A source that can't be read is a damaged one; a copy that can't be
      // written is this computer's trouble.
      std::optional<Error> writing;
      st = in->readAll(scope_, kBuf, [&](std::string_view piece) -> Status {
        hash.update(piece);
        auto w = writeAll(out, piece, f.Path);
        if (!w) writing = w.error();
        return w;
      });
      if (::close(out) != 0 && st) writing = unpackFailure(f.Path, errno);
      if (writing) return failure(*writing);
    }
    if (scope_.cancelled()) return failure(scope_.err());
    if (!st) return false;
    if (hash.hex() != f.SHA256) return false;
    out_.reusedBytes += f.Size;
    return true;
  }

  static constexpr std::size_t kBuf = 1 << 20;
  const Scope& scope_;
  const AssembleJob& job_;
  UnpackFolders& folders_;
  std::unordered_map<std::string, std::vector<Where>> whole_;
  std::unordered_map<std::string, std::vector<Loc>> chunks_;
  std::unordered_set<std::string> notWhole_, fetched_, keptUsed_;
  std::unordered_multimap<std::string, const PatchRef*> patches_;
  std::unordered_map<std::string, std::optional<platform::InstalledFile>> open_;
  Assembled out_;
};

}  // namespace

Result<Assembled> assemble(const Scope& scope, const AssembleJob& job) {
  auto folders = UnpackFolders::open(job.staging);
  if (!folders) return failure(folders.error());
  Builder b(scope, job, **folders);
  return b.run();
}

}  // namespace tessaron::launcher::delta
