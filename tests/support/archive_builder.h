// Builds tar streams byte by byte, so tests can make archives that careful
// tools refuse to make: traversal, devices, links out, bad sizes, cut-short
// files, broken checksums.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher/release/manifest.h"
#include "tools/publish/tar_writer.h"

namespace tessaron::testing {

class ArchiveBuilder {
 public:
  ArchiveBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644);
  ArchiveBuilder& dir(const std::string& name);
  ArchiveBuilder& link(const std::string& name, const std::string& target);
  // Any header, with `data` after it (padded to a block).
  ArchiveBuilder& raw(const publish::TarFields& f, const std::string& data = "");
  ArchiveBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records, char type = 'x');
  ArchiveBuilder& gnuLongName(const std::string& name);
  // A file header that promises `declared` bytes, followed by only `content` and nothing else.
  ArchiveBuilder& cutShort(const std::string& name, std::int64_t declared, const std::string& content);

  // The tar stream, with its end blocks unless the archive was cut short.
  std::string tar() const;
  // The stream gzipped (one member), with `trailing` bytes added inside the
  // compressed stream after the tar.
  std::string gzip(const std::string& trailing = "") const;

  // A package description that matches the regular files added with file().
  launcher::Package package(const std::string& exec) const;

 private:
  std::string stream_;
  bool open_ = false;
  std::int64_t files_ = 0, bytes_ = 0;
};

std::string gzipBytes(const std::string& data);

}  // namespace tessaron::testing
