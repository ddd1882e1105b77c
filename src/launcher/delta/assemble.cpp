#include "launcher/delta/assemble.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "common/words.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunker.h"
#include "launcher/delta/kept_chunks.h"
#include "launcher/release/crypto.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/installed_file.h"
#include "platform/posix_io.h"

namespace tessaron::launcher::delta {

namespace {

namespace fs = std::filesystem;

// A chunk by the first 64 bits of its digest: what the tables below hold,
// a few bytes each. Two chunks sharing them cost no more than a chunk
// fetched again: every chunk read is checked by its whole digest.
using Key = std::uint64_t;
Key keyOf(std::string_view id) {
  Key k = 0;
  std::from_chars(id.data(), id.data() + std::min<std::size_t>(16, id.size()), k, 16);
  return k;
}

// Where an installed version holds a chunk.
struct Loc {
  std::uint32_t file = 0;  // in files_
  std::uint32_t length = 0;
  std::int64_t offset = 0;
};

// The chunks the installed versions hold where the new version may use
// them, a few bytes each: in the order they were learnt (a file's together,
// in its order), and by key once sealed. Those learnt later (a damaged
// file's) are looked up apart.
class ChunkTable {
 public:
  void add(Key k, Loc l) {
    if (sealed_) late_.emplace(k, static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back({k, l});
    bad_.push_back(false);
  }
  std::size_t size() const { return entries_.size(); }
  void seal() {
    byKey_.resize(entries_.size());
    for (std::uint32_t i = 0; i < byKey_.size(); ++i) byKey_[i] = i;
    std::sort(byKey_.begin(), byKey_.end(), [&](auto a, auto b) { return entries_[a].first < entries_[b].first; });
    sealed_ = true;
  }
  // Calls `f(index, loc)` for each place of the chunk not found bad, until it answers true.
  template <class F>
  bool find(Key k, F&& f) {
    auto lo = std::lower_bound(byKey_.begin(), byKey_.end(), k, [&](std::uint32_t i, Key key) { return entries_[i].first < key; });
    for (auto it = lo; it != byKey_.end() && entries_[*it].first == k; ++it)
      if (!bad_[*it] && f(*it, entries_[*it].second)) return true;
    auto [from, to] = late_.equal_range(k);
    for (auto it = from; it != to; ++it)
      if (!bad_[it->second] && f(it->second, entries_[it->second].second)) return true;
    return false;
  }
  bool any(Key k) {
    return find(k, [](std::uint32_t, const Loc&) { return true; });
  }
  void markBad(std::uint32_t i) { bad_[i] = true; }
  const std::pair<Key, Loc>& at(std::size_t i) const { return entries_[i]; }

 private:
  std::vector<std::pair<Key, Loc>> entries_;
  std::vector<bool> bad_;
  std::vector<std::uint32_t> byKey_;
  std::unordered_multimap<Key, std::uint32_t> late_;
  bool sealed_ = false;
};

// A file of an installed version that holds chunks.
struct SeedFile {
  std::string path;
  std::int64_t size = 0;  // as it was installed
};

// A whole file an installed version holds.
struct Where {
  std::string path;
  std::int64_t size = 0;
  std::string rel;       // its name in its version
  bool movable = false;  // it may be moved into the new version
  std::string sha;       // its digest, as recorded
};

// A file of an installed version's record, by number: seed, then file.
// Files known otherwise (moved into the new version, left by an install
// that stopped) are numbered apart.
struct FileRef {
  std::uint32_t seed = 0;
  std::uint32_t index = 0;
};
constexpr std::uint32_t kElsewhere = UINT32_MAX;

// A chunk to fetch: how often the new version still uses it (its file goes
// once nothing later needs it), and a patch to fetch instead.
struct Wanted {
  std::uint32_t uses = 0;
  std::uint32_t patchStored = 0;  // 0: none
};

// The patch a wanted chunk is made from: the chunk it is made from and,
// in a store of packs, where it lies.
struct PatchFrom {
  std::string from;
  std::int64_t pack = -1;
  std::int64_t at = 0;
};

// Past this many chunks wanted (a version that shares almost nothing with
// what is installed) their uses are not counted: a chunk goes once the
// batch that fetched it is made, and one needed again later is fetched again.
constexpr std::size_t kWantedCounted = 1 << 19;
// The most chunks a batch holds, whatever their bytes.
constexpr std::size_t kBatchChunks = 16384;

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return failure(unpackFailure(name, errno));
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

// Hears a stream's entries and passes them on.
struct OnEntries : IndexVisitor {
  std::function<Status(const IndexedFile&, bool, bool)> files;
  std::function<Status(const PatchRef&)> patches;
  std::function<Status(const LinkRecord&)> links;
  std::function<Status(const std::string&)> dirs;
  Status file(const IndexedFile& f, bool first, bool last) override { return files ? files(f, first, last) : Status{}; }
  Status patch(const PatchRef& p) override { return patches ? patches(p) : Status{}; }
  Status link(const LinkRecord& l) override { return links ? links(l) : Status{}; }
  Status dir(const std::string& d) override { return dirs ? dirs(d) : Status{}; }
};

// A piece of a file to make from chunks (see IndexVisitor).
struct Piece {
  IndexedFile f;
  bool first = false, last = false;
};

class Builder {
 public:
  Builder(const Scope& scope, const AssembleJob& job, UnpackFolders& folders) : scope_(scope), job_(job), folders_(folders) {}
  ~Builder() {
    stopFetch();
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  Result<Assembled> run() {
    if (auto r = classify(); !r) return failure(r.error());
    for (std::size_t i = 0; i < job_.seeds.size(); ++i)
      if (auto r = learnSeed(i, changed_); !r) return failure(r.error());
    chunks_.seal();
    if (auto r = plan(); !r) return failure(r.error());
    if (job_.planned)
      if (auto r = job_.planned(plan_); !r) return failure(r.error());
    if (auto r = make(); !r) return failure(r.error());
    return out_;
  }

 private:
  // Which files the installed versions hold whole, and which are new or
  // changed (their earlier selves, at the same name, hold some of their chunks).
  Status classify() {
    for (std::size_t i = 0; i < job_.seeds.size(); ++i) {
      const Seed& seed = job_.seeds[i];
      if (seed.movable && !seed.leftover && !movable_) {
        movable_ = i;
        store_.emplace(seed.dir);
      }
      for (std::uint32_t n = 0; n < seed.record.Files.size(); ++n) {
        const FileRecord& f = seed.record.Files[n];
        whole_.emplace(keyOf(f.SHA256), FileRef{static_cast<std::uint32_t>(i), n});
        sameName_.emplace(std::string_view(f.Path), FileRef{static_cast<std::uint32_t>(i), n});
      }
    }
    OnEntries on;
    on.files = [&](const IndexedFile& f, bool first, bool) -> Status {
      if (!first) return {};
      for (const Seed& seed : job_.seeds) {
        if (!seed.leftover) continue;
        std::string path = platform::joinPath(seed.dir, f.Path);
        auto facts = platform::fileFacts(path);
        if (facts && facts->regular && facts->size == f.Size)
          elsewhere(Where{path, f.Size, f.Path, seed.movable, f.SHA256});
        else if (facts && !facts->regular && job_.passedOver)
          job_.passedOver(path, N_("not a regular file"));
      }
      if (auto w = wholeSource(f)) {
        if (!(w->movable && w->rel == f.Path)) plan_.written += f.Size;
        return {};
      }
      changed_.insert(f.Path);
      // Written beside its earlier self, which then keeps only what differs;
      // a file new to the game takes its whole size.
      if (movable_ && installedAs(*movable_, f.Path)) {
        shrinking_.insert(f.Path);
        plan_.largest = std::max(plan_.largest, f.Size);
      } else {
        plan_.written += f.Size;
      }
      return {};
    };
    auto head = streamIndex(scope_, job_.indexPath, job_.package, on);
    if (!head) return failure(head.error());
    head_ = *head;
    return {};
  }

  // The chunks of the files named `paths` as the seed `i` holds them: where
  // its kept index places them, else (when it may be cut) by cutting them.
  Status learnSeed(std::size_t i, const std::unordered_set<std::string>& paths) {
    const Seed& seed = job_.seeds[i];
    if (paths.empty()) return {};
    if (!seed.indexPath.empty()) {
      std::uint32_t file = 0;
      bool taking = false;
      std::int64_t offset = 0;
      OnEntries on;
      on.files = [&](const IndexedFile& f, bool first, bool) -> Status {
        if (first) {
          const FileRecord* rec = installedAs(i, f.Path);
          taking = paths.contains(f.Path) && rec && rec->SHA256 == f.SHA256 && rec->Size == f.Size;
          if (taking) file = fileIndex(platform::joinPath(seed.dir, f.Path), f.Size);
          offset = 0;
        }
        if (!taking) return {};
        if (first && movable_ == i && shrinking_.contains(f.Path)) earlier_[f.Path] = {chunks_.size(), chunks_.size()};
        std::lock_guard lock(seedsMu_);
        for (const auto& c : f.Chunks) {
          chunks_.add(keyOf(c.ID), Loc{file, static_cast<std::uint32_t>(c.Size), offset});
          offset += c.Size;
        }
        if (auto it = earlier_.find(f.Path); it != earlier_.end() && movable_ == i) it->second.second = chunks_.size();
        return {};
      };
      // A kept index that can't be read places nothing.
      if (auto r = streamKeptIndex(scope_, seed.indexPath, on); !r && scope_.cancelled()) return failure(scope_.err());
      return {};
    }
    if (!seed.cut) return {};
    // A file a stopped install was writing: whatever it holds, its chunks
    // are named by their own bytes.
    if (seed.leftover) {
      for (const auto& path : paths) {
        std::string at = platform::joinPath(seed.dir, path);
        auto facts = platform::fileFacts(at);
        if (!facts || !facts->regular || facts->size <= 0) continue;
        if (auto r = cut(at, facts->size); !r) return r;
      }
      return {};
    }
    for (const auto& path : paths)
      if (const FileRecord* rec = installedAs(i, path)) {
        std::size_t begin = chunks_.size();
        if (auto r = cut(platform::joinPath(seed.dir, path), rec->Size); !r) return r;
        if (movable_ == i && shrinking_.contains(path)) earlier_[path] = {begin, chunks_.size()};
      }
    return {};
  }

  // What to fetch: the changed files' chunks no installed version holds, once
  // each, and the patches that make some of them from chunks held here.
  Status plan() {
    bool changed = false, shrinks = false;
    OnEntries on;
    on.files = [&](const IndexedFile& f, bool first, bool) -> Status {
      if (first) {
        changed = changed_.contains(f.Path);
        shrinks = shrinking_.contains(f.Path);
      }
      if (!changed) return {};
      for (const auto& c : f.Chunks) {
        Key k = keyOf(c.ID);
        if (installed(k)) continue;
        auto it = wanted_.find(k);
        if (it == wanted_.end()) {
          plan_.bytes += c.Stored;
          plan_.unpacked += c.Size;
          plan_.chunks++;
          // An edit's new chunks replace about as many of the earlier self's, which are kept.
          if (shrinks) plan_.kept += c.Size;
          if (wanted_.size() >= kWantedCounted) {
            counting_ = false;
            continue;
          }
          it = wanted_.emplace(k, Wanted{0, 0}).first;
          stored_[k] = static_cast<std::uint32_t>(c.Stored);
        }
        it->second.uses++;
      }
      return {};
    };
    on.patches = [&](const PatchRef& p) -> Status {
      auto it = wanted_.find(keyOf(p.ID));
      if (it == wanted_.end() || !installed(keyOf(p.From))) return {};
      Wanted& w = it->second;
      std::uint32_t chunkStored = stored_[it->first];
      if (p.Stored < (w.patchStored ? w.patchStored : chunkStored)) {
        if (w.patchStored == 0)
          plan_.bytes -= chunkStored;
        else
          plan_.bytes -= w.patchStored;
        w.patchStored = static_cast<std::uint32_t>(p.Stored);
        plan_.bytes += p.Stored;
        patchFrom_[it->first] = PatchFrom{p.From, p.Pack, p.At};
      }
      return {};
    };
    auto head = streamIndex(scope_, job_.indexPath, job_.package, on);
    if (!head) return failure(head.error());
    stored_.clear();
    // One batch's chunks are kept while the next one's come.
    // (A batch ends inside a file where it is full: a chunk past its bytes at most.)
    plan_.batch = std::min(plan_.unpacked, 2 * (kBatchBytes + head_.Sizes.Max));
    return {};
  }

  // The version's files, a batch at a time: the batch's chunks fetched, its
  // pieces made, the chunks nothing later needs removed. A batch's pieces
  // are made while the next batch's chunks come, so the link never waits
  // for the disk.
  Status make() {
    auto writer = RecordWriter::open(job_.staging, job_.head);
    if (!writer) return failure(writer.error());
    record_.emplace(std::move(*writer));
    bool skipping = false;
    OnEntries on;
    on.dirs = [&](const std::string& d) -> Status {
      out_.dirs.push_back(d);
      return folders_.ensure(d);
    };
    on.links = [&](const LinkRecord& l) -> Status {
      links_.push_back(l);
      return {};
    };
    on.files = [&](const IndexedFile& f, bool first, bool last) -> Status {
      if (scope_.cancelled()) return failure(scope_.err());
      if (first) {
        record_->add({f.Path, f.Size, f.SHA256, f.Exec});
        skipping = false;
        if (!changed_.contains(f.Path)) {
          auto whole = makeWhole(f);
          if (!whole) return failure(whole.error());
          skipping = *whole;
          // Its installed copies turned out damaged: made from chunks instead.
          if (!skipping)
            if (auto r = learnFrom(f); !r) return r;
        }
      }
      if (skipping) return {};
      // A batch ends where it is full, inside a file's piece if need be.
      auto full = [&] { return batchBytes_ >= kBatchBytes || batchChunks_ >= kBatchChunks; };
      IndexedFile part{f.Path, f.Size, f.SHA256, f.Exec, {}};
      bool partFirst = first;
      for (std::size_t i = 0; i < f.Chunks.size(); ++i) {
        const ChunkRef& c = f.Chunks[i];
        Key k = keyOf(c.ID);
        if (!installed(k) && !kept(c.ID) && batchKeys_.insert(k).second) batchBytes_ += c.Size;
        batchChunks_++;
        part.Chunks.push_back(c);
        if (full() && i + 1 < f.Chunks.size()) {
          batch_.push_back({std::move(part), partFirst, false});
          part = IndexedFile{f.Path, f.Size, f.SHA256, f.Exec, {}};
          partFirst = false;
          if (auto r = flush(); !r) return r;
        }
      }
      batch_.push_back({std::move(part), partFirst, last});
      if (full()) return flush();
      return {};
    };
    auto head = streamIndex(scope_, job_.indexPath, job_.package, on);
    if (!head) return failure(head.error());
    if (auto r = flush(); !r) return r;
    if (auto r = awaitFetch(); !r) return r;
    if (auto r = writeBatch(std::exchange(ready_, {})); !r) return r;
    for (const auto& l : links_)
      if (auto r = folders_.link(l.Path, l.Target); !r) return r;
    return record_->finish(links_);
  }

  Status flush() {
    std::vector<Piece> pieces = std::move(batch_);
    batch_.clear();
    batchKeys_.clear();
    batchBytes_ = 0;
    batchChunks_ = 0;
    // What the fetch in flight brings is not asked for again: it is kept
    // before this batch is made.
    std::vector<ChunkWant> wants;
    std::unordered_set<Key> asked;
    for (const auto& p : pieces)
      for (const auto& c : p.f.Chunks) {
        Key k = keyOf(c.ID);
        if (!inFlight_.contains(k) && !installed(k) && !kept(c.ID) && asked.insert(k).second) wants.push_back(want(c));
      }
    if (auto r = awaitFetch(); !r) return r;
    startFetch(std::move(wants), std::move(asked));
    auto r = writeBatch(std::exchange(ready_, std::move(pieces)));
    if (!r) stopFetch();
    return r;
  }

  Status writeBatch(std::vector<Piece> pieces) {
    for (const auto& p : pieces) {
      if (scope_.cancelled()) return failure(scope_.err());
      if (auto r = writePiece(p); !r) return r;
      release(p.f);
    }
    return {};
  }

  // The batch's chunks fetched on a thread of its own, under a scope of its
  // own (so that a batch that fails to be made stops it).
  void startFetch(std::vector<ChunkWant> wants, std::unordered_set<Key> keys) {
    if (wants.empty()) return;
    inFlight_ = std::move(keys);
    flying_ = std::move(wants);
    fetchScope_ = scope_.child();
    pending_ = std::async(std::launch::async, [this, sc = *fetchScope_] {
      return job_.fetch(sc, flying_, [this](const std::string& id) { return base(id); });
    });
  }
  Status awaitFetch() {
    if (!pending_.valid()) return {};
    auto got = pending_.get();
    inFlight_.clear();
    std::vector<ChunkWant> wants = std::exchange(flying_, {});
    if (!got) return failure(scope_.cancelled() ? scope_.err() : got.error());
    count(*got, wants);
    return {};
  }
  void stopFetch() {
    if (!pending_.valid()) return;
    fetchScope_->cancel();
    pending_.wait();
  }
  void count(const FetchCount& got, const std::vector<ChunkWant>& wants) {
    out_.fetchedBytes += got.bytes;
    out_.fetchedChunks += got.chunks;
    out_.patchedChunks += got.patched;
    for (const auto& w : wants) fetched_.insert(w.ID);
  }

  // Writes a piece of a file from its chunks, each checked where it is read;
  // a chunk found damaged where a version held it is fetched there and then.
  Status writePiece(const Piece& p) {
    const IndexedFile& f = p.f;
    if (p.first) {
      auto made = folders_.createFile(f.Path, f.Exec);
      if (!made) return failure(made.error());
      out_fd_ = *made;
      hash_.emplace();
    }
    for (const auto& c : f.Chunks) {
      auto bytes = chunk(c);
      if (!bytes) {
        if (auto r = fetch({ChunkWant{c.ID, c.Size, c.Stored, {}, 0, c.Pack, c.At}}); !r) return r;
        adHoc_.insert(keyOf(c.ID));
        bytes = chunk(c);
      }
      if (!bytes) return failure(Error::make(fmt::format("{} could not be put together from its chunks", quote(f.Path))));
      hash_->update(*bytes);
      if (auto r = writeAll(out_fd_, *bytes, f.Path); !r) return r;
      if (shrinking_.contains(f.Path)) newKeys_.push_back(keyOf(c.ID));
    }
    if (!p.last) return {};
    int fd = std::exchange(out_fd_, -1);
    if (::close(fd) != 0) return failure(unpackFailure(f.Path, errno));
    if (hash_->hex() != f.SHA256)
      return failure(Error::make(fmt::format("{} put together from its chunks does not have its digest", quote(f.Path))));
    if (shrinking_.contains(f.Path))
      if (auto r = keepWhatDiffers(f.Path); !r) return r;
    return {};
  }

  // The new file is whole: its earlier self in the version being replaced
  // keeps only the chunks the new one lacks, flushed, then goes.
  Status keepWhatDiffers(const std::string& path) {
    std::vector<Key> inNew = std::move(newKeys_);
    newKeys_.clear();
    std::sort(inNew.begin(), inNew.end());
    const FileRecord* rec = installedAs(*movable_, path);
    auto range = earlier_.find(path);
    if (!rec || range == earlier_.end()) return {};
    std::string old = platform::joinPath(job_.seeds[*movable_].dir, path);
    auto file = platform::InstalledFile::open(old, rec->Size);
    if (!file) return {};  // not what was installed: nothing to keep of it, and it stays as it is
    std::string buf;
    std::int64_t covered = 0;
    for (std::size_t i = range->second.first; i < range->second.second; ++i) {
      const auto& [k, l] = chunks_.at(i);
      covered += l.length;
      if (std::binary_search(inNew.begin(), inNew.end(), k)) continue;
      buf.resize(l.length);
      if (!file->readAt(l.offset, buf.data(), buf.size())) return {};
      if (auto r = store_->put(hexLower(sha256(buf)), buf); !r) return r;
    }
    if (covered != rec->Size) return {};  // the chunks don't cover it: kept whole
    if (auto r = store_->noteFile({path, rec->Size, rec->SHA256}); !r) return r;
    earlier_.erase(range);
    std::lock_guard lock(seedsMu_);
    open_.erase(old);
    std::error_code ec;
    fs::remove(platform::fsPath(old), ec);
    return {};
  }

  ChunkWant want(const ChunkRef& c) {
    ChunkWant w{c.ID, c.Size, c.Stored, {}, 0, c.Pack, c.At};
    Key k = keyOf(c.ID);
    if (auto it = wanted_.find(k); it != wanted_.end() && it->second.patchStored != 0)
      if (auto from = patchFrom_.find(k); from != patchFrom_.end() && installed(keyOf(from->second.from))) {
        w.From = from->second.from;
        w.PatchStored = it->second.patchStored;
        w.PatchPack = from->second.pack;
        w.PatchAt = from->second.at;
      }
    return w;
  }

  // A chunk needed at once (found damaged where a version held it): after
  // the fetch in flight, on this thread.
  Status fetch(const std::vector<ChunkWant>& wants) {
    if (wants.empty()) return {};
    if (auto r = awaitFetch(); !r) return r;
    auto got = job_.fetch(scope_, wants, [this](const std::string& id) { return base(id); });
    if (!got) return failure(got.error());
    count(*got, wants);
    return {};
  }

  // The chunks of a made piece that nothing later needs go.
  void release(const IndexedFile& f) {
    for (const auto& c : f.Chunks) {
      Key k = keyOf(c.ID);
      auto it = wanted_.find(k);
      bool last = it == wanted_.end() ? (!counting_ || adHoc_.contains(k)) : (it->second.uses == 0 || --it->second.uses == 0);
      if (!last || installed(k)) continue;
      std::error_code ec;
      fs::remove(platform::fsPath(platform::joinPath(job_.chunkDir, c.ID)), ec);
      fetched_.erase(c.ID);
    }
  }

  const FileRecord* installedAs(std::size_t seed, const std::string& path) const {
    auto [from, to] = sameName_.equal_range(std::string_view(path));
    for (auto it = from; it != to; ++it)
      if (it->second.seed == seed) return &job_.seeds[seed].record.Files[it->second.index];
    return nullptr;
  }

  // A whole file known otherwise than by a record.
  void elsewhere(Where w) {
    whole_.emplace(keyOf(w.sha), FileRef{kElsewhere, static_cast<std::uint32_t>(extras_.size())});
    extras_.push_back(std::move(w));
  }

  Where whereOf(FileRef r) const {
    if (r.seed == kElsewhere) return extras_[r.index];
    const Seed& seed = job_.seeds[r.seed];
    const FileRecord& f = seed.record.Files[r.index];
    return {platform::joinPath(seed.dir, f.Path), f.Size, f.Path, seed.movable, f.SHA256};
  }

  std::uint32_t fileIndex(const std::string& path, std::int64_t size) {
    std::lock_guard lock(seedsMu_);
    auto [it, fresh] = fileIndexOf_.emplace(path, static_cast<std::uint32_t>(files_.size()));
    if (fresh) files_.push_back({path, size});
    return it->second;
  }

  // Cuts an installed file for its chunks (each named by its own bytes, so
  // whatever the file became, what it gives is right).
  Status cut(const std::string& path, std::int64_t size) {
    auto file = platform::InstalledFile::open(path, size);
    if (!file) return {};
    std::uint32_t index = fileIndex(path, size);
    auto st = cutFile(scope_, *file, head_.Sizes, [&](std::int64_t offset, std::string_view bytes) -> Status {
      std::lock_guard lock(seedsMu_);
      chunks_.add(keyOf(hexLower(sha256(bytes))), Loc{index, static_cast<std::uint32_t>(bytes.size()), offset});
      return {};
    });
    if (job_.checked) job_.checked(size);
    if (!st && scope_.cancelled()) return st;
    return {};
  }

  // A file whose installed copies were damaged: the intact chunks of those
  // copies, and of its earlier selves at the same name, count.
  Status learnFrom(const IndexedFile& f) {
    auto [from, to] = whole_.equal_range(keyOf(f.SHA256));
    std::vector<Where> copies;
    for (auto it = from; it != to; ++it)
      if (Where w = whereOf(it->second); w.sha == f.SHA256) copies.push_back(std::move(w));
    for (const auto& w : copies)
      if (auto r = cut(w.path, w.size); !r) return r;
    std::unordered_set<std::string> one{f.Path};
    for (std::size_t i = 0; i < job_.seeds.size(); ++i) {
      const FileRecord* rec = installedAs(i, f.Path);
      if (!rec || rec->SHA256 == f.SHA256) continue;
      if (auto r = learnSeed(i, one); !r) return r;
    }
    return {};
  }

  std::optional<Where> wholeSource(const IndexedFile& f) const {
    auto [from, to] = whole_.equal_range(keyOf(f.SHA256));
    std::optional<Where> any;
    for (auto it = from; it != to; ++it) {
      Where w = whereOf(it->second);
      if (w.sha != f.SHA256 || w.size != f.Size || notWhole_.contains(w.path)) continue;
      if (w.movable && w.rel == f.Path) return w;
      if (!any) any = std::move(w);
    }
    return any;
  }

  bool kept(const std::string& id) const { return fetched_.contains(id) || platform::exists(platform::joinPath(job_.chunkDir, id)); }

  bool installed(Key k) {
    std::lock_guard lock(seedsMu_);
    return chunks_.any(k);
  }

  // An installed chunk's checked bytes.
  std::optional<std::string> fromSeeds(const std::string& id, std::int64_t size) {
    std::lock_guard lock(seedsMu_);
    std::string buf;
    bool got = chunks_.find(keyOf(id), [&](std::uint32_t i, const Loc& l) {
      if (size >= 0 && l.length != size) return false;
      buf.resize(l.length);
      const SeedFile& sf = files_[l.file];
      const platform::InstalledFile* file = seedFile(sf.path, sf.size);
      if (file && file->readAt(l.offset, buf.data(), buf.size()) && hexLower(sha256(buf)) == id) return true;
      chunks_.markBad(i);  // damaged here: another place, or the store, has it
      return false;
    });
    if (!got) return std::nullopt;
    return buf;
  }

  // An installed chunk's checked bytes, for a patch made from it.
  std::optional<std::string> base(const std::string& id) { return fromSeeds(id, -1); }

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
    if (kept(c.ID)) {
      if (auto b = readKeptChunk(platform::joinPath(job_.chunkDir, c.ID), c.ID, c.Size)) {
        // Fetched by an earlier attempt at this install.
        if (!fetched_.contains(c.ID) && keptUsed_.insert(keyOf(c.ID)).second) out_.keptChunks++;
        return b;
      }
      fetched_.erase(c.ID);
      std::error_code ec;
      fs::remove(platform::fsPath(platform::joinPath(job_.chunkDir, c.ID)), ec);
    }
    auto b = fromSeeds(c.ID, c.Size);
    if (b) out_.reusedBytes += c.Size;
    return b;
  }

  void drop(const std::string& name) {
    std::error_code ec;
    fs::remove(platform::fsPath(platform::joinPath(job_.staging, name)), ec);
  }

  // A file an installed version holds whole: moved when it may be (the
  // version being replaced keeps only what differs), else cloned or copied;
  // checked by its own bytes either way. False when every copy turned out
  // not to be what its record says.
  Result<bool> makeWhole(const IndexedFile& f) {
    while (auto w = wholeSource(f)) {
      Where from = std::move(*w);
      auto done = from.movable && from.rel == f.Path ? moveWhole(f, from) : copyWhole(f, from);
      if (!done) return failure(done.error());
      if (*done) return true;
      notWhole_.insert(from.path);
      if (job_.passedOver) job_.passedOver(from.path, N_("unreadable, or not the game's bytes"));
      drop(f.Path);
    }
    return false;
  }

  Result<bool> moveWhole(const IndexedFile& f, const Where& from) {
    if (auto r = folders_.ensure(folderOf(f.Path)); !r) return failure(r.error());
    std::string to = platform::joinPath(job_.staging, f.Path);
    if (job_.beforeMove)
      if (auto r = job_.beforeMove(from.path, to); !r) return copyWhole(f, from);
    if (auto r = platform::renameFile(from.path, to); !r) return copyWhole(f, from);
    auto moved = platform::InstalledFile::open(to, f.Size);
    Sha256 hash;
    Status st = moved ? moved->readAll(scope_, kBuf,
                                       [&](std::string_view piece) -> Status {
                                         hash.update(piece);
                                         return {};
                                       })
                      : Status(failure(moved.error()));
    if (scope_.cancelled()) {
      (void)platform::renameFile(to, from.path);
      return failure(scope_.err());
    }
    if (!st || hash.hex() != f.SHA256) {
      // Damaged where it was installed: it goes back, as the version it
      // belongs to holds it, and the file is made from chunks.
      (void)platform::renameFile(to, from.path);
      return false;
    }
#ifndef _WIN32
    std::error_code ec;
    fs::permissions(platform::fsPath(to), fs::perms(f.Exec ? 0755 : 0644), ec);
#endif
    // Another file of the new version with the same bytes is copied from here.
    elsewhere(Where{to, f.Size, f.Path, false, f.SHA256});
    out_.reusedBytes += f.Size;
    out_.movedBytes += f.Size;
    if (job_.checked) job_.checked(f.Size);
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
    if (job_.checked) job_.checked(f.Size);
    return true;
  }

  static constexpr std::size_t kBuf = 1 << 20;
  const Scope& scope_;
  const AssembleJob& job_;
  UnpackFolders& folders_;
  IndexHead head_;
  Plan plan_;
  // As many as the installed versions' files.
  std::unordered_multimap<Key, FileRef> whole_;
  std::unordered_multimap<std::string_view, FileRef> sameName_;
  std::vector<Where> extras_;
  std::unordered_set<std::string> notWhole_;
  // As many as the changed files and their chunks.
  std::unordered_set<std::string> changed_;
  // The version being replaced, when its files may be moved: its changed
  // files' earlier selves keep only what differs, in its store.
  std::optional<std::size_t> movable_;
  std::optional<KeptChunks> store_;
  std::unordered_set<std::string> shrinking_;
  // A changed file's earlier self: its chunks' stretch of chunks_.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> earlier_;
  std::vector<Key> newKeys_;
  std::vector<SeedFile> files_;
  std::unordered_map<std::string, std::uint32_t> fileIndexOf_;
  ChunkTable chunks_;
  std::unordered_map<Key, Wanted> wanted_;
  std::unordered_map<Key, std::uint32_t> stored_;
  std::unordered_map<Key, PatchFrom> patchFrom_;
  bool counting_ = true;
  std::unordered_set<Key> adHoc_, keptUsed_;
  std::unordered_set<std::string> fetched_;
  std::unordered_map<std::string, std::optional<platform::InstalledFile>> open_;
  // What the installed versions hold (chunks_, files_, open_), shared with
  // the fetch's patches, which are made from installed chunks.
  std::mutex seedsMu_;
  // The batch made next, while the chunks of the one after come.
  std::vector<Piece> ready_;
  std::future<Result<FetchCount>> pending_;
  std::optional<Scope> fetchScope_;
  std::vector<ChunkWant> flying_;
  std::unordered_set<Key> inFlight_;
  // One batch.
  std::vector<Piece> batch_;
  std::unordered_set<Key> batchKeys_;
  std::int64_t batchBytes_ = 0;
  std::size_t batchChunks_ = 0;
  int out_fd_ = -1;
  std::optional<Sha256> hash_;
  std::vector<LinkRecord> links_;
  std::optional<RecordWriter> record_;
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
