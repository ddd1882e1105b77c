// Finding the runtime through the real Windows registry: the tests write the
// updater's values under the current user (in the test's own Wine prefix) and
// remove them again.
#include "gui/windows/webview2_runtime.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "gui/windows/webview2_text.h"
#include "gui/windows/wide_text.h"

namespace tessaron::gui {
namespace {

// The folder of an install is recorded under this key and its version under the next one; the
// tests fill them separately to make half-recorded installs.
constexpr const wchar_t* kFolderKey = LR"(SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";
constexpr const wchar_t* kVersionKey = LR"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";

// Each test starts and ends with both keys gone, so values left by a run that broke off cannot
// change the next result.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  // The results are ignored because a key is often absent already. The 32-bit view must be the one
  // put writes to, or the deletes would miss the keys on 64-bit Windows.
  static void clean() {
    RegDeleteKeyExW(HKEY_CURRENT_USER, kFolderKey, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_CURRENT_USER, kVersionKey, KEY_WOW64_32KEY, 0);
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
  // and meets the missing value.
  static void put(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  static void putText(const wchar_t* key, const wchar_t* name, const std::string& value) {
    // Dereferenced without a check, so value must be valid UTF-8 with no zero byte inside.
    std::wstring w = *exactWide(value);
    // The registry counts bytes and wants the terminator included: "120.0.2210.91" has 13
    // characters, so 14 * 2 = 28 bytes are written.
    put(key, name, REG_SZ, w.c_str(), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }
};

std::string tempFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / "tessaron-webview2-test" / name;
  // Emptied first, so a library file from an earlier run cannot satisfy a test that expects none.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST_F(Registry, ReadsTextValuesAndFailsOnMissingOrOtherValues) {
  winRegistry r;
  putText(kFolderKey, L"EBWebView", "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 é");
  auto folder = r.String(webview::registryRoot::HKCU, narrow(kFolderKey), "EBWebView");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91 é");

  // Three ways to fail, in an order that matters: a missing value in a key that exists, then a key
  // that does not exist yet, then, once put has created it, a value that is a number instead of
  // text.
  EXPECT_FALSE(r.String(webview::registryRoot::HKCU, narrow(kFolderKey), "nothing"));
  EXPECT_FALSE(r.String(webview::registryRoot::HKCU, narrow(kVersionKey), "pv"));
  DWORD number = 7;
  put(kVersionKey, L"pv", REG_DWORD, &number, sizeof number);
  EXPECT_FALSE(r.String(webview::registryRoot::HKCU, narrow(kVersionKey), "pv"));
}

TEST_F(Registry, FindsAPerUserRuntimeWhoseLibraryIsThere) {
  std::string folder = tempFolder("121.0.2277.83");
  std::filesystem::create_directories(folder + "\\EBWebView\\x64");
  // The content is no real library: finding a runtime needs the file to be there, and does not
  // load it.
  std::ofstream(folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll") << "not really";
  putText(kFolderKey, L"EBWebView", folder);
  auto found = findWebView2Runtime();
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->DLL, folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // No pv value was written, so this version can only come from the folder's name.
  EXPECT_EQ(found->Version, "121.0.2277.83");
  EXPECT_TRUE(found->PerUser);
}

// The registry is filled step by step within one test, so each search gets further than the last:
// nothing recorded, then a version without a folder, then a folder without its library.
TEST_F(Registry, ExplainsWhyNoRuntimeCanBeUsed) {
  auto none = findWebView2Runtime();
  ASSERT_FALSE(none);
  EXPECT_TRUE(is(none.error(), webview::ErrNoRuntime));
  EXPECT_EQ(none.error().text(), "the WebView2 runtime was not found: no install recorded in HKLM or HKCU");

  putText(kVersionKey, L"pv", "120.0.2210.91");
  auto noFolder = findWebView2Runtime();
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().text(),
            "the WebView2 runtime was not found: HKCU says version 120.0.2210.91 is installed, but records no folder");

  // A folder (not a file) where the library should be does not count.
  std::string folder = tempFolder("120.0.2210.91");
  std::filesystem::create_directories(folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  putText(kFolderKey, L"EBWebView", folder);
  auto missing = findWebView2Runtime();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), webview::ErrNoRuntime));
  EXPECT_EQ(missing.error().text(), "the WebView2 runtime was not found: HKCU's EmbeddedBrowserWebView.dll is missing at " + folder +
                                        "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

}  // namespace
}  // namespace tessaron::gui
