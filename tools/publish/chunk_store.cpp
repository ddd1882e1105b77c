/*
 * Cuts a package's files into chunks, stores each chunk compressed under the SHA-256 of its plain
 * bytes, and writes an index that tells how to put the files together again. Worker threads take
 * files from a shared counter, and each fills only the index entry of the file it took. The first
 * error is kept under a mutex and stops the other threads before their next file. The index is
 * written only after all threads have ended without an error, so a failed run can leave chunks
 * behind but writes no index.
 */
#include "tools/publish/chunk_store.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "launcher/delta/chunk_codec.h"
#include "launcher/delta/chunk_files.h"
#include "launcher/delta/chunker.h"
#include "launcher/release/crypto.h"
#include "platform/files.h"

namespace tessaron::publish {

namespace fs = std::filesystem;
using namespace launcher::delta;

namespace {

// Writes a chunk unless the store has it; answers its stored size.
Result<std::int64_t> storeChunk(const std::string& chunks, const std::string& id, std::string_view bytes, int level) {
  std::string path = platform::joinPath(chunks, chunkPath(id));
  std::error_code ec;
  // The size answered is the compressed one on disk. A chunk stored earlier at another level stays
  // as it is, and the index records its real size.
  if (auto size = fs::file_size(path, ec); !ec) return static_cast<std::int64_t>(size);
  if (auto r = platform::makeDirs(platform::joinPath(chunks, id.substr(0, 2)), 0755); !r) return failure(r.error());
  std::string packed = compressChunk(bytes, level);
  if (packed.empty()) return failure(Error::make(fmt::format("zstd refused level {}", level)));
  if (auto r = writeChunkFile(path, packed); !r) return failure(r.error());
  return static_cast<std::int64_t>(packed.size());
}

}  // namespace

Result<IndexRef> addToStore(const std::string& store, const std::string& packageSHA256, const std::vector<StoreFile>& files,
                            const std::vector<launcher::LinkRecord>& links, const std::vector<std::string>& dirs, const std::string& url,
                            const std::string& packageDir, int level) {
  ChunkIndex x;
  x.Format = kIndexFormat;
  // Relative to the index's own folder: from STORE/index/ it leads to STORE/chunks/.
  x.Store = "../chunks/";
  x.Links = links;
  x.Dirs = dirs;
  std::string chunks = platform::joinPath(store, "chunks");
  if (auto r = platform::makeDirs(chunks, 0755); !r) return failure(r.error());
  // Sized before the threads start, so the entries never move under them and keep the order of
  // `files`, whichever thread ends first.
  x.Files.resize(files.size());

  // Files on as many threads as there are cores: compressing is the cost.
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::optional<Error> failed;
  auto work = [&] {
    for (;;) {
      // Gives each number to one thread only. With three files, whoever draws 3 or more is done.
      std::size_t i = next++;
      if (i >= files.size()) return;
      {
        std::lock_guard g(mu);
        if (failed) return;
      }
      const StoreFile& f = files[i];
      IndexedFile& out = x.Files[i];
      out.Path = f.rel;
      out.Exec = f.exec;
      launcher::Sha256 whole;
      auto st = cutFile(f.source, x.Sizes, [&](std::int64_t, std::string_view bytes) -> Status {
        whole.update(bytes);
        std::string id = launcher::hexLower(launcher::sha256(bytes));
        auto stored = storeChunk(chunks, id, bytes, level);
        if (!stored) return failure(stored.error());
        out.Chunks.push_back({id, static_cast<std::int64_t>(bytes.size()), *stored});
        out.Size += static_cast<std::int64_t>(bytes.size());
        return {};
      });
      out.SHA256 = whole.hex();
      if (!st) {
        std::lock_guard g(mu);
        if (!failed) failed = st.error();
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may answer 0 when it can't tell; one thread must still run.
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  if (failed) return failure(*failed);

  // Compressed: its chunks' digests are most of an update's overhead.
  std::string text = packIndex(encodeIndex(x));
  std::string indexDir = platform::joinPath(store, "index");
  if (auto r = platform::makeDirs(indexDir, 0755); !r) return failure(r.error());
  std::string indexPath = platform::joinPath(indexDir, packageSHA256 + ".json.zst");
  if (auto r = platform::writeFileAtomic(indexPath, text); !r) return failure(r.error());
  IndexRef ref;
  // Both paths are made absolute first, because no relative path can be worked out between an
  // absolute and a relative one. A store in /srv/s and a package in /srv/p give ../s/index/ and
  // the file's name.
  ref.URL = url.empty() ? fs::absolute(indexPath).lexically_relative(fs::absolute(packageDir)).generic_string() : url;
  // Size and digest are those of the compressed text, the bytes that were written.
  ref.Size = static_cast<std::int64_t>(text.size());
  ref.SHA256 = launcher::hexLower(launcher::sha256(text));
  return ref;
}

}  // namespace tessaron::publish
