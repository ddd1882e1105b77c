// The host's side of the page-to-host call protocol: reading a call the page
// posts, running the bound function, and the scripts that settle the page's
// promise and bind names in the page. All pure text work.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaron::webview {

// A host function the page can call: it gets the call's arguments, each as
// the raw JSON text the page sent, and gives a value for the page or an error.
// A null value (nothing to give) reaches the page as null.
using Function = std::function<Result<nlohmann::json>(const std::vector<std::string>& params)>;

struct bridgeCall {
  std::string id;
  std::string method;
  std::string params = "[]";  // the raw JSON text of the arguments
};

// The text between double quotes, escaped so that it is both a JSON string and
// a script string literal; bytes of UTF-8 characters are copied unchanged.
std::string jsonEscape(std::string_view text);

// Reads a message the page posted. Unknown keys are ignored; missing params
// become "[]"; an empty id or method is "a bridge message names no call".
Result<bridgeCall> parseBridgeCall(std::string_view message);

// The id of a call that can't be read whole (too large, nested too deep, not
// JSON), as the page's script writes every call: `{"id":"HEX…",…`. Nothing
// when the message does not begin so.
std::optional<std::string> leadingCallID(std::string_view message);

struct Answer {
  int status = 0;      // 0 success, 1 failure
  std::string result;  // JSON text: the value, or the error's text as a JSON string
};

// Runs `function` with the raw items of `params` (a JSON array).
Answer answerCall(const Function& function, std::string_view params);

// The script that settles the page's promise for call `id`; an empty result
// is written as undefined.
std::string bridgeReply(std::string_view id, int status, std::string_view result);

// The script that binds `names` in the page, in order.
std::string bridgeBindScript(const std::vector<std::string>& names);

// The script that binds one name in the page already shown, when its
// protocol object is there.
std::string bindNowScript(std::string_view name);

// True unless the page's address is a web address: only the launcher's own
// page, given as text, may call the host.
bool messageFromPage(std::string_view source);

}  // namespace tessaron::webview
