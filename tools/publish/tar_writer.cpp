/*
 * Builds ustar archives piece by piece: TarWriter sends each entry to the sink as a header, then a
 * file's data and zero padding up to a 512-byte block, with a pax header ahead when a name or link
 * target is too long. It leaves times and owner ids at zero, so the output depends only on the
 * entries. finish() has to come last.
 */
#include "tools/publish/tar_writer.h"

#include <fmt/format.h>

#include <cstring>

namespace tessaron::publish {

namespace {
void put(std::string& h, std::size_t at, std::size_t width, std::string_view v) {
  std::memcpy(h.data() + at, v.data(), std::min(width, v.size()));
}
void octal(std::string& h, std::size_t at, std::size_t width, std::uint64_t v) {
  // `width` includes the closing NUL, which the zeroed header already holds: width 8 and mode 0644
  // give "0000644".
  std::string s = fmt::format("{:0{}o}", v, width - 1);
  if (s.size() > width - 1) s = s.substr(s.size() - (width - 1));
  put(h, at, width, s);
}
}  // namespace

std::string tarHeader(const TarFields& f) {
  std::string h(512, '\0');
  put(h, 0, 100, f.name);
  octal(h, 100, 8, f.mode);
  octal(h, 108, 8, 0);
  octal(h, 116, 8, 0);
  octal(h, 124, 12, static_cast<std::uint64_t>(f.size));
  octal(h, 136, 12, static_cast<std::uint64_t>(f.mtime));
  h[156] = f.type;
  put(h, 157, 100, f.linkname);
  put(h, 257, 6, std::string_view("ustar\0", 6));
  put(h, 263, 2, "00");
  // The checksum counts its own eight bytes as spaces, so they're set before the sum. The largest
  // possible sum, 512 * 255 = 130560, is 377000 in octal and fits the six digits.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::string chk = fmt::format("{:06o}", sum);
  put(h, 148, 6, chk);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

std::string paxRecords(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out;
  for (const auto& [k, v] : records) {
    std::size_t body = 1 + k.size() + 1 + v.size() + 1;  // " key=value\n"
    // The length counts its own digits, so it's raised until it agrees with itself. For "path" and
    // a 120-byte name, body is 127: the first try, 128, has three digits, giving 130, which holds.
    std::size_t len = body + 1;
    while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
    out += std::to_string(len) + " " + k + "=" + v + "\n";
  }
  return out;
}

std::string tarPadding(std::int64_t size) { return std::string(static_cast<std::size_t>((512 - size % 512) % 512), '\0'); }

std::string tarEnd() { return std::string(1024, '\0'); }

Status TarWriter::header(TarFields f) {
  std::vector<std::pair<std::string, std::string>> pax;
  if (f.name.size() > 100) pax.emplace_back("path", f.name);
  if (f.linkname.size() > 100) pax.emplace_back("linkpath", f.linkname);
  if (!pax.empty()) {
    std::string data = paxRecords(pax);
    TarFields x;
    // 11 + 80 bytes stay under the 100-byte field, so this header never needs a pax header itself.
    x.name = "PaxHeaders/" + f.name.substr(0, 80);
    x.type = 'x';
    x.size = static_cast<std::int64_t>(data.size());
    if (auto r = sink_(tarHeader(x) + data + tarPadding(x.size)); !r) return r;
  }
  return sink_(tarHeader(f));
}

Status TarWriter::dir(const std::string& name, unsigned mode) { return header({name + "/", '5', 0, mode, "", 0}); }

Status TarWriter::symlink(const std::string& name, const std::string& target) { return header({name, '2', 0, 0777, target, 0}); }

// The size is already in the header when reading starts, so a file that grows or shrinks ends in
// an error; the sink never gets more than `size` bytes of its data.
Status TarWriter::file(const std::string& name, unsigned mode, std::int64_t size, const std::function<Result<std::string>()>& read) {
  if (auto r = header({name, '0', size, mode, "", 0}); !r) return r;
  std::int64_t written = 0;
  for (;;) {
    auto piece = read();
    if (!piece) return failure(piece.error());
    if (piece->empty()) break;
    written += static_cast<std::int64_t>(piece->size());
    if (written > size) return failure(Error::make(fmt::format("{} grew while it was packed", name)));
    if (auto r = sink_(*piece); !r) return r;
  }
  if (written != size) return failure(Error::make(fmt::format("{} changed size while it was packed", name)));
  return sink_(tarPadding(size));
}

Status TarWriter::finish() { return sink_(tarEnd()); }

}  // namespace tessaron::publish
