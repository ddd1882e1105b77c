/*
 * Turns a folder or a single program into a sorted list of entries, checks the whole list, then
 * streams it once through tar and gzip into a temporary file while hashing the compressed bytes.
 * With a store, each piece read for the archive is also handed to a StoreWriter. From the opening
 * of the temporary file on, one Status carries the first failure past the remaining steps to a
 * common clean-up. The store's index is finished after the package has its final name, because it
 * needs the package's digest.
 */
#include "tools/publish/pack.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "common/text.h"
#include "launcher/release/crypto.h"
#include "launcher/release/names.h"
#include "launcher/transfer/gzip.h"
#include "launcher/transfer/package_rules.h"
#include "platform/files.h"
#include "platform/installed_file.h"
#include "tools/publish/cache_headers.h"
#include "tools/publish/chunk_store.h"
#include "tools/publish/pack_store.h"
#include "tools/publish/tar_writer.h"

namespace tessaron::publish {

namespace fs = std::filesystem;

namespace {

// One member of the archive. `rel` is its name there and its sort key, `size` stays 0 for folders
// and links, and `target` is filled only for links.
struct Entry {
  std::string rel;
  fs::file_type type;
  unsigned mode;
  std::int64_t size;
  std::string target;
  std::string source;  // where a file's bytes are read from
};

// Uses lstat and an iterator that doesn't follow links, so a link is listed as itself and a linked
// folder's contents aren't pulled in.
Result<std::vector<Entry>> listFolder(const std::string& dir) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) return failure(Error::make(fmt::format("read {}: {}", dir, ec.message())));
  for (; it != end; it.increment(ec)) {
    if (ec) return failure(Error::make(fmt::format("read {}: {}", dir, ec.message())));
    const fs::path& p = it->path();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return failure(platform::systemError("lstat", p.string(), errno));
    Entry e;
    // With `dir` "game", the path "game/bin/run" becomes "bin/run".
    e.rel = p.lexically_relative(dir).generic_string();
    e.source = p.string();
    // Keeps the permission bits alone: 04755 becomes 0755, so a set-user-ID bit doesn't reach the
    // package.
    e.mode = st.st_mode & 0777;
    e.size = 0;
    if (S_ISDIR(st.st_mode)) {
      e.type = fs::file_type::directory;
    } else if (S_ISREG(st.st_mode)) {
      e.type = fs::file_type::regular;
      e.size = st.st_size;
    } else if (S_ISLNK(st.st_mode)) {
      e.type = fs::file_type::symlink;
      e.target = fs::read_symlink(p, ec).generic_string();
      if (ec) return failure(Error::make(fmt::format("readlink {}: {}", p.string(), ec.message())));
    } else {
      return failure(Error::make(fmt::format("{} is neither a file, a folder nor a link, which a package may not hold", quote(e.rel))));
    }
    entries.push_back(std::move(e));
  }
  // A directory is read in no fixed order, so sorting is what makes the archive repeatable. It
  // also puts a folder before its contents, as "bin" sorts before "bin/run".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });
  return entries;
}

// A launcher package: the one program at the package's top, under its own name.
Result<std::vector<Entry>> listProgram(const std::string& program) {
  struct stat st;
  // stat follows links, unlike listFolder: a link to a program is packed as a regular file with
  // the link's name and the target's bytes.
  if (::stat(program.c_str(), &st) != 0) return failure(platform::systemError("stat", program, errno));
  if (!S_ISREG(st.st_mode)) return failure(Error::make(fmt::format("{} is not a file", quote(program))));
  return std::vector<Entry>{
      Entry{fs::path(program).filename().string(), fs::file_type::regular, st.st_mode & 0777, st.st_size, "", program}};
}

}  // namespace

Result<launcher::Package> pack(const PackOptions& given) {
  PackOptions o = given;
  if (!o.program.empty()) {
    if (!o.dir.empty()) return failure(Error::make("a package is a folder or one program, not both"));
    // For "build/launcher" this gives "launcher", the same name listProgram gives the entry, so
    // the search for the executable below finds it.
    if (o.exec.empty()) o.exec = fs::path(o.program).filename().string();
  }
  auto entries = o.program.empty() ? listFolder(o.dir) : listProgram(o.program);
  if (!entries) return failure(entries.error());
  if (auto r = launcher::checkEntryName(o.exec); !r) return failure(Error::make("exec: " + r.error().text()));

  // Refuse up front what the launcher would refuse when it unpacks.
  std::set<std::string> lower;
  bool execFound = false;
  std::int64_t files = 0, unpacked = 0;
  for (const Entry& e : *entries) {
    if (auto r = launcher::checkPackageName(e.rel); !r) return failure(r.error());
    // "Data.bin" and "data.bin" would be one file where names ignore case, so the pair is refused
    // although this disk can hold both.
    if (!lower.insert(foldCase(e.rel)).second) return failure(Error::make(fmt::format("{} appears twice", quote(e.rel))));
    if (e.type == fs::file_type::symlink)
      if (auto r = launcher::checkLink(e.rel, e.target); !r) return failure(r.error());
    if (e.type == fs::file_type::regular) {
      ++files;
      unpacked += e.size;
      // The program must be a regular file with at least one execute bit: mode 0744 counts, 0644
      // doesn't, and neither does a link of that name.
      if (e.rel == o.exec && (e.mode & 0111)) execFound = true;
    }
  }
  if (!execFound) return failure(Error::make(fmt::format("the program {} is not an executable file in the folder", quote(o.exec))));

  // Next to the final file, so that the rename at the end stays within one file system and
  // replaces the old package in one step.
  std::string tmp = o.out + ".tmp";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return failure(platform::systemError("create", tmp, errno));
  launcher::Sha256 hash;
  std::int64_t size = 0;
  // The end of the chain, seeing compressed bytes: `hash` and `size` describe the file as
  // downloaded. The loop is needed because write may take only part of the data or be interrupted.
  auto sink = [&](std::string_view data) -> Status {
    hash.update(data);
    size += static_cast<std::int64_t>(data.size());
    while (!data.empty()) {
      ssize_t n = ::write(out, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failure(platform::systemError("write", tmp, errno));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  };
  launcher::GzipWriter gz(sink, o.level);
  TarWriter tar([&](std::string_view d) { return gz.write(d); });
  // The chunk store sees the very bytes the package gets: each file is read
  // once for both, so a file changing while it is packed can't make the
  // package and the index disagree.
  std::unique_ptr<StoreWriter> store;
  Status st;
  if (!o.store.empty()) {
    // A store that won't open sets `st` instead of returning, so that the descriptor is still
    // closed and the temporary file removed below.
    auto opened = o.packs ? openPackStore(o.store, o.chunkLevel, o.packLimit) : StoreWriter::open(o.store, o.chunkLevel);
    if (opened)
      store = std::move(*opened);
    else
      st = failure(opened.error());
  }
  std::string buf(1 << 20, '\0');
  for (const Entry& e : *entries) {
    if (!st) break;
    if (e.type == fs::file_type::directory) {
      st = tar.dir(e.rel, e.mode);
    } else if (e.type == fs::file_type::symlink) {
      st = tar.symlink(e.rel, e.target);
    } else {
      const std::string& path = e.source;
      auto in = platform::InstalledFile::open(path, e.size);
      if (!in) {
        st = failure(is(in.error(), platform::ErrNotAsInstalled)
                         ? Error::make(fmt::format("{} changed while it was packed ({})", quote(e.rel), in.error().text()))
                         : in.error());
        break;
      }
      // Must come before tar.file, whose callback already feeds the store.
      if (store) store->beginFile(e.rel, (e.mode & 0111) != 0);
      std::int64_t at = 0;
      st = tar.file(e.rel, e.mode, e.size, [&]() -> Result<std::string> {
        // Reads at most 1 MiB a call and never beyond the listed size: a file of 2.5 MiB gives
        // pieces of 1, 1 and 0.5 MiB, then an empty string for the end.
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), e.size - at));
        if (n == 0) return std::string();
        if (!in->readAt(at, buf.data(), n)) return failure(Error::make(fmt::format("{} changed size while it was packed", quote(e.rel))));
        at += static_cast<std::int64_t>(n);
        std::string piece(buf.data(), n);
        if (store)
          if (auto r = store->add(piece); !r) return failure(r.error());
        return piece;
      });
      if (st && store) st = store->endFile();
    }
  }
  // The order matters: the archive's end must pass through gzip before gzip ends its own stream,
  // and the bytes must be on the disk before the rename makes them the package.
  if (st) st = tar.finish();
  if (st) st = gz.finish();
  if (st && ::fsync(out) != 0) st = failure(platform::systemError("sync", tmp, errno));
  ::close(out);
  if (st) st = platform::renameFile(tmp, o.out);
  if (!st) {
    ::unlink(tmp.c_str());
    return failure(st.error());
  }
  launcher::Package p;
  p.URL = o.url.empty() ? fs::path(o.out).filename().string() : o.url;
  p.Size = size;
  p.SHA256 = hash.hex();
  // The sum of the regular files' sizes, while Size above is that of the compressed file.
  p.UnpackedSize = unpacked;
  p.Files = files;
  p.Exec = o.exec;
  if (store) {
    std::vector<launcher::LinkRecord> links;
    std::vector<std::string> dirs;
    for (const Entry& e : *entries) {
      if (e.type == fs::file_type::symlink) links.push_back({e.rel, e.target});
      if (e.type == fs::file_type::directory) dirs.push_back(e.rel);
    }
    // For "game.tar.gz" the parent is empty, and "." stands for it so that the index's relative
    // address can be worked out.
    std::string packageDir = fs::path(o.out).parent_path().string();
    // The package already stands at `out` here, so a failure from now on reports an error but
    // leaves that file in place.
    auto ref = store->finish(p.SHA256, links, dirs, o.indexURL, packageDir.empty() ? "." : packageDir);
    if (!ref) return failure(ref.error());
    (o.packs ? p.Packs : p.Chunks) = launcher::delta::indexRefValue(*ref);
    if (auto r = writeCacheHeaders(o.store, o.paid); !r) return failure(r.error());
  }
  return p;
}

}  // namespace tessaron::publish
