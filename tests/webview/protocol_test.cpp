/*
 * Checks the text that passes between a page's script and the host. A message is read by
 * parseBridgeCall, which keeps the parameters as raw JSON; answerCall splits them with rawItems,
 * runs the bound function and gives a status with a result; bridgeReply turns that into script for
 * the page. leadingCallID covers messages that can't be parsed, so that they can still be
 * answered. Most tests are tables of input and exact expected text, since the page's script
 * depends on the precise form.
 */
#include "webview/protocol.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "webview/raw_json.h"

namespace tessaron::webview {
namespace {

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytesAndKeepsUTF8) {
  EXPECT_EQ(jsonEscape("a\"b\\c\nd\x01"
                       "é"),
            "\"a\\\"b\\\\c\\nd\\u0001é\"");
  EXPECT_EQ(jsonEscape("\b\t\f\r\x1f"), "\"\\b\\t\\f\\r\\u001f\"");
  EXPECT_EQ(jsonEscape(""), "\"\"");
}

// Missing params become an empty list, names match in any case, and unknown fields are ignored.
// Params keep their spacing, as "[ 1 , 2 ]" shows, because they are passed on as text and not
// rebuilt.
TEST(ParseBridgeCall, ReadsCallsAndRefusesMessagesThatNameNone) {
  struct Case {
    std::string message, id, method, params, error;
  };
  const Case cases[] = {
      {R"({"id":"ab","method":"echo","params":[1,"x",{"a":[2]}]})", "ab", "echo", R"([1,"x",{"a":[2]}])", ""},
      {R"({"id":"ab","method":"echo"})", "ab", "echo", "[]", ""},
      {R"({"ID":"ab","Method":"echo","params":[ 1 , 2 ],"extra":true})", "ab", "echo", "[ 1 , 2 ]", ""},
      {R"({"id":"","method":"echo"})", "", "", "", "a bridge message names no call"},
      {R"({"id":"ab","method":""})", "", "", "", "a bridge message names no call"},
      {R"({"id":"ab"})", "", "", "", "a bridge message names no call"},
  };
  for (const auto& c : cases) {
    auto call = parseBridgeCall(c.message);
    // An empty error marks a case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(call) << c.message << ": " << call.error().text();
      EXPECT_EQ(call->id, c.id);
      EXPECT_EQ(call->method, c.method);
      EXPECT_EQ(call->params, c.params);
    } else {
      ASSERT_FALSE(call) << c.message;
      EXPECT_EQ(call.error().text(), c.error);
    }
  }
  // Text that isn't JSON, a list in place of an object, and an id that isn't a string are all
  // refused.
  EXPECT_FALSE(parseBridgeCall("not json"));
  EXPECT_FALSE(parseBridgeCall("[1]"));
  EXPECT_FALSE(parseBridgeCall(R"({"id":5,"method":"x"})"));
}

// A call that can't be read is still answered when its id can be told, as
// the page's script writes every call.
TEST(LeadingCallID, FindsTheIdOnlyWhereThePagesScriptPutsIt) {
  // The first message stops inside 200 open brackets, yet its id is found, because only the start
  // is looked at. One space after the brace, upper-case hex, an escaped quote or 65 characters is
  // enough to give no id.
  struct Case {
    std::string message;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":"0a1b2c","method":"echo","params":[)" + std::string(200, '['), "0a1b2c"},
      {R"({"id":"0a1b2c")", "0a1b2c"},
      {R"({ "id":"0a1b2c","method":"echo"})", std::nullopt},
      {R"({"id":"0A1B","method":"echo"})", std::nullopt},
      {R"({"id":"","method":"echo"})", std::nullopt},
      {R"({"id":"ab\"cd"})", std::nullopt},
      {R"({"id":")" + std::string(65, 'a') + R"("})", std::nullopt},
      {R"({"method":"echo","id":"ab"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingCallID(c.message), c.id) << c.message;
}

// Commas and brackets inside strings must not split an item, and spaces around an item are
// dropped. Numbers stay as text, so -1.5e3 doesn't turn into -1500.
TEST(RawItems, KeepsEachItemAsWritten) {
  auto items = rawItems(R"([ "a,]\"" , {"b":[1,{"c":"}"}]}, -1.5e3,null,[] ])");
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<std::string>{R"("a,]\"")", R"({"b":[1,{"c":"}"}]})", "-1.5e3", "null", "[]"}));
  EXPECT_TRUE(rawItems("[]")->empty());
}

// A page's call nested a million deep (2 MB) is refused as unreadable
// without building it: a tree that deep could be neither built nor freed.
TEST(RawItems, NestingPast128LevelsIsRefused) {
  // The outermost list counts as a level, so 128 opening brackets are the deepest text accepted.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(rawItems(nested(128)));
  EXPECT_FALSE(rawItems(nested(129)));
  auto deep = rawItems(nested(1000000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().text().find("nesting deeper than 128 levels"), std::string::npos) << deep.error().text();
  // The limit must also hold for a whole message and for the general JSON reader, not just for a
  // bare list.
  EXPECT_FALSE(parseBridgeCall(R"({"id":"1","method":"m","params":[)" + nested(1000000) + "]}"));
  EXPECT_FALSE(json::parse(nested(1000000)));
}

// A function gets each parameter as JSON text: for [1,"two"] the second one arrives with its
// quotes, so it has to be parsed before it joins the answer.
Function echo = [](const std::vector<std::string>& p) -> Result<nlohmann::json> {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& raw : p) out.push_back(nlohmann::json::parse(raw));
  return out;
};

// Status 0 carries the value and 1 an error. The byte 0xff is not valid UTF-8, so that value can't
// be written as JSON and must end as an error, not as an exception.
TEST(AnswerCall, GivesStatusAndJSONText) {
  struct Case {
    const char* name;
    Function f;
    std::string params;
    int status;
    std::string result;
  };
  const Case cases[] = {
      {"value", echo, R"([1,"two"])", 0, R"([1,"two"])"},
      {"nothing", [](const std::vector<std::string>&) -> Result<nlohmann::json> { return nlohmann::json(); }, "[]", 0, "null"},
      {"error", [](const std::vector<std::string>&) -> Result<nlohmann::json> { return failure(Error::make("no \"luck\"")); }, "[]", 1,
       R"("no \"luck\"")"},
      {"value that is not JSON", [](const std::vector<std::string>&) -> Result<nlohmann::json> { return nlohmann::json("\xff"); }, "[]", 1,
       ""},
  };
  for (const auto& c : cases) {
    Answer a = answerCall(c.f, c.params);
    EXPECT_EQ(a.status, c.status) << c.name;
    // An empty result means the wording isn't fixed; the check below still applies.
    if (!c.result.empty()) {
      EXPECT_EQ(a.result, c.result) << c.name;
    }
    // The page reads an error as JSON too, so it must be a quoted string whatever went wrong.
    if (c.status == 1) {
      EXPECT_TRUE(nlohmann::json::parse(a.result).is_string()) << c.name << ": " << a.result;
    }
  }
}

TEST(AnswerCall, ParamsThatAreNotAListFailWithTheReadersText) {
  Answer a = answerCall(echo, R"({"a":1})");
  EXPECT_EQ(a.status, 1);
  ASSERT_TRUE(nlohmann::json::parse(a.result).is_string());
  EXPECT_NE(a.result.find("list"), std::string::npos) << a.result;
}

// The result is already JSON and is quoted once more, so the script receives a string to parse. An
// empty result becomes the bare word undefined, without quotes.
TEST(BridgeReply, QuotesIdAndResultAndWritesUndefinedForNone) {
  EXPECT_EQ(bridgeReply("ab", 0, R"({"a":"b"})"), R"(window.__webview__.onReply("ab", 0, "{\"a\":\"b\"}"))");
  EXPECT_EQ(bridgeReply("ab", 1, ""), R"(window.__webview__.onReply("ab", 1, undefined))");
}

// The names go in as a JSON list, which escapes the quote in a"b and keeps it from ending the
// string early.
TEST(BridgeBindScript, BindsEachNameInOrder) {
  std::string s = bridgeBindScript({"morvaleState", "a\"b"});
  EXPECT_NE(s.find("'use strict'"), std::string::npos);
  EXPECT_NE(s.find(R"(["morvaleState","a\"b"])"), std::string::npos) << s;
  EXPECT_NE(s.find("window.__webview__.onBind(name)"), std::string::npos);
}

// Pages from http and https are refused, the local machine's included; the host's own scheme, data
// and about pass.
TEST(MessageFromPage, RefusesWebAddressesInAnyCase) {
  EXPECT_TRUE(messageFromPage("tessaron-launcher://page/"));
  EXPECT_TRUE(messageFromPage("data:text/html,x"));
  EXPECT_TRUE(messageFromPage("about:blank"));
  EXPECT_FALSE(messageFromPage("https://example.com/"));
  EXPECT_FALSE(messageFromPage("HTTP://127.0.0.1:8080/"));
}

}  // namespace
}  // namespace tessaron::webview
