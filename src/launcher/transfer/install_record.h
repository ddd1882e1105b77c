// The install record written inside each version folder, and the check of a
// folder against it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/scope.h"

namespace tessaron::launcher {

inline constexpr const char* kInstallRecordName = ".morvale-install.json";

struct FileRecord {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;
  bool Exec = false;
  template <class F>
  void fields(F&& f) {
    f("path", Path);
    f("size", Size);
    f("sha256", SHA256);
    f("exec", Exec);
  }
  bool operator==(const FileRecord&) const = default;
};

struct LinkRecord {
  std::string Path;
  std::string Target;
  template <class F>
  void fields(F&& f) {
    f("path", Path);
    f("target", Target);
  }
  bool operator==(const LinkRecord&) const = default;
};

struct InstallRecord {
  std::string Version;
  std::uint64_t Sequence = 0;
  std::string Package;  // the package's SHA-256
  std::vector<FileRecord> Files;
  std::vector<LinkRecord> Links;
  template <class F>
  void fields(F&& f) {
    f("version", Version);
    f("sequence", Sequence);
    f("package_sha256", Package);
    f("files", Files);
    f("links", Links);
  }
  bool operator==(const InstallRecord&) const = default;
};

std::string encodeInstallRecord(const InstallRecord& r);
// Written and read a file at a time: no document of the whole record is
// ever held, whatever the number of files.
Status WriteInstall(const std::string& dir, const InstallRecord& r);
Result<InstallRecord> ReadInstall(const std::string& dir);

// Writes a version's install record as its files are made: flushed to the
// disk and moved into place whole by `finish`; none is left if it isn't.
class RecordWriter {
 public:
  // `head`: the record's version, release and package (its files are added).
  static Result<RecordWriter> open(const std::string& dir, const InstallRecord& head);
  RecordWriter(RecordWriter&& o) noexcept;
  RecordWriter& operator=(RecordWriter&&) = delete;
  RecordWriter(const RecordWriter&) = delete;
  ~RecordWriter();
  void add(const FileRecord& f);
  Status finish(const std::vector<LinkRecord>& links);

 private:
  RecordWriter() = default;
  void flush(bool all);
  int fd_ = -1;
  std::string path_, tmp_, buf_;
  std::size_t files_ = 0;
  std::optional<Error> error_;
};

// The problems of a folder against its record, in record order (files, then
// links); empty when intact. Hashes on two threads, largest files first. A
// cancel of `scope` ends it soon, with what it found meaningless: the caller
// checks the scope.
std::vector<std::string> VerifyInstall(const std::string& dir, const Scope& scope = Scope());

// The same for a version kept to go back to, which holds only what the
// current version (its record `current`) doesn't: a file or link it lacks
// is no problem when the current version's record has it exactly so, or when
// it is one of `rebuildable` (kept as what differs from the current one's).
std::vector<std::string> VerifyKept(const std::string& dir, const InstallRecord& current, const Scope& scope = Scope(),
                                    const std::set<std::string>& rebuildable = {});

}  // namespace tessaron::launcher
