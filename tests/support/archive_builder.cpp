/*
 * Collects one growing tar stream in stream_ and turns it into text a test can serve or unpack.
 * The adding calls append a header and data and return the builder, so they can be chained in the
 * order the entries should appear. The same object counts files and declared bytes, which
 * package() later reports beside the size and hash of the gzipped stream.
 */
#include "support/archive_builder.h"

#include "launcher/transfer/download.h"
#include "launcher/transfer/gzip.h"

namespace tessaron::testing {

using publish::TarFields;

ArchiveBuilder& ArchiveBuilder::file(const std::string& name, const std::string& content, unsigned mode) {
  ++files_;
  bytes_ += static_cast<std::int64_t>(content.size());
  return raw({name, '0', static_cast<std::int64_t>(content.size()), mode, "", 0}, content);
}

ArchiveBuilder& ArchiveBuilder::dir(const std::string& name) { return raw({name, '5', 0, 0755, "", 0}); }

ArchiveBuilder& ArchiveBuilder::link(const std::string& name, const std::string& target) { return raw({name, '2', 0, 0777, target, 0}); }

// Entries added here directly are not counted, so package() does not mention them.
ArchiveBuilder& ArchiveBuilder::raw(const TarFields& f, const std::string& data) {
  stream_ += publish::tarHeader(f) + data + publish::tarPadding(static_cast<std::int64_t>(data.size()));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::pax(const std::vector<std::pair<std::string, std::string>>& records, char type) {
  std::string data = publish::paxRecords(records);
  return raw({"PaxHeader", type, static_cast<std::int64_t>(data.size()), 0644, "", 0}, data);
}

ArchiveBuilder& ArchiveBuilder::gnuLongName(const std::string& name) {
  // The closing NUL is part of the data and of its size: a name of 120 characters declares 121
  // bytes.
  std::string data = name + std::string(1, '\0');
  return raw({"././@LongLink", 'L', static_cast<std::int64_t>(data.size()), 0644, "", 0}, data);
}

ArchiveBuilder& ArchiveBuilder::cutShort(const std::string& name, std::int64_t declared, const std::string& content) {
  ++files_;
  bytes_ += declared;
  // No padding follows the content. With 1000 declared and "abc" given, the stream stops 3 bytes
  // after the header while the counted size grows by 1000.
  stream_ += publish::tarHeader({name, '0', declared, 0644, "", 0}) + content;
  open_ = true;
  return *this;
}

// The end blocks go on a copy, so entries can still be added after this call.
std::string ArchiveBuilder::tar() const { return open_ ? stream_ : stream_ + publish::tarEnd(); }

std::string gzipBytes(const std::string& data) {
  std::string out;
  launcher::GzipWriter gz([&](std::string_view d) -> Status {
    out.append(d);
    return {};
  });
  (void)gz.write(data);
  (void)gz.finish();
  return out;
}

std::string ArchiveBuilder::gzip(const std::string& trailing) const { return gzipBytes(tar() + trailing); }

launcher::Package ArchiveBuilder::package(const std::string& exec) const {
  launcher::Package p;
  p.URL = "pkg.tar.gz";
  p.Files = files_;
  p.UnpackedSize = bytes_;
  p.Exec = exec;
  std::string gz = gzip();
  // Size and hash are those of gzip() without trailing bytes; an archive made with some does not
  // match this description.
  p.Size = static_cast<std::int64_t>(gz.size());
  p.SHA256 = launcher::sha256Hex(gz);
  return p;
}

}  // namespace tessaron::testing
