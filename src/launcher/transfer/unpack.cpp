/*
 * Turns a gzip tar into files, folders and symbolic links below a destination, and refuses the
 * package at the first entry or total that breaks a rule. One thread inflates into a short queue
 * of blocks; the calling thread pulls them through the tar reader, checks each entry's name and
 * type, writes and hashes file data, and builds the install record. The two threads meet in the
 * pipe's queue, which a mutex guards. Upper limits are checked as entries arrive and exact totals
 * after the last one, so a record is returned only when the package matches its numbers.
 */
#include "launcher/transfer/unpack.h"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.h"
#include "launcher/errors/errors.h"
#include "launcher/release/crypto.h"
#include "launcher/release/names.h"
#include "launcher/transfer/gzip.h"
#include "launcher/transfer/package_rules.h"
#include "launcher/transfer/tar_reader.h"
#include "launcher/transfer/unpack_folders.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace {

template <class... Args>
Error unsafe(fmt::format_string<Args...> f, Args&&... args) {
  return withDetail(ErrUnsafePackage, fmt::format(f, std::forward<Args>(args)...));
}

// Inflates on a thread of its own, handing blocks of the decompressed stream
// to the reader, so that inflating overlaps writing and hashing.
class InflatePipe {
 public:
  explicit InflatePipe(int fd) : fd_(fd) {
    // Started in the body rather than the initialiser list: worker_ is declared before the mutex
    // and the queue, which produce() uses at once.
    worker_ = std::thread([this] { produce(); });
  }
  ~InflatePipe() {
    {
      // Set under the lock, so the worker cannot miss it between testing its condition and going
      // to sleep. The join then waits for a block already being inflated, as stop_ is looked at
      // only between blocks.
      std::lock_guard g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  // Copies up to n bytes of the stream; 0 at its end.
  Result<std::size_t> read(char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (pos_ == cur_.size()) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !ready_.empty() || done_; });
        // Queued blocks go out before the error, so the reader gets everything inflated ahead of a
        // failure. done_ and error_ stay set, and a further read gives the same answer.
        if (ready_.empty()) {
          if (error_) return failure(*error_);
          return got;
        }
        // The used-up block goes back to the worker, which saves a new allocation. With three
        // queued and one here, at most four exist at once.
        if (!cur_.empty()) spare_.push_back(std::move(cur_));
        cur_ = std::move(ready_.front());
        ready_.pop_front();
        pos_ = 0;
        lk.unlock();
        // The worker may be asleep waiting for room in the queue.
        cv_.notify_all();
      }
      std::size_t take = std::min(n - got, cur_.size() - pos_);
      std::memcpy(buf + got, cur_.data() + pos_, take);
      pos_ += take;
      got += take;
      if (got > 0 && pos_ == cur_.size()) break;  // hand back what we have rather than wait
    }
    return got;
  }

 private:
  // The largest block, 4 MiB, which the doubling from 64 KiB reaches at the seventh block (65536
  // << 6).
  static constexpr std::size_t kBlock = 4 << 20;
  static constexpr std::size_t kQueued = 3;

  // The worker's whole life: fill a block without the lock, then queue it under the lock, until
  // the stream ends, inflating fails or stop_ is set.
  void produce() {
    GzipReader gz([this](char* b, std::size_t n) -> Result<std::size_t> {
      for (;;) {
        ssize_t r = ::read(fd_, b, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return failure(platform::systemError("read", "the package", errno));
        return static_cast<std::size_t>(r);
      }
    });
    for (;;) {
      std::string block;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return ready_.size() < kQueued || stop_; });
        if (stop_) return;
        if (!spare_.empty()) {
          block = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      // Small first blocks, so a small package costs little; then large ones.
      block.resize(std::min(kBlock, std::size_t{65536} << std::min<std::size_t>(produced_++, 6)));
      std::size_t filled = 0;
      std::optional<Error> err;
      bool end = false;
      // Filled up before it is handed over, since each hand-over costs a lock and a wake-up; only
      // the last block can be shorter.
      while (filled < block.size()) {
        auto r = gz.read(block.data() + filled, block.size() - filled);
        if (!r) {
          err = r.error();
          break;
        }
        if (*r == 0) {
          end = true;
          break;
        }
        filled += *r;
      }
      block.resize(filled);
      {
        std::lock_guard g(mu_);
        if (filled > 0) ready_.push_back(std::move(block));
        if (err || end) {
          // Set in the same locked step that queues the last block, so the reader never sees the
          // end without the data before it.
          error_ = err;
          done_ = true;
        }
      }
      cv_.notify_all();
      if (err || end) return;
    }
  }

  int fd_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> ready_;
  std::vector<std::string> spare_;
  std::string cur_;
  std::size_t pos_ = 0;
  std::size_t produced_ = 0;
  bool done_ = false, stop_ = false;
  std::optional<Error> error_;
};

}  // namespace

namespace {
// Closes its descriptor on each way out of a scope; -1 means it owns none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<InstallRecord> unpack(const std::string& archive, const std::string& dest, const Package& pkg) {
  Fd in;
  in.fd = platform::openPath(archive, O_RDONLY | O_CLOEXEC | O_BINARY);
  if (in.fd < 0) return failure(platform::systemError("open", archive, errno));
  ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto opened = UnpackFolders::open(dest);
  if (!opened) return failure(opened.error());
  UnpackFolders& folders = **opened;

  // Declared after in, so it is destroyed first: the worker has been joined before the descriptor
  // it reads is closed, on early returns too.
  InflatePipe pipe(in.fd);
  TarReader tar([&](char* b, std::size_t n) { return pipe.read(b, n); });
  auto readFailure = [](const Error& e) {
    if (e.same(ErrNotGzip)) return unsafe("not a gzip file");
    return unsafe("unreadable archive: {}", e.text());
  };

  InstallRecord record;
  // Case-folded names of the entries so far. Parent folders made on the way to a file are not put
  // in, so an entry bin/ may still follow bin/tool.
  std::set<std::string> seen;
  std::int64_t entries = 0, written = 0;
  // Folders and links count as entries too, hence the room above the file count: 10 files allow
  // 1,020 entries.
  const std::int64_t maxEntries = 2 * pkg.Files + 1000;
  bool programFound = false;
  // Not zero-filled: only what the archive fills is ever read.
  constexpr std::size_t kBuf = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kBuf);

  for (;;) {
    auto next = tar.next();
    if (!next) return failure(readFailure(next.error()));
    if (!*next) break;
    const TarEntry& e = **next;
    std::string name = e.name;
    // One trailing slash goes, so data/ and data count as the same name in the duplicate check.
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (auto r = checkEntryName(name); !r) return failure(unsafe("{}: {}", quote(e.name), r.error().text()));
    if (windowsFiles)
      if (auto r = checkWindowsName(name); !r) return failure(unsafe("{}: {}", quote(e.name), r.error().text()));
    if (name == kInstallRecordName) return failure(unsafe("{} is the launcher's own file", quote(name)));
    // Names differing only in case would land on one file where the file system ignores case, so
    // Data/a after data/A is refused on every system.
    if (!seen.insert(foldCase(name)).second) return failure(unsafe("{} appears twice", quote(name)));
    if (++entries > maxEntries) return failure(unsafe("more entries than the release names files"));

    // Stays null for the three types handled below; anything else gets a word for the refusal
    // message.
    const char* kind = nullptr;
    switch (e.type) {
      case '0':
        break;
      case '2':
        break;
      case '5':
        break;
      case '1':
        kind = "hard link";
        break;
      case '3':
      case '4':
        kind = "device";
        break;
      case '6':
        kind = "pipe";
        break;
      case 'g':
        kind = "global header";
        break;
      default:
        kind = "special entry";
    }
    if (kind)
      return failure(unsafe("{} is a {} (type {}), which a package may not hold", quote(name), kind, quote(std::string(1, e.type))));

    if (e.type == '5') {
      // The folder may already exist from an earlier entry's path, which is no error. The mode in
      // the header is not used.
      if (auto r = folders.ensure(name); !r) return failure(r.error());
      continue;
    }
    if (e.type == '2') {
      // Checked before the link is made, so a refused link never reaches the disk.
      if (auto r = checkLink(name, e.linkname); !r) return failure(withDetail(ErrUnsafePackage, r.error().text()));
      if (auto r = folders.link(name, e.linkname); !r) return failure(r.error());
      record.Links.push_back({name, e.linkname});
      continue;
    }

    // A regular file.
    if (e.size < 0 || written + e.size > pkg.UnpackedSize)
      return failure(unsafe("more data than the release names ({} bytes)", pkg.UnpackedSize));
    // Checked before the file is made: with 3 files named by the release, a fourth is refused
    // without being created.
    if (static_cast<std::int64_t>(record.Files.size()) >= pkg.Files)
      return failure(unsafe("more files than the release names ({})", pkg.Files));
    // One execute bit of the three is enough: 0744 gives true, 0644 false. The rest of the mode is
    // dropped.
    bool exec = (e.mode & 0111) != 0;
    Fd out;
    auto made = folders.createFile(name, exec);
    if (!made) return failure(made.error());
    out.fd = *made;
    Sha256 hash;
    std::int64_t got = 0;
    for (;;) {
      auto n = tar.readData(buf.get(), kBuf);
      if (!n) return failure(unsafe("{}: {}", quote(name), n.error().text()));
      if (*n == 0) break;
      std::string_view chunk(buf.get(), *n);
      hash.update(chunk);
      // write may take only part of the chunk, so what is left goes round again.
      while (!chunk.empty()) {
        ssize_t w = ::write(out.fd, chunk.data(), chunk.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failure(unpackFailure(name, errno));
        chunk.remove_prefix(static_cast<std::size_t>(w));
      }
      got += static_cast<std::int64_t>(*n);
    }
    // Closed by hand because close can report a write error that came late. out.fd is reset on
    // both paths, or the destructor would close the number again, which may by then belong to
    // another file.
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return failure(unpackFailure(name, errno));
    }
    out.fd = -1;
    if (tar.cutShort() || got < e.size) return failure(unsafe("{} is cut short", quote(name)));
    record.Files.push_back({name, got, hash.hex(), exec});
    written += got;
    // The path must match exactly and carry an execute bit; a folder or link of that name does not
    // count.
    if (name == pkg.Exec && exec) programFound = true;
  }

  // At most 65,535 bytes may follow the archive's end; reading them also makes
  // the gzip reader check the last member's checksum.
  std::int64_t trailing = 0;
  while (trailing < 65536) {
    auto n = tar.readRaw(buf.get(), static_cast<std::size_t>(std::min<std::int64_t>(65536 - trailing, static_cast<std::int64_t>(kBuf))));
    if (!n) return failure(readFailure(n.error()));
    if (*n == 0) break;
    trailing += static_cast<std::int64_t>(*n);
  }
  if (trailing >= 65536) return failure(unsafe("data after the archive's end"));
  // The loop only kept the totals from going over; here too few files or bytes are refused as
  // well. Links and folders are in neither total.
  if (static_cast<std::int64_t>(record.Files.size()) != pkg.Files)
    return failure(unsafe("{} files where the release names {}", record.Files.size(), pkg.Files));
  if (written != pkg.UnpackedSize) return failure(unsafe("{} bytes where the release names {}", written, pkg.UnpackedSize));
  if (!programFound) return failure(unsafe("the program {} is not an executable file in the package", quote(pkg.Exec)));
  return record;
}

}  // namespace tessaron::launcher
