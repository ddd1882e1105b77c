/*
 * Reads JSON by giving nlohmann's SAX parser a handler whose callbacks answer false to stop the
 * reading. One handler only counts depth, the other builds a Value tree, and both leave the
 * outcome in two fields of their shared base: whether the top-level value ended, and a message.
 * When sax_parse fails, check() and parse() pick their error from those fields. The helpers at the
 * end word the errors of the decoding templates.
 */
#include "common/json.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace tessaron::json {

namespace {

// Shared by both handlers, so that check() and parse() refuse the same text with the same words.
std::string tooDeep() { return "nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

// What each reader of nlohmann's event stream here shares: the types it
// names, no binary values, and the reader's message without its code.
struct SaxReader {
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  std::string error;
  bool complete = false;  // the top-level value has been read whole

  bool binary(binary_t&) { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    if (auto p = error.find("] "); p != std::string::npos) error.erase(0, p + 2);
    return false;
  }
};

// Checks a text's syntax and depth without building anything.
class DepthCheck : public SaxReader {
 public:
  bool null() { return put(); }
  bool boolean(bool) { return put(); }
  bool number_integer(std::int64_t) { return put(); }
  bool number_unsigned(std::uint64_t) { return put(); }
  bool number_float(double, const std::string&) { return put(); }
  bool string(std::string&) { return put(); }
  bool start_object(std::size_t) { return open(); }
  bool key(std::string&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }

 private:
  std::size_t depth_ = 0;
  // A value that ends with no array or object open is the top-level one. close() lowers depth_
  // before it calls this: in [[1]] the 1 ends at depth 2, the inner array at 1 and the outer at 0,
  // which sets complete.
  bool put() {
    if (depth_ == 0) complete = true;
    return true;
  }
  bool open() {
    if (depth_ >= kMaxDepth) {
      error = tooDeep();
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return put();
  }
};

// Builds a Value tree from nlohmann's event stream, keeping duplicate members.
class TreeBuilder : public SaxReader {
 public:
  Value root;

  bool null() { return put(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(std::int64_t n) {
    Value v;
    v.kind = Value::Kind::Integer;
    v.integer = n;
    return put(std::move(v));
  }
  bool number_unsigned(std::uint64_t n) {
    Value v;
    // nlohmann reports integers without a minus sign as unsigned, so 5 comes here too. Whatever
    // fits in int64 becomes Integer, and Unsigned is left for values above 9223372036854775807.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      v.kind = Value::Kind::Integer;
      v.integer = static_cast<std::int64_t>(n);
    } else {
      v.kind = Value::Kind::Unsigned;
      v.unsignedValue = n;
    }
    return put(std::move(v));
  }
  bool number_float(double, const std::string& literal) {
    Value v;
    v.kind = Value::Kind::Float;
    // The literal is kept instead of the double, so no digit is lost to rounding. Integers too
    // large for 64 bits also arrive here.
    v.text = literal;
    return put(std::move(v));
  }
  bool string(std::string& s) {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool start_object(std::size_t) {
    Value v;
    v.kind = Value::Kind::Object;
    return open(std::move(v));
  }
  bool key(std::string& k) {
    pendingKey_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    Value v;
    v.kind = Value::Kind::Array;
    return open(std::move(v));
  }
  bool end_array() { return close(); }

 private:
  // The arrays and objects still open, outermost first. pendingKey_ grows and shrinks with it: one
  // entry per level, holding the last member name read there and left empty for an array.
  std::vector<Value> stack_;
  std::vector<std::string> pendingKey_;

  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      complete = true;
      return true;
    }
    Value& top = stack_.back();
    // Name and value are added together, so names[i] belongs to items[i]; {"a":1,"a":2} keeps two
    // of each.
    if (top.kind == Value::Kind::Object) top.names.push_back(std::move(pendingKey_.back()));
    top.items.push_back(std::move(v));
    return true;
  }
  bool open(Value v) {
    // A tree is freed (and read back) one level at a time: a deeper one
    // would need a stack the process does not have.
    if (stack_.size() >= kMaxDepth) {
      error = tooDeep();
      return false;
    }
    stack_.push_back(std::move(v));
    pendingKey_.emplace_back();
    return true;
  }
  bool close() {
    // The finished value must leave both stacks before put(), which then finds the parent on top,
    // with the parent's pending name.
    Value v = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_.pop_back();
    return put(std::move(v));
  }
};

}  // namespace

Status check(std::string_view data) {
  DepthCheck c;
  bool ok = nlohmann::json::sax_parse(data.begin(), data.end(), &c, nlohmann::json::input_format_t::json, true);
  if (ok) return {};
  // Trailing text also sets error through parse_error, so complete has to be tested first: in "1
  // 2" the 1 completes the value and the 2 makes the parser fail.
  if (c.complete) return failure(Error::make("more after the value"));
  return failure(Error::make(c.error.empty() ? "unexpected end of JSON input" : c.error));
}

Result<Value> parse(std::string_view data) {
  TreeBuilder b;
  bool ok = nlohmann::json::sax_parse(data.begin(), data.end(), &b, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    if (b.complete) return failure(Error::make("more after the value"));
    return failure(Error::make(b.error.empty() ? "unexpected end of JSON input" : b.error));
  }
  return std::move(b.root);
}

namespace detail {

std::string_view kindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Integer:
    case Value::Kind::Unsigned:
    case Value::Kind::Float:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "value";
}

void Decoder::typeError(const Value& v, std::string_view field, std::string_view want) {
  // A filled error is also what makes failed() true and stops the decoding. A string given for a
  // field "size" reads "json: cannot read string into field size (wants integer)".
  error = "json: cannot read ";
  error += kindName(v.kind);
  if (!field.empty()) {
    error += " into field ";
    error += field;
  }
  error += " (wants ";
  error += want;
  error += ')';
}

bool equalFoldName(std::string_view a, std::string_view b) { return equalFold(a, b); }

}  // namespace detail

}  // namespace tessaron::json
