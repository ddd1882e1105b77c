/*
 * Checks the conversions between UTF-8 and Windows' UTF-16, and the text made from a failed
 * HRESULT. The two directions differ on bad input: exactWide gives no value, while narrow always
 * yields text and puts a replacement character in the broken place.
 */
#include "gui/windows/webview2_text.h"
#include "gui/windows/wide_text.h"

#include <gtest/gtest.h>

namespace tessaron::gui {
namespace {

TEST(WideText, RoundTripsUtf8) {
  const std::string texts[] = {"", "plain", "Crème brûlée", "日本語", "\xF0\x9F\x8E\xAE game"};
  for (const auto& t : texts) {
    auto w = exactWide(t);
    ASSERT_TRUE(w) << t;
    EXPECT_EQ(narrow(*w), t);
  }
  EXPECT_EQ(exactWide("\xF0\x9F\x8E\xAE")->size(), 2u);  // outside the basic plane: two units
}

TEST(WideText, RefusesWhatWindowsCannotTake) {
  // The explicit length 3 keeps the zero byte and the b; built from the literal alone, the string
  // would end after the a and be accepted.
  EXPECT_FALSE(exactWide(std::string("a\0b", 3)));
  EXPECT_FALSE(exactWide("\xC3"));          // cut short
  EXPECT_FALSE(exactWide("\xFF\xFE"));      // not UTF-8
  EXPECT_FALSE(exactWide("\xED\xA0\x80"));  // a surrogate written as UTF-8
}

TEST(NarrowText, TurnsALoneSurrogateIntoTheReplacementCharacter) {
  std::wstring w = L"a";
  w += static_cast<wchar_t>(0xD800);
  w += L"b";
  EXPECT_EQ(narrow(w),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(HresultText, NamesTheStepAndTheCode) {
  EXPECT_EQ(hresultText("starting", static_cast<HRESULT>(0x80070002)), "WebView2 starting: HRESULT 0x80070002");
  EXPECT_EQ(hresultText("adding a script", E_NOINTERFACE), "WebView2 adding a script: HRESULT 0x80004002");
  EXPECT_EQ(hresultText("x", S_OK), "WebView2 x: HRESULT 0x00000000");
}

}  // namespace
}  // namespace tessaron::gui
