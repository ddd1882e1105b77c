/*
 * Finds which old chunk each new chunk most likely replaced and compresses the new one against it.
 * makePatches() loads the newest other indexes of the store, matches files by path, lets pairUp()
 * collect the pairs by position, then has a pool of threads read, compress and keep them through
 * the PatchIO it is given. addPatches() supplies a PatchIO that reads with storedChunk() and
 * writes patch files, and syncs their directories afterwards. The pairs point into the old and new
 * indexes, so both must stay in place until the threads are joined.
 */
#include "tools/publish/chunk_patches.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/json.h"
#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/release/crypto.h"
#include "platform/files.h"

namespace tessaron::publish {

namespace fs = std::filesystem;
using namespace launcher::delta;

namespace {

// The store's newest indexes but the one being written, newest first.
std::vector<ChunkIndex> newestIndexes(const std::string& store, const std::string& indexPath) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  // With no index directory the error code is set and the loop has nothing to visit, so the first
  // package in a store simply gets no patches.
  for (const auto& e : fs::directory_iterator(platform::joinPath(store, "index"), ec)) {
    std::error_code tc;
    if (!e.is_regular_file(tc) || e.path().filename() == fs::path(indexPath).filename()) continue;
    if (!e.path().string().ends_with(".json.zst")) continue;
    found.emplace_back(e.last_write_time(tc), e.path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ChunkIndex> out;
  for (const auto& [when, path] : found) {
    // Counts the indexes that could be read, not the files tried: a damaged or unusable one is
    // passed over and the next older one takes its place.
    if (static_cast<int>(out.size()) == kPatchedVersions) break;
    auto stored = platform::readFile(path.string(), static_cast<std::size_t>(kIndexLimit));
    if (!stored) continue;
    auto text = indexText(*stored);
    ChunkIndex x;
    if (text && json::read(*text, x) && x.Sizes.usable()) out.push_back(std::move(x));
  }
  return out;
}

struct Pair {
  const ChunkRef* to;
  const ChunkRef* from;
  const ChunkIndex* owner;  // the index `from` is placed by
};

// Pairs each chunk of `f` that the old version lacks with the old file's
// chunk at the place it took: where the last chunk both share says the old
// file's bytes have moved to.
void pairUp(const IndexedFile& f, const IndexedFile& old, const ChunkIndex& owner, const std::unordered_set<std::string>& oldIDs,
            std::map<std::pair<std::string, std::string>, Pair>& out) {
  if (old.Chunks.empty()) return;
  std::vector<std::int64_t> starts;
  std::unordered_map<std::string, std::int64_t> oldAt;
  std::int64_t at = 0;
  for (const auto& c : old.Chunks) {
    starts.push_back(at);
    // emplace keeps the first place of a chunk that occurs several times in the old file.
    oldAt.emplace(c.ID, at);
    at += c.Size;
  }
  std::int64_t shift = 0;
  at = 0;
  for (const auto& c : f.Chunks) {
    if (auto it = oldAt.find(c.ID); it != oldAt.end()) {
      // Old offset minus new offset. If 30 bytes were put in front of a chunk that began the old
      // file, it is now at 30 and the shift is -30; a new chunk at 130 is then looked up at old
      // offset 100.
      shift = it->second - at;
    } else if (!oldIDs.contains(c.ID)) {
      std::int64_t want = std::clamp<std::int64_t>(at + shift, 0, old.Size - 1);
      // Finds the old chunk that covers `want`: with starts 0, 100 and 150, offset 120 gives index
      // 1. The first start is 0 and `want` is at least 0, so the subtraction can't go below zero.
      auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), want) - starts.begin()) - 1;
      const ChunkRef& from = old.Chunks[k];
      // The same two chunks can meet in several files or versions. The first pair stays, and since
      // the indexes come newest first, its owner is the newest one holding that pair.
      out.emplace(std::make_pair(c.ID, from.ID), Pair{&c, &from, &owner});
    }
    at += c.Size;
  }
}

}  // namespace

std::optional<std::string> storedChunk(const std::string& store, const ChunkIndex& owner, const ChunkRef& c) {
  std::optional<std::string> data;
  // A chunk without a usable place in a pack is looked for as a loose file instead.
  if (owner.Packs && c.Pack >= 0 && inPack(*owner.Packs, c.Pack, c.At, c.Stored)) {
    std::string path =
        platform::joinPath(platform::joinPath(store, "packs"), packPath(owner.Packs->List[static_cast<std::size_t>(c.Pack)].ID));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string buf(static_cast<std::size_t>(c.Stored), '\0');
    ssize_t n = ::pread(fd, buf.data(), buf.size(), c.At);
    ::close(fd);
    if (n != static_cast<ssize_t>(buf.size())) return std::nullopt;
    data = std::move(buf);
  } else if (auto loose = platform::readFile(platform::joinPath(platform::joinPath(store, "chunks"), chunkPath(c.ID)),
                                             static_cast<std::size_t>(storedBound(c.Size)))) {
    data = std::move(*loose);
  }
  if (!data) return std::nullopt;
  auto bytes = decompressChunk(*data, c.Size);
  // The ID is the SHA-256 of the unpacked bytes, so a damaged chunk, or one that is not the chunk
  // asked for, counts as absent.
  if (!bytes || launcher::hexLower(launcher::sha256(*bytes)) != c.ID) return std::nullopt;
  return std::move(*bytes);
}

Result<std::vector<PatchRef>> makePatches(const std::string& store, const ChunkIndex& index, const std::string& indexPath, int level,
                                          const PatchIO& io) {
  auto olds = newestIndexes(store, indexPath);
  std::map<std::pair<std::string, std::string>, Pair> pairs;
  for (const auto& old : olds) {
    // IDs from the whole old version, not just the matching file: a chunk that only moved to
    // another file is already there and needs no patch.
    std::unordered_set<std::string> ids;
    std::unordered_map<std::string, const IndexedFile*> files;
    for (const auto& f : old.Files) {
      files.emplace(f.Path, &f);
      for (const auto& c : f.Chunks) ids.insert(c.ID);
    }
    for (const auto& f : index.Files)
      if (auto it = files.find(f.Path); it != files.end()) pairUp(f, *it->second, old, ids, pairs);
  }
  std::vector<const Pair*> work;
  // Pointers into the map stay valid because nothing is added to it from here on.
  for (const auto& [key, p] : pairs) work.push_back(&p);

  std::vector<PatchRef> made;
  std::mutex mu;
  std::optional<Error> failed;
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next++) < work.size();) {
      const Pair& p = *work[i];
      auto bytes = io.read(index, *p.to);
      auto base = io.read(*p.owner, *p.from);
      // A chunk that can't be read costs only its patch; the package can do without it.
      if (!bytes || !base) continue;
      std::string patch = compressPatch(*bytes, *base, level);
      // Worth an entry in the index only where it saves a good part of the chunk.
      if (patch.empty() || patch.size() * 10 > static_cast<std::size_t>(p.to->Stored) * 9) continue;
      // A patch gets here at nine tenths of the stored chunk or less: for 1000 stored bytes, 900
      // passes and 901 does not. The index must therefore have its Stored sizes filled in before
      // makePatches() is called.
      PatchRef ref{p.to->ID, p.from->ID, static_cast<std::int64_t>(patch.size())};
      Status st = io.keep(ref, patch);
      std::lock_guard g(mu);
      if (!st) {
        // Keeps the first error and ends this thread only; the others carry on until the work runs
        // out or they fail too.
        if (!failed) failed = st.error();
        return;
      }
      made.push_back(ref);
    }
  };
  std::vector<std::thread> threads;
  // With no pairs this is 0, so no thread starts and the answer is an empty list.
  unsigned n = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), static_cast<unsigned>(work.size()));
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(run);
  for (auto& t : threads) t.join();
  if (failed) return failure(*failed);
  // Threads finish in no fixed order; sorting by both IDs, which are unique as a pair, makes the
  // list's order repeatable.
  std::sort(made.begin(), made.end(), [](const PatchRef& a, const PatchRef& b) { return std::tie(a.ID, a.From) < std::tie(b.ID, b.From); });
  return made;
}

Result<std::vector<PatchRef>> addPatches(const std::string& store, const ChunkIndex& index, const std::string& indexPath, int level) {
  std::string dir = platform::joinPath(store, "patches");
  std::set<std::string> touched;
  std::mutex mu;
  PatchIO io;
  io.read = [&](const ChunkIndex& owner, const ChunkRef& c) { return storedChunk(store, owner, c); };
  io.keep = [&](const PatchRef& p, const std::string& bytes) -> Status {
    std::string path = platform::joinPath(dir, patchPath(p.ID, p.From));
    if (auto r = platform::makeDirs(platform::joinPath(dir, p.ID.substr(0, 2)), 0755); !r) return r;
    if (auto r = writeChunkFile(path, bytes, true); !r) return r;
    // makePatches() calls this from several threads. Only the set needs the lock, so the file
    // writes above run side by side.
    std::lock_guard g(mu);
    touched.insert(p.ID.substr(0, 2));
    return {};
  };
  auto made = makePatches(store, index, indexPath, level, io);
  if (!made) return made;
  // The threads are joined by now, so `touched` is read without the lock. Syncing here lets the
  // caller write an index that names these patches.
  for (const auto& d : touched)
    if (auto r = platform::syncDir(platform::joinPath(dir, d)); !r) return failure(r.error());
  if (!touched.empty())
    if (auto r = platform::syncDir(dir); !r) return failure(r.error());
  return made;
}

}  // namespace tessaron::publish
