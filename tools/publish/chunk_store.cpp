/*
 * Cuts a package's files into chunks, stores each distinct chunk once and writes the index that
 * lists them. The calling thread goes through beginFile(), add() and endFile() for each file,
 * which cut and hash the bytes and queue new chunks; worker threads check, compress and write
 * them. finish() comes once, at the end: it joins the workers, fills in the stored sizes, syncs
 * the chunks, adds the patches and writes the index last. The first worker error is kept and stops
 * the calls that follow.
 */
#include "tools/publish/chunk_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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

// The stored size of a chunk file that holds exactly the chunk `id` of
// `size` bytes, flushed to the disk; nothing when it is missing, empty or
// damaged (a crash before it reached the disk leaves such files).
std::optional<std::int64_t> goodChunk(const std::string& path, const std::string& id, std::int64_t size) {
  // O_NOFOLLOW refuses a symbolic link in the chunk's place, and O_NONBLOCK keeps a FIFO there
  // from blocking the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  const auto bound = static_cast<std::size_t>(storedBound(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data.size() + static_cast<std::size_t>(n) > bound) {
      // Only a clean end of file keeps the data. A read error, or more bytes than a chunk of this
      // size may take, empties it and so rejects the file.
      if (n != 0) data.clear();
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::optional<std::int64_t> out;
  if (auto bytes = decompressChunk(data, size); !data.empty() && bytes && launcher::hexLower(launcher::sha256(*bytes)) == id)
    if (::fsync(fd) == 0) out = static_cast<std::int64_t>(data.size());
  ::close(fd);
  return out;
}

class Writer final : public StoreWriter {
 public:
  // chunks_ is built from the member, since the parameter has been moved from; store_ must stay
  // declared before it. The threads start in the body, when every member they use exists.
  Writer(std::string store, int level) : store_(std::move(store)), chunks_(platform::joinPath(store_, "chunks")), level_(level) {
    index_.Format = kIndexFormat;
    index_.Store = "../chunks/";
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { work(); });
  }
  ~Writer() override { stop(); }

  void beginFile(const std::string& rel, bool exec) override {
    index_.Files.emplace_back();
    index_.Files.back().Path = rel;
    index_.Files.back().Exec = exec;
    // A fresh cutter for each file keeps its chunk boundaries independent of the files before it.
    cutter_.emplace(index_.Sizes);
    whole_.emplace();
  }

  Status add(std::string_view bytes) override {
    whole_->update(bytes);
    index_.Files.back().Size += static_cast<std::int64_t>(bytes.size());
    return cutter_->feed(bytes, [this](std::int64_t, std::string_view chunk) { return queue(chunk); });
  }

  Status endFile() override {
    // Hands over what the cutter still holds, which may queue the file's last chunk. It has to
    // happen before the next beginFile() replaces the cutter.
    if (auto r = cutter_->finish([this](std::int64_t, std::string_view chunk) { return queue(chunk); }); !r) return r;
    index_.Files.back().SHA256 = whole_->hex();
    return {};
  }

  Result<IndexRef> finish(const std::string& packageSHA256, const std::vector<launcher::LinkRecord>& links,
                          const std::vector<std::string>& dirs, const std::string& url, const std::string& packageDir) override {
    // Once the workers are joined, what they shared is read below without the lock. No file can be
    // added after this.
    stop();
    if (failed_) return failure(*failed_);
    // queue() listed the chunks with a stored size of 0, as it is known only after compression.
    // With no failure each listed ID has an entry, so at() finds it; addPatches() needs these
    // sizes to judge its patches.
    for (auto& f : index_.Files)
      for (auto& c : f.Chunks) c.Stored = stored_.at(c.ID);
    index_.Links = links;
    index_.Dirs = dirs;
    // Every chunk the index names on the disk before the index is.
    for (const auto& d : touched_)
      if (auto r = platform::syncDir(platform::joinPath(chunks_, d)); !r) return failure(r.error());
    if (auto r = platform::syncDir(chunks_); !r) return failure(r.error());

    std::string indexDir = platform::joinPath(store_, "index");
    if (auto r = platform::makeDirs(indexDir, 0755); !r) return failure(r.error());
    std::string indexPath = platform::joinPath(indexDir, packageSHA256 + ".json.zst");
    // Patches at zstd's highest usual level: they are few and small.
    auto patches = addPatches(store_, index_, indexPath, 19);
    if (!patches) return failure(patches.error());
    // Without patches the field stays unset instead of holding an empty list.
    if (!patches->empty()) {
      index_.Patches.emplace();
      index_.Patches->Store = "../patches/";
      index_.Patches->List = std::move(*patches);
    }
    // Compressed: its chunks' digests are most of an update's overhead.
    std::string text = packIndex(encodeIndex(index_));
    if (auto r = platform::writeFileAtomic(indexPath, text); !r) return failure(r.error());
    IndexRef ref;
    // Without a given URL the index is named by its path from the package's directory: from
    // /srv/out to a store in /srv/store that is ../store/index/ and the file name.
    ref.URL = url.empty() ? fs::absolute(indexPath).lexically_relative(fs::absolute(packageDir)).generic_string() : url;
    // Size and digest are those of the compressed file as written, not of the JSON inside.
    ref.Size = static_cast<std::int64_t>(text.size());
    ref.SHA256 = launcher::hexLower(launcher::sha256(text));
    return ref;
  }

 private:
  struct Job {
    std::string id;
    std::string bytes;
  };

  Status queue(std::string_view chunk) {
    std::string id = launcher::hexLower(launcher::sha256(chunk));
    // Listed even when the chunk is a repeat, because the file needs it at this place; only the
    // storing below is skipped.
    index_.Files.back().Chunks.push_back({id, static_cast<std::int64_t>(chunk.size()), 0});
    std::unique_lock lock(mu_);
    if (failed_) return failure(*failed_);
    if (!seen_.insert(id).second) return {};
    touched_.insert(id.substr(0, 2));
    // A few chunks a thread waiting at most: memory stays small whatever the package.
    room_.wait(lock, [&] { return queue_.size() < 4 * threads_.size() || failed_; });
    if (failed_) return failure(*failed_);
    // The job outlives this call, so it takes its own copy of the bytes.
    queue_.push_back({std::move(id), std::string(chunk)});
    more_.notify_one();
    return {};
  }

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        more_.wait(lock, [&] { return !queue_.empty() || closing_; });
        // Closing alone doesn't end a worker: it leaves only when the queue is empty too, so jobs
        // queued before stop() are still done.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      // Runs without the lock so that workers compress side by side. seen_ lets an ID be queued
      // only once, so no two of them write the same chunk file.
      auto stored = store(job);
      std::lock_guard lock(mu_);
      if (stored) {
        stored_[job.id] = *stored;
      } else if (!failed_) {
        failed_ = stored.error();
        room_.notify_all();
      }
    }
  }

  // Writes a chunk unless the store has it intact; answers its stored size.
  Result<std::int64_t> store(const Job& job) {
    std::string path = platform::joinPath(chunks_, chunkPath(job.id));
    const auto size = static_cast<std::int64_t>(job.bytes.size());
    // The size of the file already there is used, whatever level it was compressed at.
    if (auto good = goodChunk(path, job.id, size)) return *good;
    if (auto r = platform::makeDirs(platform::joinPath(chunks_, job.id.substr(0, 2)), 0755); !r) return failure(r.error());
    std::string packed = compressChunk(job.bytes, level_);
    if (packed.empty()) return failure(Error::make(fmt::format("zstd refused level {}", level_)));
    if (auto r = writeChunkFile(path, packed, true); !r) return failure(r.error());
    return static_cast<std::int64_t>(packed.size());
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock, so a worker can't check the condition, miss the change and then sleep
      // through the notification.
      closing_ = true;
    }
    more_.notify_all();
    // finish() and the destructor both come here; on the second call no thread is joinable and the
    // loop does nothing.
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::string store_, chunks_;
  int level_;
  ChunkIndex index_;
  std::optional<Cutter> cutter_;
  std::optional<launcher::Sha256> whole_;
  // Guards the queue, closing_, seen_, stored_, touched_ and failed_ while workers run. index_,
  // cutter_ and whole_ belong to the calling thread alone.
  std::mutex mu_;
  std::condition_variable more_, room_;
  std::deque<Job> queue_;
  bool closing_ = false;
  std::unordered_set<std::string> seen_;
  std::unordered_map<std::string, std::int64_t> stored_;
  std::set<std::string> touched_;
  std::optional<Error> failed_;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<std::unique_ptr<StoreWriter>> StoreWriter::open(const std::string& store, int level) {
  // Made before any worker starts, and also needed by a package without chunks, since finish()
  // syncs this directory in any case.
  if (auto r = platform::makeDirs(platform::joinPath(store, "chunks"), 0755); !r) return failure(r.error());
  return std::unique_ptr<StoreWriter>(std::make_unique<Writer>(store, level));
}

}  // namespace tessaron::publish
