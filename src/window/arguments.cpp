/*
 * Pairs each raw JSON string with the wanted type at its position; one mismatch drops the whole
 * list, so no caller sees part of it.
 */
#include "window/arguments.h"

#include "common/json.h"

namespace tessaron::window {

std::optional<std::vector<Arg>> readArgs(const std::vector<std::string>& raw, std::span<const Want> want) {
  if (raw.size() != want.size()) return std::nullopt;
  std::vector<Arg> args;
  args.reserve(want.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto v = json::parse(raw[i]);
    if (!v) return std::nullopt;
    // Nothing is converted: the JSON string "true" fails where Bool is wanted.
    if (want[i] == Want::Text && v->kind == json::Value::Kind::String)
      args.emplace_back(std::move(v->text));
    else if (want[i] == Want::Bool && v->kind == json::Value::Kind::Bool)
      args.emplace_back(v->boolean);
    else
      return std::nullopt;
  }
  return args;
}

}  // namespace tessaron::window
