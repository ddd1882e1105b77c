// JSON reading with the system's two sets of rules.
//
// Lenient: member names match fields without regard to letter case, names that
// match no field are skipped, the last of two equal names counts, and nothing
// but white space may follow the value. Strict adds: a name that matches no
// field is refused, and anything after the value is "more after the value".
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tessaron::json {

// A parsed document that keeps every member in document order, duplicates included.
struct Value {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedValue = 0;
  std::string text;                // a string's value, or a float's literal
  std::vector<Value> items;        // an array's elements, or an object's member values
  std::vector<std::string> names;  // an object's member names, one for each of items
};

// How deep arrays and objects may nest in anything read from outside; deeper
// input is refused as unreadable.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON value with nothing but white space after it. The error's
// text is the reader's message; trailing content gives "more after the value".
Result<Value> parse(std::string_view data);

// Checks that the text is one JSON value, nested at most kMaxDepth deep,
// without building it.
Status check(std::string_view data);

enum class Mode { Lenient, Strict };

namespace detail {

struct Decoder {
  Mode mode;
  std::string error;
  bool failed() const { return !error.empty(); }
  void typeError(const Value& v, std::string_view field, std::string_view want);
};

std::string_view kindName(Value::Kind k);
bool equalFoldName(std::string_view a, std::string_view b);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept HasFields = requires(T& t) {
  t.fields([](std::string_view, auto&) {});
};

template <class T>
void decodeInto(Decoder& d, const Value& v, T& out, std::string_view field);

template <class T>
void decodeStruct(Decoder& d, const Value& v, T& out, std::string_view field) {
  if (v.kind != Value::Kind::Object) return d.typeError(v, field, "object");
  for (std::size_t i = 0; i < v.names.size(); ++i) {
    const std::string& name = v.names[i];
    const Value& member = v.items[i];
    bool matched = false;
    out.fields([&](std::string_view fieldName, auto& target) {
      if (matched || d.failed() || !equalFoldName(name, fieldName)) return;
      matched = true;
      decodeInto(d, member, target, fieldName);
    });
    if (d.failed()) return;
    if (!matched && d.mode == Mode::Strict) {
      d.error = "json: unknown field \"" + name + "\"";
      return;
    }
  }
}

template <class T>
void decodeInto(Decoder& d, const Value& v, T& out, std::string_view field) {
  if (d.failed()) return;
  if (v.kind == Value::Kind::Null) {
    if constexpr (IsOptional<T>::value) out.reset();
    return;
  }
  if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    decodeInto(d, v, inner, field);
    if (!d.failed()) out = std::move(inner);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind != Value::Kind::String) return d.typeError(v, field, "string");
    out = v.text;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != Value::Kind::Bool) return d.typeError(v, field, "bool");
    out = v.boolean;
  } else if constexpr (std::is_integral_v<T>) {
    if (v.kind == Value::Kind::Integer) {
      if constexpr (std::is_unsigned_v<T>) {
        if (v.integer < 0) return d.typeError(v, field, "unsigned integer");
        if (static_cast<std::uint64_t>(v.integer) > std::numeric_limits<T>::max()) return d.typeError(v, field, "unsigned integer");
      } else {
        if (v.integer < std::numeric_limits<T>::min() || v.integer > std::numeric_limits<T>::max()) return d.typeError(v, field, "integer");
      }
      out = static_cast<T>(v.integer);
    } else if (v.kind == Value::Kind::Unsigned) {
      if (v.unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return d.typeError(v, field, "integer");
      out = static_cast<T>(v.unsignedValue);
    } else {
      return d.typeError(v, field, "integer");
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.kind != Value::Kind::Array) return d.typeError(v, field, "array");
    out.clear();
    for (const Value& item : v.items) {
      typename T::value_type element{};
      decodeInto(d, item, element, field);
      if (d.failed()) return;
      out.push_back(std::move(element));
    }
  } else if constexpr (IsMap<T>::value) {
    if (v.kind != Value::Kind::Object) return d.typeError(v, field, "object");
    for (std::size_t i = 0; i < v.names.size(); ++i) {
      typename T::mapped_type element{};
      decodeInto(d, v.items[i], element, v.names[i]);
      if (d.failed()) return;
      out[v.names[i]] = std::move(element);
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else {
    static_assert(HasFields<T>, "a JSON target needs fields()");
    decodeStruct(d, v, out, field);
  }
}

}  // namespace detail

// Reads `data` into `out` (a type with fields(f) that calls f(name, member) for each field).
template <class T>
Status read(std::string_view data, T& out, Mode mode = Mode::Lenient) {
  auto v = parse(data);
  if (!v) return failure(v.error());
  detail::Decoder d{mode, {}};
  detail::decodeInto(d, *v, out, "");
  if (d.failed()) return failure(Error::make(d.error));
  return {};
}

// The strict reading of signed payloads.
template <class T>
Status StrictJSON(std::string_view data, T& out) {
  return read(data, out, Mode::Strict);
}

}  // namespace tessaron::json
