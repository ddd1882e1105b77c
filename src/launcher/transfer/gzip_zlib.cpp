// gzip streams through zlib, for builds without ISA-L (the Windows program).
// Same behaviour as the ISA-L form: several members, each checked.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "launcher/transfer/gzip.h"

namespace tessaron::launcher {

struct GzipWriter::Impl {
  Sink sink;
  z_stream stream{};
  std::vector<unsigned char> out = std::vector<unsigned char>(1 << 16);
  // Set once deflateInit2 succeeds. Until then write() and finish() fail, and the destructor has
  // nothing to release.
  bool ready = false;
};

GzipWriter::GzipWriter(Sink sink, int level) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  // 16 + 15: a gzip wrapper around the largest window.
  impl_->ready = deflateInit2(&impl_->stream, std::clamp(level, 1, 9), Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter() {
  if (impl_->ready) deflateEnd(&impl_->stream);
}

namespace {
// Z_BUF_ERROR is let pass: zlib answers it when a call can make no progress, which happens when
// the round before used the last input and exactly filled `out`.
Status pump(z_stream& s, std::vector<unsigned char>& out, const GzipWriter::Sink& sink, int flush) {
  for (;;) {
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&s, flush);
    if (rc == Z_STREAM_ERROR) return failure(Error::make("gzip: the compressor failed"));
    std::size_t made = out.size() - s.avail_out;
    if (made > 0) {
      if (auto r = sink(std::string_view(reinterpret_cast<const char*>(out.data()), made)); !r) return r;
    }
    // Finishing needs zlib's own end mark. Otherwise all input must be taken and room left over:
    // 65536 bytes made fill the buffer, so one more round checks for waiting output.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out != 0)) return {};
  }
}
}  // namespace

Status GzipWriter::write(std::string_view data) {
  if (!impl_->ready) return failure(Error::make("gzip: the compressor did not start"));
  auto& s = impl_->stream;
  while (!data.empty()) {
    // avail_in is a uInt, so 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(n);
    if (auto r = pump(s, impl_->out, impl_->sink, Z_NO_FLUSH); !r) return r;
    data.remove_prefix(n);
  }
  return {};
}

// Must be called once, after the last write(): it drains what the compressor still holds and adds
// the CRC and length.
Status GzipWriter::finish() {
  if (!impl_->ready) return failure(Error::make("gzip: the compressor did not start"));
  auto& s = impl_->stream;
  s.next_in = nullptr;
  s.avail_in = 0;
  return pump(s, impl_->out, impl_->sink, Z_FINISH);
}

struct GzipReader::Impl {
  Source source;
  z_stream state{};
  bool ready = false;
  static constexpr std::size_t kIn = 1 << 20;
  std::unique_ptr<unsigned char[]> in = std::make_unique_for_overwrite<unsigned char[]>(kIn);
  bool eof = false;
  bool memberDone = false;
  bool started = false;
  bool ended = false;

  Status refill() {
    // inflate() may stop with input unread, at a member's end or when the caller's buffer is full;
    // those bytes have to be used before the buffer is filled again.
    if (state.avail_in != 0 || eof) return {};
    auto got = source(reinterpret_cast<char*>(in.get()), kIn);
    if (!got) return failure(got.error());
    if (*got == 0) eof = true;
    state.next_in = in.get();
    state.avail_in = static_cast<uInt>(*got);
    return {};
  }
};

GzipReader::GzipReader(Source source) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source);
  // 16 + 15: gzip only (no zlib or raw streams), the largest window.
  impl_->ready = inflateInit2(&impl_->state, 16 + 15) == Z_OK;
}

GzipReader::~GzipReader() {
  if (impl_->ready) inflateEnd(&impl_->state);
}

// Each call gives what one productive inflate() yields, which may be less than n. The loop goes
// round only while there is no output, to fetch input or pass into the next member.
Result<std::size_t> GzipReader::read(char* buf, std::size_t n) {
  Impl& d = *impl_;
  if (!d.ready) return failure(Error::make("gzip: the decompressor did not start"));
  if (d.ended || n == 0) return 0;
  auto& st = d.state;
  for (;;) {
    if (d.memberDone) {
      if (auto r = d.refill(); !r) return failure(r.error());
      if (st.avail_in == 0) {
        d.ended = true;
        return 0;
      }
      // inflateReset leaves next_in and avail_in alone, so the bytes after the finished member are
      // read as the next one's header.
      inflateReset(&st);
      d.memberDone = false;
    }
    if (auto r = d.refill(); !r) return failure(r.error());
    uInt room = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    st.next_out = reinterpret_cast<Bytef*>(buf);
    st.avail_out = room;
    // Compared after the call to see whether any input was taken, which marks the stream as
    // started even when it gave no output yet.
    uInt before = st.avail_in;
    int rc = inflate(&st, Z_NO_FLUSH);
    std::size_t produced = room - st.avail_out;
    if (rc == Z_DATA_ERROR) {
      // zlib reports a bad header, bad data and a failed check with the same code; only the
      // message text tells them apart, so these strings must match the library's wording.
      bool check =
          st.msg != nullptr && (std::strcmp(st.msg, "incorrect data check") == 0 || std::strcmp(st.msg, "incorrect length check") == 0);
      if (check) return failure(Error::make("gzip: invalid checksum"));
      if (!d.started) return failure(ErrNotGzip);
      return failure(Error::make("gzip: invalid compressed data"));
    }
    // Z_BUF_ERROR only says that no progress was possible; the end-of-input test below decides
    // whether that is an error.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return failure(Error::make("gzip: invalid compressed data"));
    if (produced > 0 || st.avail_in != before) d.started = true;
    if (rc == Z_STREAM_END) d.memberDone = true;
    // A member's last bytes may arrive together with Z_STREAM_END. They are returned first, and
    // `memberDone` makes the next call look for another member.
    if (produced > 0) return produced;
    if (d.memberDone) continue;
    // No output, no input and nothing more to come: the stream broke off before its trailer, or
    // never began.
    if (st.avail_in == 0 && d.eof) {
      if (!d.started) return failure(ErrNotGzip);
      return failure(Error::make("unexpected EOF"));
    }
  }
}

}  // namespace tessaron::launcher
