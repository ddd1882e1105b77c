/*
 * Keeps a package's chunks in large pack files, reusing those that earlier packs already hold. The
 * caller's thread cuts files into chunks and queues each distinct one; worker threads compress new
 * ones into a temporary spool file. finish() joins the workers, makes patches against other
 * versions, copies the spooled pieces into packs, and writes the index last. A piece's Place
 * follows it along the way, first giving its offset in the spool and then its pack and offset
 * there.
 */
#include "tools/publish/pack_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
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
#include "launcher/delta/chunker.h"
#include "launcher/release/crypto.h"
#include "platform/files.h"
#include "tools/publish/chunk_patches.h"

namespace tessaron::publish {

namespace fs = std::filesystem;
using namespace launcher::delta;

namespace {

// Where a chunk or patch lies: in a pack, or (`pack` empty) in the spool
// of new pieces until the packs are laid.
struct Place {
  std::string pack;
  // The offset of the first byte, within the pack or within the spool.
  std::int64_t at = 0;
  // The length as it lies on the disk, so compressed for a chunk; the chunk's own size is kept in
  // the index.
  std::int64_t stored = 0;
};

// pwrite takes its offset as an argument and leaves the descriptor's position alone, so several
// workers can write to the one spool at the same time.
Status writeAt(int fd, std::string_view data, std::int64_t at, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure(platform::systemError("write", path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return {};
}

// All `n` bytes or nothing: a read error and a file that ends early both answer nullopt.
std::optional<std::string> readAt(int fd, std::int64_t at, std::int64_t n) {
  std::string buf(static_cast<std::size_t>(n), '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t r = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    got += static_cast<std::size_t>(r);
  }
  return buf;
}

// `index_`, `cutter_` and `whole_` belong to the caller's thread. Workers share `queue_`,
// `placed_`, `failed_` and `closing_` with it under `mu_`, and read `known_` and `packSizes_`
// without a lock, which holds because those don't change while workers run. After stop() has
// joined them, finish() uses everything freely.
class PackWriter final : public StoreWriter {
 public:
  PackWriter(std::string store, int level, std::int64_t limit)
      : store_(std::move(store)), packs_(platform::joinPath(store_, "packs")), level_(level), limit_(limit) {
    index_.Format = kIndexFormat;
  }
  ~PackWriter() override {
    // Workers may still be writing to the spool, so they are joined before it is closed and
    // removed. This also covers a writer dropped without finish().
    stop();
    if (spool_ >= 0) {
      ::close(spool_);
      ::unlink(spoolPath_.c_str());
    }
  }

  Status start() {
    if (auto r = platform::makeDirs(packs_, 0755); !r) return r;
    // A random name with O_EXCL gives two writers on the same store a spool each.
    spoolPath_ = platform::joinPath(packs_, ".spool-" + launcher::hexLower(launcher::randomBytes(8)));
    spool_ = ::open(spoolPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (spool_ < 0) return failure(platform::systemError("create", spoolPath_, errno));
    // Has to be done before the first thread starts, since the workers read what it fills without
    // a lock.
    learnPacks();
    // hardware_concurrency may answer 0 when it can't tell, and without a worker the queue would
    // never empty.
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { work(); });
    return {};
  }

  void beginFile(const std::string& rel, bool exec) override {
    index_.Files.emplace_back();
    index_.Files.back().Path = rel;
    index_.Files.back().Exec = exec;
    // A fresh cutter for each file means that no chunk spans two files and that a file's cuts
    // don't depend on what was packed before it.
    cutter_.emplace(index_.Sizes);
    whole_.emplace();
  }

  // The digest and size cover the whole file, while the cutter calls queue() for each chunk it
  // completes. Bytes after the last cut wait inside it for the next call or for endFile().
  Status add(std::string_view bytes) override {
    whole_->update(bytes);
    index_.Files.back().Size += static_cast<std::int64_t>(bytes.size());
    return cutter_->feed(bytes, [this](std::int64_t, std::string_view chunk) { return queue(chunk); });
  }

  Status endFile() override {
    if (auto r = cutter_->finish([this](std::int64_t, std::string_view chunk) { return queue(chunk); }); !r) return r;
    index_.Files.back().SHA256 = whole_->hex();
    return {};
  }

  // Nothing can be added afterwards, as no worker is left to take a chunk.
  Result<IndexRef> finish(const std::string& packageSHA256, const std::vector<launcher::LinkRecord>& links,
                          const std::vector<std::string>& dirs, const std::string& url, const std::string& packageDir) override {
    stop();
    if (failed_) return failure(*failed_);
    index_.Links = links;
    index_.Dirs = dirs;
    // Stored sizes are known only once the workers are done, so queue() leaves 0 in the index and
    // they are filled in here. With no failure, each listed chunk has a Place by now.
    for (auto& f : index_.Files)
      for (auto& c : f.Chunks) c.Stored = placed_.at(c.ID).stored;
    std::string indexDir = platform::joinPath(store_, "index");
    if (auto r = platform::makeDirs(indexDir, 0755); !r) return failure(r.error());
    std::string indexPath = platform::joinPath(indexDir, packageSHA256 + ".packs.json.zst");
    // Patches come first because the packs' layout depends on which chunks have one. name()
    // follows the layout, since only then does each Place give a pack.
    if (auto r = patch(indexPath); !r) return failure(r.error());
    if (auto r = layPacks(); !r) return failure(r.error());
    name();
    std::string text = packIndex(encodeIndex(index_));
    if (auto r = platform::writeFileAtomic(indexPath, text); !r) return failure(r.error());
    IndexRef ref;
    // Both paths are made absolute so that one can be expressed from the other: store "out/store"
    // with package folder "out" gives "store/index/…". A given `url` is used unchanged.
    ref.URL = url.empty() ? fs::absolute(indexPath).lexically_relative(fs::absolute(packageDir)).generic_string() : url;
    ref.Size = static_cast<std::int64_t>(text.size());
    ref.SHA256 = launcher::hexLower(launcher::sha256(text));
    return ref;
  }

 private:
  struct Job {
    std::string id;
    std::string bytes;
  };

  // The chunks the store's packs hold, as their indexes place them.
  void learnPacks() {
    // With the error code, a store that has no index folder yet gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::joinPath(store_, "index"), ec)) {
      if (!e.path().string().ends_with(".packs.json.zst")) continue;
      auto stored = platform::readFile(e.path().string(), static_cast<std::size_t>(kIndexLimit));
      if (!stored) continue;
      auto text = indexText(*stored);
      ChunkIndex x;
      // An index that can't be read or doesn't hold together is passed over. The cost is only that
      // chunks it alone names are compressed again.
      if (!text || !json::read(*text, x) || !x.Packs || !checkPacks(x)) continue;
      for (const auto& p : x.Packs->List) packSizes_[p.ID] = p.Size;
      for (const auto& f : x.Files)
        for (const auto& c : f.Chunks)
          known_.emplace(c.ID, std::make_pair(c.Size, Place{x.Packs->List[static_cast<std::size_t>(c.Pack)].ID, c.At, c.Stored}));
    }
  }

  // Records the chunk in the file's list before looking for duplicates: a chunk occurring three
  // times is listed three times but queued once.
  Status queue(std::string_view chunk) {
    std::string id = launcher::hexLower(launcher::sha256(chunk));
    index_.Files.back().Chunks.push_back({id, static_cast<std::int64_t>(chunk.size()), 0});
    std::unique_lock lock(mu_);
    if (failed_) return failure(*failed_);
    if (!seen_.insert(id).second) return {};
    // A few chunks a thread waiting at most: memory stays small whatever the package.
    room_.wait(lock, [&] { return queue_.size() < 4 * threads_.size() || failed_; });
    if (failed_) return failure(*failed_);
    // Takes a copy because `chunk` is only a view, and the worker gets to it after this call has
    // returned.
    queue_.push_back({std::move(id), std::string(chunk)});
    more_.notify_one();
    return {};
  }

  // Takes jobs until the queue is empty and closing_ is set, so chunks queued before stop() are
  // still stored. Compression and disk work run outside the lock. Only the first failure is kept;
  // after it the worker goes on draining the queue.
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        more_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      auto place = store(job);
      std::lock_guard lock(mu_);
      if (place) {
        placed_[job.id] = std::move(*place);
      } else if (!failed_) {
        failed_ = place.error();
        room_.notify_all();
      }
    }
  }

  // A chunk a pack already holds intact stays where it is; any other is
  // compressed into the spool.
  Result<Place> store(const Job& job) {
    const auto size = static_cast<std::int64_t>(job.bytes.size());
    if (auto k = known_.find(job.id); k != known_.end() && k->second.first == size) {
      // storedChunk finds a chunk through an index, so one with a single pack is made up for it.
      // The 0 in the ChunkRef below is that pack's number in this list, not in the index being
      // built.
      ChunkIndex one;
      one.Packs.emplace();
      one.Packs->List.push_back({k->second.second.pack, packSizes_.at(k->second.second.pack)});
      ChunkRef c{job.id, size, k->second.second.stored, 0, k->second.second.at};
      if (storedChunk(store_, one, c)) return k->second.second;
    }
    std::string packed = compressChunk(job.bytes, level_);
    if (packed.empty()) return failure(Error::make(fmt::format("zstd refused level {}", level_)));
    return spool(packed);
  }

  // The lock covers only the reserving of a range, and the writes then run side by side because
  // ranges don't overlap. With the end at 1000, a piece of 300 bytes gets offset 1000 and the next
  // one starts at 1300.
  Result<Place> spool(const std::string& bytes) {
    std::int64_t at;
    {
      std::lock_guard lock(spoolMu_);
      at = spoolEnd_;
      spoolEnd_ += static_cast<std::int64_t>(bytes.size());
    }
    if (auto r = writeAt(spool_, bytes, at, spoolPath_); !r) return failure(r.error());
    return Place{"", at, static_cast<std::int64_t>(bytes.size())};
  }

  // A chunk's bytes, checked, wherever it lies now.
  std::optional<std::string> chunkBytes(const ChunkRef& c) const {
    // A reused chunk is read from its pack, a new one from the spool. This works only between
    // stop() and layPacks(), while new pieces still have their spool offsets.
    const Place& p = placed_.at(c.ID);
    if (!p.pack.empty()) {
      ChunkIndex one;
      one.Packs.emplace();
      one.Packs->List.push_back({p.pack, packSizes_.at(p.pack)});
      return storedChunk(store_, one, ChunkRef{c.ID, c.Size, p.stored, 0, p.at});
    }
    auto stored = readAt(spool_, p.at, p.stored);
    if (!stored) return std::nullopt;
    auto bytes = decompressChunk(*stored, c.Size);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }

  // Patches against the store's newest other versions, into the spool.
  Status patch(const std::string& indexPath) {
    PatchIO io;
    // Told apart by address: the index being built names no packs yet, so its chunks are found
    // through `placed_`, while another version's are found through that version's own index.
    io.read = [&](const ChunkIndex& owner, const ChunkRef& c) { return &owner == &index_ ? chunkBytes(c) : storedChunk(store_, owner, c); };
    io.keep = [&](const PatchRef& p, const std::string& bytes) -> Status {
      auto at = spool(bytes);
      if (!at) return failure(at.error());
      std::lock_guard lock(mu_);
      patched_[{p.ID, p.From}] = std::move(*at);
      return {};
    };
    // Patches at zstd's highest usual level: they are few and small.
    auto made = makePatches(store_, index_, indexPath, 19, io);
    if (!made) return failure(made.error());
    // Without patches the index's optional member stays unset instead of holding an empty list.
    if (!made->empty()) {
      index_.Patches.emplace();
      index_.Patches->Store = "../packs/";
      index_.Patches->List = std::move(*made);
    }
    return {};
  }

  // Lays what is new into packs: first the chunks no patch makes, in the
  // order the package's files need them, then those a patch can make, then
  // the patches; so a first install reads one stretch of every pack, and an
  // update from the version before reads the first and last.
  Status layPacks() {
    std::unordered_set<std::string> hasPatch;
    if (index_.Patches)
      for (const auto& p : index_.Patches->List) hasPatch.insert(p.ID);
    // Points into `placed_` and `patched_`, so that flush() can update a piece's Place directly.
    // Neither map gains or loses an element while these pointers are in use.
    std::vector<Place*> order;
    std::unordered_set<std::string> laid;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& f : index_.Files)
        for (const auto& c : f.Chunks) {
          Place& p = placed_.at(c.ID);
          // Skips chunks that an older pack holds and those already taken. The comparison lets the
          // first pass take chunks without a patch and the second those with one.
          if (p.pack.empty() && hasPatch.contains(c.ID) == (pass == 1) && laid.insert(c.ID).second) order.push_back(&p);
        }
    // erase answers 1 only the first time a chunk is met, so its patches are laid once. An empty
    // second key sorts before any other, so lower_bound lands on the chunk's first patch and the
    // loop walks through the rest.
    for (const auto& f : index_.Files)
      for (const auto& c : f.Chunks)
        if (hasPatch.erase(c.ID))
          for (auto it = patched_.lower_bound({c.ID, ""}); it != patched_.end() && it->first.first == c.ID; ++it)
            order.push_back(&it->second);

    std::string pack;
    std::vector<std::pair<Place*, std::int64_t>> inPack;
    std::set<std::string> touched;
    // Closes the pack in hand: names it by its digest, writes it if needed, and moves its pieces'
    // Places from the spool to the pack. The size is noted even for a pack that was already there,
    // because name() asks for it.
    auto flush = [&]() -> Status {
      if (pack.empty()) return {};
      std::string id = launcher::hexLower(launcher::sha256(pack));
      std::string path = platform::joinPath(packs_, packPath(id));
      // Its name is its bytes: one already there is kept unless damaged.
      auto there = platform::readFile(path, static_cast<std::size_t>(limit_) + 1);
      if (!there || launcher::hexLower(launcher::sha256(*there)) != id) {
        if (auto r = platform::makeDirs(platform::joinPath(packs_, id.substr(0, 2)), 0755); !r) return r;
        if (auto r = writeChunkFile(path, pack, true); !r) return r;
        touched.insert(id.substr(0, 2));
      }
      packSizes_[id] = static_cast<std::int64_t>(pack.size());
      for (auto& [p, at] : inPack) *p = Place{id, at, p->stored};
      pack.clear();
      inPack.clear();
      return {};
    };
    for (Place* p : order) {
      // With a limit of 16 MiB, a pack of 15 MiB and a next piece of 2 MiB would come to 17, so
      // the pack is closed first and the piece opens the next one.
      if (!pack.empty() && static_cast<std::int64_t>(pack.size()) + p->stored > limit_)
        if (auto r = flush(); !r) return r;
      auto bytes = readAt(spool_, p->at, p->stored);
      if (!bytes) return failure(platform::systemError("read", spoolPath_, errno));
      inPack.emplace_back(p, static_cast<std::int64_t>(pack.size()));
      pack += *bytes;
    }
    if (auto r = flush(); !r) return r;
    // Every pack the index names on the disk before the index is.
    for (const auto& d : touched)
      if (auto r = platform::syncDir(platform::joinPath(packs_, d)); !r) return r;
    // Covers the two-letter folders themselves, which may be new entries in `packs`.
    return platform::syncDir(packs_);
  }

  // The index's list of packs, in the order its files first need them, and
  // each chunk's and patch's place in them.
  void name() {
    index_.Packs.emplace();
    index_.Packs->Store = "../packs/";
    std::unordered_map<std::string, std::int64_t> number;
    auto numberOf = [&](const std::string& id) {
      // The size is taken before the insertion, so numbers start at 0: packs met in the order A,
      // B, A get 0, 1, 0 and are listed as A, B. Older packs are listed as well when a reused
      // chunk lies in them, and packs that nothing here uses are not.
      auto [it, added] = number.emplace(id, static_cast<std::int64_t>(number.size()));
      if (added) index_.Packs->List.push_back({id, packSizes_.at(id)});
      return it->second;
    };
    for (auto& f : index_.Files)
      for (auto& c : f.Chunks) {
        const Place& p = placed_.at(c.ID);
        c.Pack = numberOf(p.pack);
        c.At = p.at;
      }
    // Done after the files, so packs needed only for patches come at the end of the list.
    if (index_.Patches)
      for (auto& r : index_.Patches->List) {
        const Place& p = patched_.at({r.ID, r.From});
        r.Pack = numberOf(p.pack);
        r.At = p.at;
      }
  }

  // closing_ is set under the lock so that a worker between testing it and going to sleep can't
  // miss the wake-up. Calling this twice, from finish() and then the destructor, does no harm
  // because joined threads are skipped.
  void stop() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    more_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::string store_, packs_;
  int level_;
  std::int64_t limit_;
  ChunkIndex index_;
  std::optional<Cutter> cutter_;
  std::optional<launcher::Sha256> whole_;
  std::unordered_map<std::string, std::pair<std::int64_t, Place>> known_;  // by chunk: its size and place
  // By pack: its size in bytes, for packs learned from older indexes and those laid in this run.
  std::unordered_map<std::string, std::int64_t> packSizes_;
  std::string spoolPath_;
  int spool_ = -1;
  // Guards `spoolEnd_` alone, apart from `mu_`, so reserving spool space doesn't hold up the
  // queue.
  std::mutex spoolMu_;
  std::int64_t spoolEnd_ = 0;
  std::mutex mu_;
  std::condition_variable more_, room_;
  std::deque<Job> queue_;
  bool closing_ = false;
  // Digests queued so far in this package; a chunk is entered before it is stored.
  std::unordered_set<std::string> seen_;
  std::unordered_map<std::string, Place> placed_;
  // Keyed by a patch's ID and From, and ordered so that the patches for one chunk lie next to each
  // other, which layPacks() relies on.
  std::map<std::pair<std::string, std::string>, Place> patched_;
  // The first failure of any worker, which queue() and finish() hand to the caller.
  std::optional<Error> failed_;
  std::vector<std::thread> threads_;
};

}  // namespace

// The given limit can lower kPackLimit but not raise it. If start() fails, the writer's destructor
// clears away whatever it had opened.
Result<std::unique_ptr<StoreWriter>> openPackStore(const std::string& store, int level, std::int64_t packLimit) {
  auto w = std::make_unique<PackWriter>(store, level, std::min(packLimit, kPackLimit));
  if (auto r = w->start(); !r) return failure(r.error());
  return std::unique_ptr<StoreWriter>(std::move(w));
}

}  // namespace tessaron::publish
