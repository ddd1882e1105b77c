#include "webview/raw_json.h"

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace tessaron::webview {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && space(t[i])) ++i;
  return i;
}

// The end of the value that starts at `i`, in a text already known to be JSON.
std::size_t skipValue(std::string_view t, std::size_t i) {
  if (t[i] == '"') {
    for (++i; t[i] != '"'; ++i)
      if (t[i] == '\\') ++i;
    return i + 1;
  }
  if (t[i] == '[' || t[i] == '{') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        i = skipValue(t, i) - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return i + 1;
      }
    }
    return i;
  }
  while (i < t.size() && !space(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

Error notJSON(const char* what) { return Error::make(std::string("json: ") + what); }

// Checks the whole text and answers where its one value begins.
Result<std::size_t> valueStart(std::string_view text, char open, const char* kind) {
  if (auto r = json::check(text); !r) return failure(Error::make("json: " + r.error().text()));
  std::size_t i = skipSpace(text, 0);
  if (text[i] != open) return failure(notJSON((std::string("cannot read a ") + kind + " from this value").c_str()));
  return i;
}

// Walks the items (or members) of the container at `i`, calling `each` with
// the start and end of each one.
template <class F>
void walk(std::string_view t, std::size_t i, F each) {
  i = skipSpace(t, i + 1);
  while (t[i] != ']' && t[i] != '}') {
    std::size_t end = skipValue(t, i);
    each(i, end);
    i = skipSpace(t, end);
    if (t[i] == ',') i = skipSpace(t, i + 1);
  }
}

}  // namespace

Result<std::vector<std::string>> rawItems(std::string_view text) {
  auto start = valueStart(text, '[', "list");
  if (!start) return failure(start.error());
  std::vector<std::string> out;
  walk(text, *start, [&](std::size_t b, std::size_t e) { out.emplace_back(text.substr(b, e - b)); });
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> rawMembers(std::string_view text) {
  auto start = valueStart(text, '{', "record");
  if (!start) return failure(start.error());
  std::vector<std::pair<std::string, std::string>> out;
  // Members come as name, colon, value: the walk sees the name, and the
  // value is found after the colon.
  std::size_t i = skipSpace(text, *start + 1);
  while (text[i] != '}') {
    std::size_t nameEnd = skipValue(text, i);
    std::string name = nlohmann::json::parse(text.substr(i, nameEnd - i)).get<std::string>();
    std::size_t v = skipSpace(text, skipSpace(text, nameEnd) + 1);
    std::size_t vEnd = skipValue(text, v);
    out.emplace_back(std::move(name), std::string(text.substr(v, vEnd - v)));
    i = skipSpace(text, vEnd);
    if (text[i] == ',') i = skipSpace(text, i + 1);
  }
  return out;
}

}  // namespace tessaron::webview
