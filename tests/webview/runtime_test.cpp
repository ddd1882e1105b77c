/*
 * Checks how an installed web view is found and when it is too old to use. findWebView2 gets the
 * registry and the file check as arguments, so the tests describe a machine with a table of
 * registry values and a set of paths. It looks at the machine-wide record and the per-user one,
 * takes a folder whose version and library both fit, and otherwise explains what was wrong with
 * each. The smaller tests pin the version and path parsing this rests on, and the separate minimum
 * for WebKitGTK.
 */
#include "webview/runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace tessaron::webview {
namespace {

// The install folder and the version are recorded under different keys, ClientState and Clients,
// so a test can set one without the other.
constexpr const char* kFolderKey = R"(SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";
constexpr const char* kVersionKey = R"(SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5})";

// A registry made of a table: (root, key, value) → text; anything else fails.
class TableRegistry final : public runtimeRegistry {
 public:
  std::map<std::tuple<registryRoot, std::string, std::string>, std::string> values;
  // A missing entry is an error, not an empty text, so the lookup can tell "not recorded" from a
  // recorded value.
  Result<std::string> String(registryRoot root, std::string_view key, std::string_view value) const override {
    auto it = values.find({root, std::string(key), std::string(value)});
    if (it == values.end()) return failure(Error::make("The system cannot find the file specified."));
    return it->second;
  }
  void folder(registryRoot root, std::string f) { values[{root, kFolderKey, "EBWebView"}] = std::move(f); }
  void pv(registryRoot root, std::string v) { values[{root, kVersionKey, "pv"}] = std::move(v); }
};

// Answers whether a file exists by exact text, so a path built with a doubled or missing backslash
// counts as absent.
struct Files {
  std::set<std::string> present;
  bool operator()(const std::string& p) const { return present.contains(p); }
};

constexpr const char* kMachine = R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91)";
constexpr const char* kMachineDll =
    R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91\EBWebView\x64\EmbeddedBrowserWebView.dll)";
constexpr const char* kUser = R"(C:\Users\p\AppData\Local\Microsoft\EdgeWebView\Application\121.0.2277.83)";
constexpr const char* kUserDll =
    R"(C:\Users\p\AppData\Local\Microsoft\EdgeWebView\Application\121.0.2277.83\EBWebView\x64\EmbeddedBrowserWebView.dll)";

// The per-user install is used when the machine-wide one is too old, and a trailing backslash on
// the folder changes nothing. The processor picks the subfolder: amd64 gives x64 and 386 gives
// x86.
TEST(FindWebView2, FindsTheMachineWideOrPerUserRuntime) {
  struct Case {
    const char* name;
    std::string machine, user;
    std::set<std::string> files;
    std::string processor;
    std::string dll, version;
    bool perUser;
  };
  const Case cases[] = {
      {"machine-wide", kMachine, "", {kMachineDll}, "amd64", kMachineDll, "120.0.2210.91", false},
      {"trailing backslash", std::string(kMachine) + "\\", "", {kMachineDll}, "amd64", kMachineDll, "120.0.2210.91", false},
      {"old machine-wide, usable per-user",
       R"(C:\WebView\Application\109.0.1100.0)",
       kUser,
       {kUserDll},
       "amd64",
       kUserDll,
       "121.0.2277.83",
       true},
      {"386",
       kMachine,
       "",
       {std::string(kMachine) + R"(\EBWebView\x86\EmbeddedBrowserWebView.dll)"},
       "386",
       std::string(kMachine) + R"(\EBWebView\x86\EmbeddedBrowserWebView.dll)",
       "120.0.2210.91",
       false},
  };
  for (const auto& c : cases) {
    TableRegistry r;
    // An empty text in a case means this root records nothing, so no entry is made.
    if (!c.machine.empty()) r.folder(registryRoot::HKLM, c.machine);
    if (!c.user.empty()) r.folder(registryRoot::HKCU, c.user);
    auto found = findWebView2(r, Files{c.files}, c.processor);
    ASSERT_TRUE(found) << c.name << ": " << found.error().text();
    EXPECT_EQ(found->DLL, c.dll) << c.name;
    EXPECT_EQ(found->Version, c.version) << c.name;
    EXPECT_EQ(found->PerUser, c.perUser) << c.name;
  }
}

TEST(FindWebView2, ExplainsEveryWayOfNotFindingOne) {
  const std::string no = "the WebView2 runtime was not found: ";
  struct Case {
    const char* name;
    std::string machine, user, machinePv, userPv;
    std::string processor;
    std::string text;
  };
  const Case cases[] = {
      {"no version in the folder", R"(C:\EdgeWebView\Application)", "", "", "", "amd64",
       no + R"(HKLM records a folder with no version (C:\EdgeWebView\Application))"},
      {"nothing recorded", "", "", "0.0.0.0", "0.0.0.0", "amd64", no + "no install recorded in HKLM or HKCU"},
      {"a version but no folder", "", "", "", "120.0.2210.91", "amd64",
       no + "HKCU says version 120.0.2210.91 is installed, but records no folder"},
      {"too old, and the library missing", R"(C:\W\109.0.1100.0)", kUser, "", "", "amd64",
       no + R"(HKLM has version 109.0.1100.0, older than build 1150; HKCU's EmbeddedBrowserWebView.dll is missing at )" + kUserDll},
      {"an unknown processor", kMachine, "", "", "", "mips", no + "WebView2 has no runtime for mips"},
  };
  for (const auto& c : cases) {
    TableRegistry r;
    if (!c.machine.empty()) r.folder(registryRoot::HKLM, c.machine);
    if (!c.user.empty()) r.folder(registryRoot::HKCU, c.user);
    if (!c.machinePv.empty()) r.pv(registryRoot::HKLM, c.machinePv);
    if (!c.userPv.empty()) r.pv(registryRoot::HKCU, c.userPv);
    // No file exists here, so even a good version ends in an error.
    auto found = findWebView2(r, Files{}, c.processor);
    ASSERT_FALSE(found) << c.name;
    // Callers can test for ErrNoRuntime whatever the explanation says.
    EXPECT_TRUE(is(found.error(), ErrNoRuntime)) << c.name;
    EXPECT_EQ(found.error().text(), c.text) << c.name;
  }
}

// The build is the third of four numbers. 4294967295 is the largest that fits in 32 bits and is
// accepted; 4294967296 is one too many. A short version, a sign or an empty part gives no build,
// which is also how a folder named Application is told from a version.
TEST(RuntimeBuild, NeedsFourUnsigned32BitNumbers) {
  EXPECT_EQ(runtimeBuild("120.0.2210.91"), 2210u);
  EXPECT_EQ(runtimeBuild("4294967295.0.1.0"), 1u);
  EXPECT_FALSE(runtimeBuild("120.0.2210"));
  EXPECT_FALSE(runtimeBuild("120.0.4294967296.1"));
  EXPECT_FALSE(runtimeBuild("120.0.-1.1"));
  EXPECT_FALSE(runtimeBuild("120..1.1"));
  EXPECT_FALSE(runtimeBuild("Application"));
}

// Backslashes at the end are dropped first, here two of them. Without any backslash there is no
// last part, and the answer is empty.
TEST(LastPathPart, TakesThePartAfterTheLastBackslash) {
  EXPECT_EQ(lastPathPart(R"(C:\a\120.0.1.2\\)"), "120.0.1.2");
  EXPECT_EQ(lastPathPart("no-backslash"), "");
}

// The answer is an error or nothing, so false means accepted. 2.40.0 itself still passes.
TEST(CheckWebKit, RefusesOlderThanTheTestedVersion) {
  EXPECT_FALSE(checkWebKit({2, 50, 6}));
  EXPECT_FALSE(checkWebKit({2, 40, 0}));
  auto old = checkWebKit({2, 38, 5});
  ASSERT_TRUE(old);
  EXPECT_TRUE(is(*old, ErrNoRuntime));
  EXPECT_EQ(old->text(), "the web view (WebKitGTK 4.1) can't be used: WebKitGTK is version 2.38.5, older than 2.40.0");
}

}  // namespace
}  // namespace tessaron::webview
