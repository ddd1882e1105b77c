/*
 * Streams a chunk index from a file or from memory through a JSON event parser, so no whole
 * document is built. Bytes flow from a RawRead callback into IndexInput, which decompresses them
 * if need be. The parser pulls its text from there and calls Reader, which fills one entry at a
 * time and hands it to Rules, which checks it and passes it to the caller's visitor. Totals, and
 * limits that may arrive after the entries they apply to, are settled in Rules::finish once the
 * parser ends. A failed Status stops the parse, and readWith picks the error to answer with.
 */
#include "launcher/delta/index_stream.h"

#include <fmt/format.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "launcher/delta/chunk_codec.h"
#include "launcher/release/patterns.h"
#include "launcher/transfer/package_rules.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher::delta {

namespace {

Error bad(std::string text) { return Error::make(std::move(text)); }

// Raw bytes of the stored index, a piece at a time: 0 at the end, -1 on an error.
using RawRead = std::function<long long(char* buf, std::size_t n)>;

// The index's text as a stream: the stored bytes as they are, or the one
// zstd frame they hold, decompressed as it is read and never past the size
// the frame says (which must be there, and within the limit).
class IndexInput : public std::streambuf {
 public:
  IndexInput(RawRead raw, std::int64_t limit) : raw_(std::move(raw)), limit_(limit) {}
  ~IndexInput() override {
    if (ds_) ZSTD_freeDStream(ds_);
  }
  IndexInput(const IndexInput&) = delete;
  IndexInput& operator=(const IndexInput&) = delete;

  // Reads the first bytes and tells which form the index is in.
  Status begin() {
    if (!fill()) return failure(bad("the index can't be read"));
    const auto* b = reinterpret_cast<const unsigned char*>(in_.data());
    // These four bytes open a zstd frame. JSON text can't start with 0x28, an opening parenthesis,
    // so the two forms can't be mixed up.
    framed_ = inEnd_ >= 4 && b[0] == 0x28 && b[1] == 0xb5 && b[2] == 0x2f && b[3] == 0xfd;
    if (!framed_) return {};
    while (inEnd_ < 18 && more_) fill();
    // A zstd frame header takes at most 18 bytes, hence the reads above: short reads are joined
    // until the header is surely whole or the input ends.
    auto size = frameSize(std::string_view(in_.data(), inEnd_));
    // Refusing here, before the decompressor exists, means limit_ bounds declared_, and declared_
    // in turn bounds what inflate hands on.
    if (!size || *size > limit_) return failure(bad("the index's compressed frame doesn't say a size it may have"));
    declared_ = *size;
    ds_ = ZSTD_createDStream();
    if (!ds_ || ZSTD_isError(ZSTD_initDStream(ds_))) return failure(bad("the index can't be decompressed"));
    return {};
  }
  // After the parser ended: the frame was whole and nothing followed it.
  Status end() {
    if (!error_.empty()) return failure(bad(error_));
    if (!framed_) return {};
    if (produced_ != declared_ || !frameDone_) return failure(bad("the index can't be decompressed: its frame is cut short"));
    if (inPos_ < inEnd_ || (more_ && fill())) return failure(bad("the index can't be decompressed: more follows its frame"));
    return {};
  }
  const std::string& error() const { return error_; }

 protected:
  // Called by the stream when out_ has been read through. Zero bytes from either path means the
  // end or an error. The parser can't tell them apart, so error_ keeps the reason and readWith
  // asks for it.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t n = framed_ ? inflate() : passThrough();
    if (n == 0) return traits_type::eof();
    setg(out_.data(), out_.data(), out_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Moves the unread bytes, from inPos_ to inEnd_, to the front and reads once into the space
  // behind them. With a full buffer or an ended source it reads nothing and answers whether bytes
  // are left. After a read, true means new bytes came; at the end or on an error more_ goes false,
  // so raw_ is not called again.
  bool fill() {
    if (inPos_ > 0) {
      std::memmove(in_.data(), in_.data() + inPos_, inEnd_ - inPos_);
      inEnd_ -= inPos_;
      inPos_ = 0;
    }
    if (inEnd_ == in_.size() || !more_) return inEnd_ > 0;
    long long got = raw_(in_.data() + inEnd_, in_.size() - inEnd_);
    if (got < 0) {
      error_ = "the index can't be read";
      more_ = false;
      return false;
    }
    if (got == 0) more_ = false;
    inEnd_ += static_cast<std::size_t>(got);
    return got > 0;
  }
  std::size_t passThrough() {
    if (inPos_ == inEnd_ && !fill()) return 0;
    std::size_t n = inEnd_ - inPos_;
    if (static_cast<std::int64_t>(produced_ + n) > limit_) {
      error_ = "the index is larger than this launcher reads";
      return 0;
    }
    std::memcpy(out_.data(), in_.data() + inPos_, n);
    inPos_ = inEnd_;
    produced_ += static_cast<std::int64_t>(n);
    return n;
  }
  // Runs the decompressor until it yields some bytes, the frame ends or something fails. One call
  // may take input and give nothing, as with a header, so an empty output loops; returning 0 for
  // it would look like the end of the text.
  std::size_t inflate() {
    while (!frameDone_) {
      if (inPos_ == inEnd_ && !fill()) {
        error_ = error_.empty() ? "the index can't be decompressed: its frame is cut short" : error_;
        return 0;
      }
      ZSTD_inBuffer in{in_.data() + inPos_, inEnd_ - inPos_, 0};
      // Leaves room for one byte more than the frame still owes, so an overrun shows: with 100
      // bytes declared and 100 produced, room is 1, and a byte landing there makes produced_ 101,
      // which is refused. Room is never 0, so the decompressor can still finish the frame after
      // its last byte of text.
      std::size_t room = std::min<std::size_t>(out_.size(), static_cast<std::size_t>(declared_ - produced_ + 1));
      ZSTD_outBuffer out{out_.data(), room, 0};
      std::size_t rc = ZSTD_decompressStream(ds_, &out, &in);
      inPos_ += in.pos;
      if (ZSTD_isError(rc)) {
        error_ = fmt::format("the index can't be decompressed (zstd: {})", ZSTD_getErrorName(rc));
        return 0;
      }
      // Zero from zstd means the frame is fully decoded and flushed. Input behind it stays in in_,
      // where end looks for it.
      if (rc == 0) frameDone_ = true;
      produced_ += static_cast<std::int64_t>(out.pos);
      if (produced_ > declared_) {
        error_ = "the index can't be decompressed: it holds more than its frame says";
        return 0;
      }
      if (out.pos > 0) return out.pos;
    }
    return 0;
  }

  RawRead raw_;
  std::int64_t limit_;
  std::vector<char> in_ = std::vector<char>(1 << 17);
  std::size_t inPos_ = 0, inEnd_ = 0;
  bool more_ = true;
  std::vector<char> out_ = std::vector<char>(1 << 17);
  bool framed_ = false, frameDone_ = false;
  std::int64_t declared_ = 0, produced_ = 0;
  ZSTD_DStream* ds_ = nullptr;
  std::string error_;
};

// An index kept here with no package to hold it to: as large as a package may make.
constexpr std::int64_t kKeptIndexLimit = 16LL << 30;

// Names that differ only in letter case get one key, so Data/a.pak and data/A.pak count as the
// same name, as they would on a file system that ignores case.
std::uint64_t nameKey(std::string_view name) { return std::hash<std::string>{}(foldCase(name)); }

// The checks of the whole index, as the entries come.
class Rules {
 public:
  // Without a package, an index kept here only places chunks: every byte
  // read through it is checked, so it is read as it is.
  Rules(const Package* pkg, IndexVisitor& visit) : pkg_(pkg ? *pkg : none_), checked_(pkg != nullptr), visit_(visit) {}

  void sizesKnown(const ChunkSizes& s) {
    sizes_ = s;
    sizesKnown_ = true;
  }

  // Each pack holds a chunk or a patch at least.
  Status packCount(std::size_t n) const {
    // Chunks are allowed for at one per KiB plus one per file, and patch allows four times that,
    // so packs get five shares. For 10 files of 10 MiB in all: 10240 + 10 + 1 = 10251, times 5, is
    // 51255 packs.
    if (checked_ && n > static_cast<std::size_t>(pkg_.UnpackedSize / 1024 + pkg_.Files + 1) * 5)
      return failure(bad("the index lists more packs than its chunks fill"));
    return {};
  }

  // The list of packs; the chunks and patches read before it are held to it now.
  Status packsKnown(const PackSet& packs) {
    // Points into the Reader's head, which must stay where it is for the rest of the parse.
    // Setting it switches place from noting pieces to checking them at once.
    packs_ = &packs;
    if (!checked_) return {};
    if (packs.Store.empty() || packs.Store.size() > 500 || packs.Store.back() != '/')
      return failure(bad("the index names no folder of packs"));
    std::unordered_set<std::string> ids;
    for (const auto& p : packs.List) {
      if (!isSHA256Hex(p.ID) || p.Size < 1 || p.Size > kPackLimit) return failure(bad("the index names an unusable pack"));
      if (!ids.insert(p.ID).second) return failure(bad("the index names a pack twice"));
    }
    if (loose_ > 0) return failure(bad("the index places a chunk outside its packs"));
    // One range from 0 to the furthest end stands for all the pieces noted for that pack: each
    // began at 0 or later, so if the range fits, they fit.
    for (const auto& [pack, end] : endsBefore_)
      if (!inPack(packs, pack, 0, end)) return failure(bad("the index places a chunk outside its packs"));
    endsBefore_.clear();
    return {};
  }

  // A piece of a file's entry (see IndexVisitor): the file's own checks at
  // its first piece, its chunks' as they come, their sum at its last.
  Status file(const IndexedFile& f, bool first, bool last) {
    if (!checked_) return visit_.file(f, first, last);
    if (first) {
      if (++files_ > pkg_.Files)
        return failure(bad(fmt::format("the index lists {} files or more where the release names {}", files_, pkg_.Files)));
      if (auto r = name(f.Path); !r) return r;
      // Written as a subtraction so that a huge Size can't overflow a sum. With 1000 bytes in the
      // package and 700 counted, a file of 400 is over the 300 left.
      if (f.Size < 0 || f.Size > pkg_.UnpackedSize - total_)
        return failure(bad(fmt::format("the index's files hold more than the release names ({} bytes)", pkg_.UnpackedSize)));
      total_ += f.Size;
      if (!isSHA256Hex(f.SHA256)) return failure(bad(fmt::format("the index's digest of {} is unreadable", quote(f.Path))));
      sum_ = 0;
    }
    for (const auto& c : f.Chunks) {
      if (!isSHA256Hex(c.ID) || c.Size < 1 || c.Stored < 1 || (sizesKnown_ && (c.Size > sizes_.Max || c.Stored > storedBound(sizes_.Max))))
        return failure(bad(fmt::format("the index names an unusable chunk of {}", quote(f.Path))));
      if (auto r = place(c.Pack, c.At, c.Stored, f.Path); !r) return r;
      largestChunk_ = std::max(largestChunk_, c.Size);
      largestStored_ = std::max(largestStored_, c.Stored);
      sum_ += c.Size;
      if (sum_ > f.Size) return failure(bad(fmt::format("the chunks of {} don't add up to its size", quote(f.Path))));
    }
    if (last) {
      if (sum_ != f.Size) return failure(bad(fmt::format("the chunks of {} don't add up to its size", quote(f.Path))));
      // The program must match in exact letter case and carry the execute flag; finish refuses an
      // index in which no file did both.
      if (f.Path == pkg_.Exec && f.Exec) program_ = true;
    }
    return visit_.file(f, first, last);
  }

  Status link(const LinkRecord& l) {
    if (!checked_) return visit_.link(l);
    if (auto r = other(); !r) return r;
    if (auto r = name(l.Path); !r) return r;
    if (auto r = checkLink(l.Path, l.Target); !r) return failure(bad("the index's " + r.error().text()));
    links_.push_back(l.Path);
    return visit_.link(l);
  }

  Status dir(const std::string& d) {
    if (!checked_) return visit_.dir(d);
    if (auto r = other(); !r) return r;
    if (auto r = name(d); !r) return r;
    return visit_.dir(d);
  }

  Status patch(const PatchRef& p) {
    if (!checked_) return visit_.patch(p);
    // Counted before the digests are checked, so the number of patches is bounded whatever they
    // hold. The same 10 MiB in 10 files allows 10251 * 4 = 41004 of them.
    if (++patches_ > static_cast<std::size_t>(pkg_.UnpackedSize / 1024 + pkg_.Files + 1) * 4)
      return failure(bad("the index lists more patches than its chunks could use"));
    if (!isSHA256Hex(p.ID) || !isSHA256Hex(p.From) || p.Stored < 1 || (sizesKnown_ && p.Stored > storedBound(sizes_.Max)))
      return failure(bad("the index names an unusable patch"));
    if (auto r = place(p.Pack, p.At, p.Stored, ""); !r) return r;
    largestPatch_ = std::max(largestPatch_, p.Stored);
    return visit_.patch(p);
  }

  // Settles what no single entry can show: members that were never named, totals that came out too
  // small, and limits that arrived after the entries they apply to. It runs once, after the whole
  // text has parsed.
  Status finish(const IndexHead& head, bool patchesNamed) {
    if (!checked_) return {};
    if (head.Format != kIndexFormat)
      return failure(bad(fmt::format("the index is in format {}, which this launcher doesn't read", head.Format)));
    if (!head.Sizes.usable()) return failure(bad("the index's chunk sizes are not ones this launcher cuts"));
    if (!head.Packs && (head.Store.empty() || head.Store.size() > 500 || head.Store.back() != '/'))
      return failure(bad("the index names no chunk folder"));
    // packCount bounds the list by the package as it grows; this holds it to the chunks and
    // patches really placed, with one pack to spare.
    if (head.Packs && head.Packs->List.size() > pieces_ + 1) return failure(bad("the index lists more packs than its chunks fill"));
    if (!head.Packs && !endsBefore_.empty()) return failure(bad("the index places a chunk in a pack but lists no packs"));
    // The chunk sizes may have come last, in which case this is the only check of the chunks and
    // patches against them.
    if (largestChunk_ > head.Sizes.Max || largestStored_ > storedBound(head.Sizes.Max) || largestPatch_ > storedBound(head.Sizes.Max))
      return failure(bad("the index names an unusable chunk"));
    if (patchesNamed && (!head.PatchStore || head.PatchStore->empty() || head.PatchStore->size() > 500 || head.PatchStore->back() != '/'))
      return failure(bad("the index names no folder of patches"));
    // Too many files were refused as they came, so this catches too few; the same goes for total_
    // below.
    if (files_ != pkg_.Files) return failure(bad(fmt::format("the index lists {} files where the release names {}", files_, pkg_.Files)));
    // Waits until the end because what lies below a link may be listed after it. With a link at
    // a/b and a file at a/b/c, parents_ holds the key of a/b and the index is refused, whichever
    // came first.
    for (const auto& l : links_)
      if (parents_.contains(nameKey(l))) return failure(bad(fmt::format("the index puts something below a link ({})", quote(l))));
    if (total_ != pkg_.UnpackedSize)
      return failure(bad(fmt::format("the index's files hold {} bytes where the release names {}", total_, pkg_.UnpackedSize)));
    if (!program_) return failure(bad(fmt::format("the program {} is not an executable file in the index", quote(pkg_.Exec))));
    return {};
  }

 private:
  // A chunk or patch lies inside a pack the list names, or (without a list)
  // names none.
  // Before the list (a writer that sorts its members), where each pack's
  // pieces end is noted and held to it once it comes.
  Status place(std::int64_t pack, std::int64_t at, std::int64_t stored, const std::string& path) {
    ++pieces_;
    if (!packs_) {
      if (pack == -1) {
        ++loose_;
        return {};
      }
      if (pack >= 0 && at >= 0 && at <= kPackLimit) {
        // A new pack starts from 0 and only the furthest end is kept, so memory goes with the
        // packs named, not with their pieces. A piece of 100 bytes at 0 and one of 50 at 300 leave
        // 350.
        auto& end = endsBefore_[pack];
        end = std::max(end, at + stored);
        return {};
      }
    } else if (inPack(*packs_, pack, at, stored)) {
      return {};
    }
    return failure(bad(path.empty() ? std::string("the index places a patch outside its packs")
                                    : fmt::format("the index places a chunk of {} outside its packs", quote(path))));
  }

  Status other() {
    if (++others_ > static_cast<std::size_t>(pkg_.Files) + 1000)
      return failure(bad("the index lists more entries than the release names files"));
    return {};
  }
  Status name(const std::string& n) {
    if (auto r = checkPackageName(n); !r) return failure(bad("the index names " + r.error().text()));
    if (!names_.insert(nameKey(n)).second) return failure(bad(fmt::format("the index names {} twice", quote(n))));
    // Records each folder above the name, nearest first. A folder already known had its own
    // parents recorded then, so the walk can stop: after a/b/c, the entry a/b/d stops at a/b.
    for (std::string_view d = folderOf(n); !d.empty(); d = folderOf(d))
      if (!parents_.insert(nameKey(d)).second) break;
    return {};
  }

  inline static const Package none_{};
  const Package& pkg_;
  bool checked_;
  IndexVisitor& visit_;
  ChunkSizes sizes_;
  bool sizesKnown_ = false;
  std::int64_t files_ = 0, total_ = 0, sum_ = 0, largestChunk_ = 0, largestStored_ = 0, largestPatch_ = 0;
  std::size_t others_ = 0, patches_ = 0, pieces_ = 0, loose_ = 0;
  const PackSet* packs_ = nullptr;
  std::unordered_map<std::int64_t, std::int64_t> endsBefore_;  // pack, the end of its last piece
  bool program_ = false;
  // Names by a digest of their folded text: as many as the entries, each a few bytes.
  std::unordered_set<std::uint64_t> names_, parents_;
  std::vector<std::string> links_;
};

using Json = nlohmann::json;

// The index's members, as a stream of parser events.
class Reader : public nlohmann::json_sax<Json> {
 public:
  Reader(const Scope& scope, Rules& rules) : scope_(scope), rules_(rules) {}

  IndexHead head;
  bool patchesNamed = false;
  std::string error;

  // A value is parked in bool_, int_ or str_, and scalar decides from its place and kind what
  // becomes of it. False from a handler stops the parse.
  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool b) override {
    bool_ = b;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t n) override {
    int_ = n;
    return scalar(Kind::Int);
  }
  bool number_unsigned(number_unsigned_t n) override {
    // The parser reports non-negative integers here and negative ones above. A value over
    // INT64_MAX would not fit int_, so it counts as no number: refused where one is needed, passed
    // over in an unknown member.
    if (n > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Kind::Other);
    int_ = static_cast<std::int64_t>(n);
    return scalar(Kind::Int);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& s) override {
    str_ = std::move(s);
    return scalar(Kind::Str);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) error = std::string("the index is unreadable: ") + e.what();
    return false;
  }

 private:
  // Where in the index the parser stands. stack_ holds one of these per open object or list, and
  // what a value means follows from the top one together with key_. Skip marks a member this
  // launcher doesn't know, and everything nested in it is Skip as well.
  enum class Ctx {
    Root,
    Top,
    Sizes,
    Files,
    File,
    Chunks,
    Chunk,
    Links,
    Link,
    Dirs,
    Patches,
    PatchList,
    Patch,
    Packs,
    PackList,
    Pack,
    Skip
  };
  enum class Kind { Null, Bool, Int, Str, Other };

  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  bool is(const char* name) const { return json::detail::equalFoldName(key_, name); }
  Ctx top() const { return stack_.empty() ? Ctx::Root : stack_.back(); }
  bool typeError(const char* what) {
    return fail(fmt::format("the index is unreadable: {} is not {}", key_.empty() ? "a value" : key_, what));
  }

  bool scalar(Kind k) {
    switch (top()) {
      case Ctx::Root:
        return fail("the index is unreadable: it is not an object");
      case Ctx::Skip:
        return true;
      case Ctx::Top:
        if (is("format")) return k == Kind::Int ? (head.Format = int_, true) : typeError("a number");
        if (is("store")) return k == Kind::Str ? (head.Store = str_, true) : typeError("text");
        if (is("chunk_sizes") || is("files") || is("links") || is("dirs") || is("patches") || is("packs"))
          return k == Kind::Null || typeError("what it should be");
        return true;
      case Ctx::Sizes:
        if (is("min") || is("avg") || is("max")) {
          if (k != Kind::Int) return typeError("a number");
          (is("min") ? head.Sizes.Min : is("avg") ? head.Sizes.Avg : head.Sizes.Max) = int_;
        }
        return true;
      case Ctx::File:
        // Once a window of chunks has gone on, the visitor has been told these values and the
        // checks have used them, so none may change for the pieces that follow.
        if (fileStarted_ && (is("path") || is("size") || is("sha256") || is("exec")))
          return fail("the index is unreadable: a file's entry names what it is after its chunks");
        if (is("path")) return k == Kind::Str ? (file_.Path = str_, true) : typeError("text");
        if (is("size")) return k == Kind::Int ? (file_.Size = int_, fileSized_ = true, true) : typeError("a number");
        if (is("sha256")) return k == Kind::Str ? (file_.SHA256 = str_, true) : typeError("text");
        if (is("exec")) return k == Kind::Bool ? (file_.Exec = bool_, true) : typeError("true or false");
        if (is("chunks")) return k == Kind::Null || typeError("a list");
        return true;
      case Ctx::Chunk:
        if (is("id")) return k == Kind::Str ? (chunk_.ID = str_, true) : typeError("text");
        if (is("size")) return k == Kind::Int ? (chunk_.Size = int_, true) : typeError("a number");
        if (is("stored")) return k == Kind::Int ? (chunk_.Stored = int_, true) : typeError("a number");
        if (is("pack")) return k == Kind::Int ? (chunk_.Pack = int_, true) : typeError("a number");
        if (is("at")) return k == Kind::Int ? (chunk_.At = int_, true) : typeError("a number");
        return true;
      case Ctx::Link:
        if (is("path")) return k == Kind::Str ? (link_.Path = str_, true) : typeError("text");
        if (is("target")) return k == Kind::Str ? (link_.Target = str_, true) : typeError("text");
        return true;
      case Ctx::Dirs:
        if (k != Kind::Str) return fail("the index is unreadable: a folder is not text");
        return ok(rules_.dir(str_));
      case Ctx::Patches:
        if (is("store")) return k == Kind::Str ? (head.PatchStore = str_, true) : typeError("text");
        return true;
      case Ctx::Patch:
        if (is("id")) return k == Kind::Str ? (patch_.ID = str_, true) : typeError("text");
        if (is("from")) return k == Kind::Str ? (patch_.From = str_, true) : typeError("text");
        if (is("stored")) return k == Kind::Int ? (patch_.Stored = int_, true) : typeError("a number");
        if (is("pack")) return k == Kind::Int ? (patch_.Pack = int_, true) : typeError("a number");
        if (is("at")) return k == Kind::Int ? (patch_.At = int_, true) : typeError("a number");
        return true;
      case Ctx::Packs:
        if (is("store")) return k == Kind::Str ? (packs().Store = str_, true) : typeError("text");
        if (is("list")) return k == Kind::Null || typeError("a list");
        return true;
      case Ctx::Pack:
        if (is("id")) return k == Kind::Str ? (pack_.ID = str_, true) : typeError("text");
        if (is("size")) return k == Kind::Int ? (pack_.Size = int_, true) : typeError("a number");
        return true;
      default:
        return fail("the index is unreadable: a value stands where an entry should");
    }
  }

  // Chooses the context for the object or list that opens, checks its shape, and resets the entry
  // about to be filled so nothing carries over from the one before. next stays Skip unless a known
  // member or list sets it.
  bool open(bool object) {
    if (stack_.size() >= json::kMaxDepth) return fail("the index is unreadable: it nests too deep");
    if (scope_.cancelled()) return fail("cancelled");
    Ctx at = top(), next = Ctx::Skip;
    auto want = [&](bool o, Ctx c, const char* what) {
      if (o != object) return typeError(what);
      next = c;
      return true;
    };
    bool fine = true;
    switch (at) {
      case Ctx::Root:
        fine = object ? (next = Ctx::Top, true) : fail("the index is unreadable: it is not an object");
        break;
      case Ctx::Top:
        if (is("chunk_sizes")) {
          fine = want(true, Ctx::Sizes, "an object");
        } else if (is("files")) {
          // seen answers true once it has failed, so a repeated member ends the parse. Otherwise a
          // second list would reach the visitor as more entries of the first.
          fine = !seen("files") && want(false, Ctx::Files, "a list");
        } else if (is("links")) {
          fine = !seen("links") && want(false, Ctx::Links, "a list");
        } else if (is("dirs")) {
          fine = !seen("dirs") && want(false, Ctx::Dirs, "a list");
        } else if (is("patches")) {
          fine = !seen("patches") && want(true, Ctx::Patches, "an object");
          patchesNamed = true;
        } else if (is("packs")) {
          fine = !seen("packs") && want(true, Ctx::Packs, "an object");
          if (fine) packs();
        }
        break;
      case Ctx::Files:
        fine = object ? (file_ = IndexedFile{}, next = Ctx::File, true) : fail("the index is unreadable: a file is not an object");
        break;
      case Ctx::File:
        if (is("chunks")) fine = want(false, Ctx::Chunks, "a list");
        break;
      case Ctx::Chunks:
        fine = object ? (chunk_ = ChunkRef{}, next = Ctx::Chunk, true) : fail("the index is unreadable: a chunk is not an object");
        break;
      case Ctx::Links:
        fine = object ? (link_ = LinkRecord{}, next = Ctx::Link, true) : fail("the index is unreadable: a link is not an object");
        break;
      case Ctx::Patches:
        if (is("list")) fine = want(false, Ctx::PatchList, "a list");
        break;
      case Ctx::PatchList:
        fine = object ? (patch_ = PatchRef{}, next = Ctx::Patch, true) : fail("the index is unreadable: a patch is not an object");
        break;
      case Ctx::Packs:
        if (is("list")) fine = want(false, Ctx::PackList, "a list");
        break;
      case Ctx::PackList:
        fine = object ? (pack_ = PackRef{}, next = Ctx::Pack, true) : fail("the index is unreadable: a pack is not an object");
        break;
      case Ctx::Dirs:
        fine = fail("the index is unreadable: a folder is not text");
        break;
      default:
        break;  // a member this launcher doesn't know, of any shape: skipped
    }
    if (!fine) return false;
    stack_.push_back(next);
    key_.clear();
    return true;
  }

  bool seen(const char* member) {
    std::string m(member);
    if (!seen_.insert(m).second) return fail(fmt::format("the index names its {} twice", m)), true;
    return false;
  }

  bool close() {
    if (stack_.empty()) return fail("the index is unreadable");
    Ctx c = stack_.back();
    stack_.pop_back();
    key_.clear();
    switch (c) {
      case Ctx::Sizes:
        rules_.sizesKnown(head.Sizes);
        return true;
      case Ctx::File:
        return ok(endFile());
      case Ctx::Chunk:
        file_.Chunks.push_back(std::move(chunk_));
        // A long file's chunks go on a window at a time, once what the file
        // is has come (its other members before its chunks, as they are written).
        if (file_.Chunks.size() >= kChunkWindow && !file_.Path.empty() && !file_.SHA256.empty() && fileSized_) return ok(window());
        return true;
      case Ctx::Link:
        return ok(rules_.link(link_));
      case Ctx::Patch:
        return ok(rules_.patch(patch_));
      case Ctx::Pack:
        packs().List.push_back(std::move(pack_));
        return ok(rules_.packCount(packs().List.size()));
      case Ctx::Packs:
        return ok(rules_.packsKnown(packs()));
      default:
        return true;
    }
  }

  bool ok(const Status& s) { return s ? true : fail(s.error().text()); }
  PackSet& packs() {
    if (!head.Packs) head.Packs.emplace();
    return *head.Packs;
  }

  // Hands on the chunks gathered so far and drops them, keeping the path, size and digest for the
  // next piece. A file of 10000 chunks goes as 4096, 4096 and, from endFile, 1808.
  Status window() {
    auto r = rules_.file(file_, !fileStarted_, false);
    fileStarted_ = true;
    file_.Chunks.clear();
    return r;
  }
  // The last piece may be empty: a file of exactly 4096 chunks sends them all from window and then
  // closes with none. A file that never sent a window goes whole, as first and last at once. The
  // flags are reset for the next file.
  Status endFile() {
    auto r = rules_.file(file_, !fileStarted_, true);
    fileStarted_ = false;
    fileSized_ = false;
    return r;
  }

  const Scope& scope_;
  Rules& rules_;
  std::vector<Ctx> stack_;
  std::set<std::string> seen_;
  std::string key_, str_;
  std::int64_t int_ = 0;
  bool bool_ = false;
  IndexedFile file_;
  bool fileStarted_ = false, fileSized_ = false;
  ChunkRef chunk_;
  LinkRecord link_;
  PatchRef patch_;
  PackRef pack_;
};

Result<IndexHead> readWith(const Scope& scope, RawRead raw, const Package* pkg, IndexVisitor& visit) {
  IndexInput input(std::move(raw), pkg ? indexTextLimit(*pkg) : kKeptIndexLimit);
  if (auto r = input.begin(); !r) return failure(r.error());
  std::istream in(&input);
  Rules rules(pkg, visit);
  Reader reader(scope, rules);
  // The last argument makes the parser insist that nothing follows the JSON value, so it reads to
  // the end of input. That drives inflate to the end of the frame, which input.end relies on.
  bool parsed = Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
  // The order decides which reason is given. A cancel or a failed read also breaks the parse, and
  // the parser's own message would then only say that the text ended early.
  if (scope.cancelled()) return failure(scope.err());
  if (!input.error().empty()) return failure(bad(input.error()));
  if (!parsed) return failure(bad(reader.error.empty() ? "the index is unreadable" : reader.error));
  if (auto r = input.end(); !r) return failure(r.error());
  if (auto r = rules.finish(reader.head, reader.patchesNamed); !r) return failure(r.error());
  return reader.head;
}

Result<IndexHead> streamFile(const Scope& scope, const std::string& path, const Package* pkg, IndexVisitor& visit) {
  auto fd = platform::openRegularFile(path, O_RDONLY);
  if (!fd) return failure(bad("the index can't be read: " + fd.error().text()));
  int f = *fd;
  // The result is held rather than returned directly, so that the descriptor is closed on success
  // and failure alike.
  auto head = readWith(
      scope,
      [f](char* buf, std::size_t n) -> long long {
        for (;;) {
          // n is at most the 131072 bytes of in_, so the narrower count loses nothing. A read
          // interrupted by a signal is tried again; other errors go back as a negative number for
          // fill to record.
          auto got = ::read(f, buf, static_cast<unsigned>(n));
          if (got < 0 && errno == EINTR) continue;
          return got;
        }
      },
      pkg, visit);
  ::close(f);
  return head;
}

}  // namespace

// For 10 files of 10 MiB in all: 1048576 + 10 * 1024 + (10240 + 10) * 256 = 3682816 bytes.
// IndexInput takes this as the cap on plain text, or on the size a frame declares.
std::int64_t indexTextLimit(const Package& pkg) {
  // A file's entry and its chunks (at least one for every KiB), written out
  // in full, with room to spare.
  return (1LL << 20) + pkg.Files * 1024 + (pkg.UnpackedSize / 1024 + pkg.Files) * 256;
}

Result<IndexHead> streamIndex(const Scope& scope, const std::string& path, const Package& pkg, IndexVisitor& visit) {
  return streamFile(scope, path, &pkg, visit);
}

// The null package turns off the checks in Rules and raises the limit on the text to 16 GiB.
Result<IndexHead> streamKeptIndex(const Scope& scope, const std::string& path, IndexVisitor& visit) {
  return streamFile(scope, path, nullptr, visit);
}

Result<IndexHead> streamIndexText(std::string_view stored, const Package& pkg, IndexVisitor& visit) {
  std::size_t at = 0;
  return readWith(
      Scope(),
      [&](char* buf, std::size_t n) -> long long {
        // k is 0 once the text is used up, which is how fill learns of the end. at never passes
        // stored.size(), so the subtraction can't wrap.
        std::size_t k = std::min(n, stored.size() - at);
        std::memcpy(buf, stored.data() + at, k);
        at += k;
        return static_cast<long long>(k);
      },
      &pkg, visit);
}

}  // namespace tessaron::launcher::delta
