/*
 * Reads a tar archive front to back from a source that can only be read onward. next() skips what
 * is left of the current entry, gathers any extended headers and returns the entry they describe;
 * readData then hands out that entry's bytes. remaining_ and padding_ hold the distance to the
 * next header, so entry data has to be taken through readData. A stream that stops in the middle
 * of an entry is reported by the following next().
 */
#include "launcher/transfer/tar_reader.h"

#include <fmt/format.h>

#include <cstring>
#include <map>

namespace tessaron::launcher {

namespace {

const Error errHeader = Error::make("archive/tar: invalid tar header");
constexpr std::int64_t kMaxExtendedHeader = 1 << 20;  // a pax or long-name header's data

// A value that fills the whole width has no NUL after it, so the width ends the search too.
std::string field(const char* block, std::size_t at, std::size_t width) {
  std::size_t n = 0;
  while (n < width && block[at + n] != '\0') ++n;
  return std::string(block + at, n);
}

// An octal number (spaces and NULs around it), or GNU's base-256 form.
std::optional<std::int64_t> number(const char* block, std::size_t at, std::size_t width) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(block + at);
  if (p[0] & 0x80) {
    // Base-256, two's complement; the first byte's top bit marks the form.
    unsigned char inv = (p[0] & 0x40) ? 0xff : 0x00;
    // Negative numbers are gathered with their bits flipped and flipped back at the end: twelve
    // 0xff bytes give x = 0, and ~0 is -1. The test of the top byte before each shift refuses
    // values that need more than 64 bits.
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < width; ++i) {
      unsigned char c = p[i] ^ inv;
      if (i == 0) c &= 0x7f;
      if ((x >> 56) > 0) return std::nullopt;
      x = (x << 8) | c;
    }
    if ((x >> 63) > 0) return std::nullopt;
    return inv ? static_cast<std::int64_t>(~x) : static_cast<std::int64_t>(x);
  }
  std::size_t i = 0;
  while (i < width && (p[i] == ' ' || p[i] == '\0')) ++i;
  std::uint64_t v = 0;
  bool digits = false;
  for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Another three bits would push the top ones out.
    if (v > (~0ULL >> 3)) return std::nullopt;
    v = (v << 3) | (p[i] - '0');
    digits = true;
  }
  for (; i < width; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  // Only spaces and NULs: a blank field counts as 0.
  if (!digits) return 0;
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

bool checksumOK(const char* block) {
  auto want = number(block, 148, 8);
  if (!want) return false;
  std::int64_t unsignedSum = 0, signedSum = 0;
  for (int i = 0; i < 512; ++i) {
    // The checksum is made with its own eight bytes taken as spaces, so they must count as spaces
    // here.
    unsigned char c = (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    unsignedSum += c;
    // Some old tar programs summed signed bytes, so either sum is accepted; a byte 0xC3 adds 195
    // to one and -61 to the other.
    signedSum += static_cast<signed char>(c);
  }
  return *want == unsignedSum || *want == signedSum;
}

bool allZero(const char* block) {
  for (int i = 0; i < 512; ++i)
    if (block[i] != 0) return false;
  return true;
}

// pax records: "%d key=value\n", the length counting the whole record.
Result<std::map<std::string, std::string>> parsePax(std::string_view data) {
  std::map<std::string, std::string> out;
  while (!data.empty()) {
    auto sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0) return failure(errHeader);
    std::int64_t len = 0;
    for (std::size_t i = 0; i < sp; ++i) {
      // The cap on len, tested before each multiplication, keeps a long run of digits from
      // overflowing.
      if (data[i] < '0' || data[i] > '9' || len > (1 << 24)) return failure(errHeader);
      len = len * 10 + (data[i] - '0');
    }
    // For "12 path=a/b\n", sp is 2 and len 12, which leaves the 9 bytes "path=a/b\n". A len that
    // ended at or before the space would make the subtraction below zero or wrap around.
    if (len <= static_cast<std::int64_t>(sp) + 1 || len > static_cast<std::int64_t>(data.size())) return failure(errHeader);
    std::string_view rec = data.substr(sp + 1, static_cast<std::size_t>(len) - sp - 1);
    if (rec.empty() || rec.back() != '\n') return failure(errHeader);
    rec.remove_suffix(1);
    auto eq = rec.find('=');
    if (eq == std::string_view::npos || eq == 0) return failure(errHeader);
    // A key given twice keeps its last value.
    out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
    data.remove_prefix(static_cast<std::size_t>(len));
  }
  return out;
}

}  // namespace

Result<std::size_t> TarReader::fill(char* buf, std::size_t n) {
  std::size_t got = 0;
  // The source may give fewer bytes than asked, so only 0 means its end. A short count is no error
  // here; the callers judge it.
  while (got < n) {
    auto r = source_(buf + got, n - got);
    if (!r) return failure(r.error());
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

Result<bool> TarReader::readBlock(char* block) {
  auto got = fill(block, 512);
  if (!got) return failure(got.error());
  // Ending exactly between blocks is not an error; ending inside one is.
  if (*got == 0) return false;
  if (*got < 512) return failure(Error::make("unexpected EOF"));
  return true;
}

Status TarReader::skipRest() {
  char buf[65536];
  while (remaining_ > 0) {
    auto r = readData(buf, sizeof buf);
    if (!r) return failure(r.error());
    if (*r == 0) break;
  }
  // readData has answered 0 for a stream that broke off, just as for a finished entry; here the
  // difference becomes an error.
  if (cutShort_) return failure(Error::make("unexpected EOF"));
  while (padding_ > 0) {
    auto got = fill(buf, static_cast<std::size_t>(padding_));
    if (!got) return failure(got.error());
    if (*got < static_cast<std::size_t>(padding_)) return failure(Error::make("unexpected EOF"));
    padding_ = 0;
  }
  return {};
}

Result<std::size_t> TarReader::readData(char* buf, std::size_t n) {
  if (remaining_ <= 0) return 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(n)));
  auto r = source_(buf, want);
  if (!r) return failure(r.error());
  if (*r == 0) {
    cutShort_ = true;
    remaining_ = 0;
    padding_ = 0;
    return 0;
  }
  remaining_ -= static_cast<std::int64_t>(*r);
  return *r;
}

// Leaves remaining_ and padding_ as they are, so a call in the middle of an entry would make
// next() look for the header in the wrong place.
Result<std::size_t> TarReader::readRaw(char* buf, std::size_t n) { return source_(buf, n); }

Result<std::optional<TarEntry>> TarReader::next() {
  if (ended_) return std::optional<TarEntry>();
  if (auto r = skipRest(); !r) return failure(r.error());
  std::map<std::string, std::string> pax;
  std::optional<std::string> longName, longLink;
  char block[512];
  for (;;) {
    auto got = readBlock(block);
    if (!got) return failure(got.error());
    if (!*got) {  // the stream ended without the end blocks
      ended_ = true;
      return std::optional<TarEntry>();
    }
    if (allZero(block)) {
      // The end mark is two zero blocks; one followed by the end of the stream is accepted as
      // well.
      auto second = readBlock(block);
      if (!second) return failure(second.error());
      if (*second && !allZero(block)) return failure(errHeader);
      ended_ = true;
      return std::optional<TarEntry>();
    }
    if (!checksumOK(block)) return failure(errHeader);
    auto size = number(block, 124, 12);
    auto mode = number(block, 100, 8);
    if (!size || !mode) return failure(errHeader);
    char type = block[156];
    // The prefix is joined only for this exact magic and version, since GNU's format uses those
    // bytes for other things. The literal is split because "\000" would be a single NUL.
    bool ustar = std::memcmp(block + 257,
                             "ustar\0"
                             "00",
                             8) == 0;

    // These describe the entry after them, so their data is held until an ordinary header comes.
    // The size limit is checked before the memory is taken.
    if (type == 'x' || type == 'L' || type == 'K') {
      if (*size < 0 || *size > kMaxExtendedHeader) return failure(errHeader);
      std::string data(static_cast<std::size_t>(*size), '\0');
      auto n = fill(data.data(), data.size());
      if (!n) return failure(n.error());
      if (*n < data.size()) return failure(Error::make("unexpected EOF"));
      // Data is filled up to whole blocks: 700 bytes leave 188 in the last one and need 324 more,
      // while 512 need none.
      std::int64_t pad = (512 - *size % 512) % 512;
      char skip[512];
      auto p = fill(skip, static_cast<std::size_t>(pad));
      if (!p) return failure(p.error());
      if (*p < static_cast<std::size_t>(pad)) return failure(Error::make("unexpected EOF"));
      if (type == 'x') {
        auto records = parsePax(data);
        if (!records) return failure(records.error());
        for (auto& [k, v] : *records) {
          if (k.starts_with("GNU.sparse.")) return failure(Error::make("archive/tar: sparse files are not read"));
          pax[k] = v;
        }
      } else {
        auto end = data.find('\0');
        (type == 'L' ? longName : longLink) = data.substr(0, end);
      }
      continue;
    }

    TarEntry e;
    e.name = field(block, 0, 100);
    if (ustar) {
      std::string prefix = field(block, 345, 155);
      if (!prefix.empty()) e.name = prefix + "/" + e.name;
    }
    e.linkname = field(block, 157, 100);
    // Old archives mark a regular file with NUL; callers see '0' for both.
    e.type = type == '\0' ? '0' : type;
    e.size = *size;
    e.mode = static_cast<std::uint32_t>(*mode);
    // Later sources win: the header's own fields, then GNU long names, then pax records.
    if (longName) e.name = *longName;
    if (longLink) e.linkname = *longLink;
    if (auto it = pax.find("path"); it != pax.end()) e.name = it->second;
    if (auto it = pax.find("linkpath"); it != pax.end()) e.linkname = it->second;
    // Has to come before remaining_ is set, or the next header would be sought at the wrong
    // distance.
    if (auto it = pax.find("size"); it != pax.end()) {
      std::int64_t v = 0;
      if (it->second.empty()) return failure(errHeader);
      for (char c : it->second) {
        if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) return failure(errHeader);
        v = v * 10 + (c - '0');
      }
      e.size = v;
    }
    // Data follows for every type but links and folders (and a negative size has none).
    bool hasData = e.type != '1' && e.type != '2' && e.type != '5' && e.size > 0;
    remaining_ = hasData ? e.size : 0;
    padding_ = hasData ? (512 - e.size % 512) % 512 : 0;
    cutShort_ = false;
    return std::optional<TarEntry>(std::move(e));
  }
}

}  // namespace tessaron::launcher
