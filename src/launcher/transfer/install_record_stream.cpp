// The install record read and written a file at a time, so a version of a
// hundred thousand files costs its entries and nothing more: no document
// tree of the whole record is ever built.
#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/json.h"
#include "launcher/transfer/install_record.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace {

using Json = nlohmann::json;

// Gives a complete JSON string, quotes and escapes included. Bytes that aren't valid UTF-8 become
// the replacement character instead of making dump throw.
std::string quoted(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

// The record's members, as the lenient reader reads any record: names
// matched without regard to case, others skipped, the last of two counting.
class RecordReader : public nlohmann::json_sax<Json> {
 public:
  explicit RecordReader(InstallRecord& out) : out_(out) {}
  std::string error;

  // Each value handler parks what it needs in a member and passes the kind to `scalar`, which
  // knows from the stack and the last key where the value belongs. Returning false stops the
  // parse.
  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool b) override {
    bool_ = b;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t n) override {
    int_ = n;
    uint_ = n < 0 ? 0 : static_cast<std::uint64_t>(n);
    negative_ = n < 0;
    return scalar(Kind::Int);
  }
  bool number_unsigned(number_unsigned_t n) override {
    uint_ = n;
    // A number above INT64_MAX is capped for `Size`, which takes int_, rather than wrapping to a
    // negative; `Sequence` takes uint_ and keeps the full value.
    int_ = n > static_cast<number_unsigned_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
    negative_ = false;
    return scalar(Kind::Int);
  }
  // Fractions, exponents and integers too big for 64 bits arrive here, so a size of 1e3 is refused
  // as not a number.
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& s) override {
    str_ = std::move(s);
    return scalar(Kind::Str);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  // Not restored when a nested value ends: the next member brings its own key, and list entries
  // are placed by the stack alone.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override {
    if (stack_.size() >= json::kMaxDepth) return fail("the record nests too deep");
    // A container with no place in the record is pushed as Skip, and so is everything inside it,
    // so each end event has one entry to pop.
    Ctx next = Ctx::Skip;
    switch (top()) {
      case Ctx::Root:
        next = Ctx::Top;
        break;
      case Ctx::Files:
        out_.Files.emplace_back();
        next = Ctx::File;
        break;
      case Ctx::Links:
        out_.Links.emplace_back();
        next = Ctx::Link;
        break;
      case Ctx::Top:
        if (is("files") || is("links")) return fail(key_ + " is not a list");
        break;
      default:
        break;
    }
    stack_.push_back(next);
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= json::kMaxDepth) return fail("the record nests too deep");
    Ctx next = Ctx::Skip;
    if (top() == Ctx::Root) return fail("the record is not an object");
    if (top() == Ctx::Top && is("files")) {
      out_.Files.clear();  // the last of two counts
      next = Ctx::Files;
    } else if (top() == Ctx::Top && is("links")) {
      out_.Links.clear();
      next = Ctx::Links;
    }
    stack_.push_back(next);
    return true;
  }
  bool end_object() override { return pop(); }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) error = e.what();
    return false;
  }

 private:
  // The kind of container being read; inside an entry of `files` the stack holds Top, Files, File.
  enum class Ctx { Root, Top, Files, File, Links, Link, Skip };
  enum class Kind { Null, Bool, Int, Str, Other };
  Ctx top() const { return stack_.empty() ? Ctx::Root : stack_.back(); }
  bool is(const char* name) const { return json::detail::equalFoldName(key_, name); }
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  bool pop() {
    if (stack_.empty()) return fail("the record is unreadable");
    stack_.pop_back();
    return true;
  }
  // Null passes for every kind, and the callers then leave the field as it was.
  bool want(Kind got, Kind wanted, const char* what) { return got == wanted || got == Kind::Null || fail(key_ + " is not " + what); }

  bool scalar(Kind k) {
    switch (top()) {
      case Ctx::Root:
        return fail("the record is not an object");
      case Ctx::Top:
        if (is("version")) return want(k, Kind::Str, "text") && (k != Kind::Str || (out_.Version = str_, true));
        if (is("package_sha256")) return want(k, Kind::Str, "text") && (k != Kind::Str || (out_.Package = str_, true));
        if (is("sequence")) {
          // Tested before `want`, since a negative is an Int too and uint_ holds 0 for it.
          if (k == Kind::Int && negative_) return fail("sequence is not a release number");
          return want(k, Kind::Int, "a number") && (k != Kind::Int || (out_.Sequence = uint_, true));
        }
        if (is("files") || is("links")) return want(k, Kind::Null, "a list");
        return true;
      case Ctx::File: {
        // The entry that start_object appended; the list can't be cleared while one of its entries
        // is open.
        FileRecord& f = out_.Files.back();
        if (is("path")) return want(k, Kind::Str, "text") && (k != Kind::Str || (f.Path = str_, true));
        if (is("sha256")) return want(k, Kind::Str, "text") && (k != Kind::Str || (f.SHA256 = str_, true));
        if (is("size")) return want(k, Kind::Int, "a number") && (k != Kind::Int || (f.Size = int_, true));
        if (is("exec")) return want(k, Kind::Bool, "true or false") && (k != Kind::Bool || (f.Exec = bool_, true));
        return true;
      }
      case Ctx::Link: {
        LinkRecord& l = out_.Links.back();
        if (is("path")) return want(k, Kind::Str, "text") && (k != Kind::Str || (l.Path = str_, true));
        if (is("target")) return want(k, Kind::Str, "text") && (k != Kind::Str || (l.Target = str_, true));
        return true;
      }
      case Ctx::Files:
      case Ctx::Links:
        return fail("an entry of the record is not an object");
      case Ctx::Skip:
        return true;
    }
    return true;
  }

  InstallRecord& out_;
  std::vector<Ctx> stack_;
  std::string key_, str_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  bool negative_ = false, bool_ = false;
};

}  // namespace

Result<InstallRecord> ReadInstall(const std::string& dir) {
  auto text = platform::readFile(platform::joinPath(dir, kInstallRecordName));
  if (!text) return failure(text.error());
  InstallRecord r;
  RecordReader reader(r);
  // The last argument makes text after the closing brace an error. A refusal by the reader leaves
  // its reason in `error`, and the partly filled record is dropped.
  if (!Json::sax_parse(*text, &reader, nlohmann::detail::input_format_t::json, true))
    return failure(Error::make(reader.error.empty() ? "the install record is unreadable" : reader.error));
  text->clear();
  text->shrink_to_fit();
  return r;
}

// The head goes to the buffer with the `files` list left open; `add` appends entries and `finish`
// closes it, so that is the order of calls.
Result<RecordWriter> RecordWriter::open(const std::string& dir, const InstallRecord& head) {
  RecordWriter w;
  w.path_ = platform::joinPath(dir, kInstallRecordName);
  w.tmp_ = platform::tempNameFor(w.path_);
  // A leftover file of that name is emptied, a link there is not followed, and O_BINARY keeps line
  // ends unchanged on Windows.
  w.fd_ = platform::openPath(w.tmp_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_BINARY, 0644);
  if (w.fd_ < 0) return failure(platform::systemError("open", w.tmp_, errno));
  w.buf_ = "{\n \"version\": " + quoted(head.Version) + ",\n \"sequence\": " + std::to_string(head.Sequence) +
           ",\n \"package_sha256\": " + quoted(head.Package) + ",\n \"files\": [";
  return w;
}

// Taking the descriptor and leaving -1 behind keeps the source's destructor from closing it and
// removing the temporary file, which matters when `open` hands its writer to the caller.
RecordWriter::RecordWriter(RecordWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      tmp_(std::move(o.tmp_)),
      buf_(std::move(o.buf_)),
      files_(o.files_),
      error_(std::move(o.error_)) {}

// A descriptor still held means the record was not finished, so the temporary file goes too.
RecordWriter::~RecordWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    (void)platform::removePath(tmp_);
  }
}

// Without `all` it waits until 65536 bytes have gathered, which saves a system call per file.
void RecordWriter::flush(bool all) {
  if (fd_ < 0 || (!all && buf_.size() < (1 << 16))) return;
  std::string_view left = buf_;
  // A write may take just part of the data, so the rest is offered again; an interrupted one is
  // repeated.
  while (!left.empty() && !error_) {
    auto n = ::write(fd_, left.data(), static_cast<unsigned>(left.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = platform::systemError("write", tmp_, errno);
    if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
  }
  // Emptied even after a failure, so the buffer stays bounded while more files are added; error_
  // keeps the first failure for `finish`.
  buf_.clear();
}

void RecordWriter::add(const FileRecord& f) {
  buf_ += files_++ ? ",\n  {\n" : "\n  {\n";
  buf_ += "   \"path\": " + quoted(f.Path) + ",\n   \"size\": " + std::to_string(f.Size) + ",\n   \"sha256\": " + quoted(f.SHA256);
  if (f.Exec) buf_ += ",\n   \"exec\": true";
  buf_ += "\n  }";
  flush(false);
}

Status RecordWriter::finish(const std::vector<LinkRecord>& links) {
  buf_ += files_ ? "\n ]" : "]";
  if (!links.empty()) {
    buf_ += ",\n \"links\": [";
    for (std::size_t i = 0; i < links.size(); ++i)
      buf_ += (i ? ",\n  {\n" : "\n  {\n") + std::string("   \"path\": ") + quoted(links[i].Path) +
              ",\n   \"target\": " + quoted(links[i].Target) + "\n  }";
    buf_ += "\n ]";
  }
  buf_ += "\n}";
  flush(true);
  if (error_) return failure(*error_);
  // Synced before the rename, so that the final name doesn't come to stand for data that a power
  // loss could still take.
  if (::fsync(fd_) != 0) return failure(platform::systemError("sync", tmp_, errno));
  // Given up before the close, so the destructor can't close the same number again.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return failure(platform::systemError("close", tmp_, errno));
  // The destructor no longer acts once fd_ is -1, so a failed rename removes the temporary file
  // here.
  if (auto r = platform::renameFile(tmp_, path_); !r) {
    (void)platform::removePath(tmp_);
    return r;
  }
  return {};
}

Status WriteInstall(const std::string& dir, const InstallRecord& r) {
  auto w = RecordWriter::open(dir, r);
  if (!w) return failure(w.error());
  for (const auto& f : r.Files) w->add(f);
  return w->finish(r.Links);
}

}  // namespace tessaron::launcher
