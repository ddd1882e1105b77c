/*
 * Compresses to gzip and back with ISA-L, in fixed buffers, so memory use does not grow with the
 * stream. Writing pushes: each piece of input is run through the compressor and its output handed
 * to the sink, and finish() must come last to write the trailer. Reading pulls: input is fetched
 * from the source only when the inflater has used up what it had, and flags kept between calls
 * tell a finished member, a cut-off stream and input that was never gzip apart.
 */
#include "launcher/transfer/gzip.h"

#include <isa-l/igzip_lib.h>

#include <cstring>
#include <vector>

namespace tessaron::launcher {

struct GzipWriter::Impl {
  Sink sink;
  isal_zstream stream{};
  std::vector<unsigned char> level;
  std::vector<unsigned char> out = std::vector<unsigned char>(1 << 20);
};

GzipWriter::GzipWriter(Sink sink, int level) : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  isal_deflate_init(&impl_->stream);
  impl_->stream.gzip_flag = IGZIP_GZIP;
  impl_->stream.level = static_cast<uint32_t>(level);
  // ISA-L works in memory its caller provides, sized by level; every level other than 0, 1 and 2
  // gets the size for level 3. The stream keeps a bare pointer to it, so the vector must not be
  // resized afterwards.
  std::size_t levelSize = level == 0   ? ISAL_DEF_LVL0_DEFAULT
                          : level == 1 ? ISAL_DEF_LVL1_DEFAULT
                          : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                       : ISAL_DEF_LVL3_DEFAULT;
  impl_->level.resize(levelSize);
  impl_->stream.level_buf = impl_->level.data();
  impl_->stream.level_buf_size = static_cast<uint32_t>(levelSize);
}

GzipWriter::~GzipWriter() = default;

namespace {
// Runs the compressor until it has taken all input, emptying `out` into the sink each round. A
// sink failure ends it at once.
Status pump(isal_zstream& s, std::vector<unsigned char>& out, const GzipWriter::Sink& sink, bool last) {
  for (;;) {
    s.next_out = out.data();
    s.avail_out = static_cast<uint32_t>(out.size());
    int rc = isal_deflate(&s);
    if (rc != COMP_OK) return failure(Error::make("gzip: compression failed"));
    std::size_t produced = out.size() - s.avail_out;
    if (produced > 0)
      if (auto r = sink(std::string_view(reinterpret_cast<char*>(out.data()), produced)); !r) return r;
    // A completely filled buffer may mean that more output is waiting, so another round is made.
    // The last call must also see the stream reach its end state, or the trailer could be missing.
    if (s.avail_in == 0 && (!last || s.internal_state.state == ZSTATE_END) && s.avail_out != 0) return {};
  }
}
}  // namespace

Status GzipWriter::write(std::string_view data) {
  auto& s = impl_->stream;
  while (!data.empty()) {
    // The stream counts its input in 32 bits, so larger data goes in pieces of at most 1 GiB.
    std::size_t chunk = std::min<std::size_t>(data.size(), 1u << 30);
    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uint32_t>(chunk);
    s.end_of_stream = 0;
    s.flush = NO_FLUSH;
    if (auto r = pump(s, impl_->out, impl_->sink, false); !r) return r;
    data.remove_prefix(chunk);
  }
  return {};
}

Status GzipWriter::finish() {
  auto& s = impl_->stream;
  s.next_in = nullptr;
  s.avail_in = 0;
  s.end_of_stream = 1;
  s.flush = NO_FLUSH;
  return pump(s, impl_->out, impl_->sink, true);
}

struct GzipReader::Impl {
  Source source;
  inflate_state state{};
  static constexpr std::size_t kIn = 1 << 20;
  std::unique_ptr<unsigned char[]> in = std::make_unique_for_overwrite<unsigned char[]>(kIn);  // filled before it is read
  bool eof = false;                                                                            // the source is exhausted
  bool memberDone = false;                                                                     // the current member ended
  bool started = false;                                                                        // some output or a header was read
  bool ended = false;

  // Reads more compressed input when the inflater has used up what it had.
  Status refill() {
    // Unused input must not be overwritten, and once the source has answered 0 it is not asked
    // again.
    if (state.avail_in != 0 || eof) return {};
    auto got = source(reinterpret_cast<char*>(in.get()), kIn);
    if (!got) return failure(got.error());
    if (*got == 0) eof = true;
    state.next_in = in.get();
    state.avail_in = static_cast<uint32_t>(*got);
    return {};
  }
};

GzipReader::GzipReader(Source source) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source);
  isal_inflate_init(&impl_->state);
  impl_->state.crc_flag = ISAL_GZIP;
}

GzipReader::~GzipReader() = default;

Result<std::size_t> GzipReader::read(char* buf, std::size_t n) {
  Impl& d = *impl_;
  if (d.ended || n == 0) return 0;
  auto& st = d.state;
  for (;;) {
    if (d.memberDone) {
      // Another member may follow; anything else after a member is not gzip.
      if (auto r = d.refill(); !r) return failure(r.error());
      if (st.avail_in == 0) {
        d.ended = true;
        return 0;
      }
      // Input left in the buffer already belongs to the next member, so its position is carried
      // across the reset. The gzip mode is set again as well.
      uint8_t* next = st.next_in;
      uint32_t avail = st.avail_in;
      isal_inflate_reset(&st);
      st.crc_flag = ISAL_GZIP;
      st.next_in = next;
      st.avail_in = avail;
      d.memberDone = false;
    }
    if (auto r = d.refill(); !r) return failure(r.error());
    st.next_out = reinterpret_cast<uint8_t*>(buf);
    st.avail_out = static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 30));
    int rc = isal_inflate(&st);
    std::size_t produced = std::min<std::size_t>(n, 1u << 30) - st.avail_out;
    if (rc == ISAL_INCORRECT_CHECKSUM) return failure(Error::make("gzip: invalid checksum"));
    if (rc != ISAL_DECOMP_OK && rc != ISAL_END_INPUT) {
      // Bad data before anything was read means the input is not gzip; later it means damage.
      if (!d.started) return failure(ErrNotGzip);
      return failure(Error::make("gzip: invalid compressed data"));
    }
    // Leaving the new-header state counts as a start even without output, as with a member that
    // holds no data.
    if (produced > 0 || st.block_state != ISAL_BLOCK_NEW_HDR) d.started = true;
    if (st.block_state == ISAL_BLOCK_FINISH) d.memberDone = true;
    // Bytes go out before the member's end is acted on, which the next call does. Returning 0 here
    // instead would look like the end of the stream.
    if (produced > 0) return produced;
    if (d.memberDone) continue;
    // The input ran out inside a member: a cut-off stream, or no gzip at all if nothing had
    // started.
    if (st.avail_in == 0 && d.eof) {
      if (!d.started) return failure(ErrNotGzip);
      return failure(Error::make("unexpected EOF"));
    }
  }
}

}  // namespace tessaron::launcher
