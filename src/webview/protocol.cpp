/*
 * Turns a message posted by the page into a bridgeCall, runs a function on its arguments and
 * builds the scripts that carry answers and bindings back. The arguments stay raw JSON text in
 * parseBridgeCall and are split into items only in answerCall, whose status and result fit
 * bridgeReply. Every script builder quotes its text through jsonEscape, and nothing is kept
 * between calls.
 */
#include "webview/protocol.h"

#include "common/text.h"
#include "webview/raw_json.h"

namespace tessaron::webview {

std::string jsonEscape(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control characters
  // below.
  for (unsigned char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

Result<bridgeCall> parseBridgeCall(std::string_view message) {
  auto members = rawMembers(message);
  if (!members) return failure(members.error());
  bridgeCall call;
  // Names match without regard to case and the last of two equal names counts,
  // as everywhere our JSON is read leniently.
  for (const auto& [name, raw] : *members) {
    std::string* target = nullptr;
    if (equalFold(name, "id")) target = &call.id;
    if (equalFold(name, "method")) target = &call.method;
    if (equalFold(name, "params")) {
      // Kept as raw text, so whether it is a list is only found out in answerCall; null counts as
      // no arguments.
      call.params = raw == "null" ? "[]" : raw;
      continue;
    }
    if (target == nullptr) continue;
    auto value = nlohmann::json::parse(raw);
    // A null leaves the field as it was, so a null id with no other id is refused by the check
    // after the loop.
    if (value.is_null()) continue;
    if (!value.is_string()) return failure(Error::make("json: the call's " + name + " is not a string"));
    *target = value.get<std::string>();
  }
  if (call.id.empty() || call.method.empty()) return failure(Error::make("a bridge message names no call"));
  return call;
}

std::optional<std::string> leadingCallID(std::string_view message) {
  constexpr std::string_view kStart = "{\"id\":\"";
  if (!message.starts_with(kStart)) return std::nullopt;
  message.remove_prefix(kStart.size());
  auto end = message.find('"');
  // The id must have 1 to 64 characters, all lowercase hex digits; an escape or a missing end
  // quote therefore gives nothing.
  if (end == 0 || end == std::string_view::npos || end > 64) return std::nullopt;
  std::string_view id = message.substr(0, end);
  if (id.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

namespace {

Answer failed(const std::string& text) {
  // Bytes that are not UTF-8 are replaced, since the default dump would throw while reporting an
  // error.
  return Answer{1, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

Answer answerCall(const Function& function, std::string_view params) {
  auto items = rawItems(params);
  if (!items) return failed(items.error().text());
  Result<nlohmann::json> value = function ? function(*items) : failure(Error::make("nothing is bound"));
  if (!value) return failed(value.error().text());
  try {
    // dump throws on a string that is not valid UTF-8; the catch makes that a failed answer.
    return Answer{0, value->dump()};
  } catch (const nlohmann::json::exception& e) {
    return failed(e.what());
  }
}

std::string bridgeReply(std::string_view id, int status, std::string_view result) {
  std::string out = "window.__webview__.onReply(" + jsonEscape(id) + ", " + std::to_string(status) + ", ";
  // The result goes in as a string literal holding JSON, not as a value: {"x":1} is written
  // "{\"x\":1}".
  out += result.empty() ? std::string("undefined") : jsonEscape(result);
  out += ")";
  return out;
}

std::string bridgeBindScript(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ",";
    list += jsonEscape(n);
  }
  return "(function() { 'use strict'; var methods = [" + list +
         "]; methods.forEach(function(name) { window.__webview__.onBind(name); }); })()";
}

std::string bindNowScript(std::string_view name) {
  return "if (window.__webview__) { window.__webview__.onBind(" + jsonEscape(name) + "); }";
}

bool messageFromPage(std::string_view source) {
  std::string lower = toLowerASCII(source);
  return !(lower.starts_with("http:") || lower.starts_with("https:"));
}

}  // namespace tessaron::webview
