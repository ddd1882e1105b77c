#include "launcher/release/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "launcher/errors/errors.h"
#include "launcher/release/crypto.h"
#include "launcher/release/envelope.h"

namespace tessaron::launcher {
namespace {

Package goodPackage() {
  Package p;
  p.URL = "game.tar.gz";
  p.Size = 100;
  p.SHA256 = std::string(64, 'a');
  p.UnpackedSize = 200;
  p.Files = 2;
  p.Exec = "bin/game";
  return p;
}

Manifest goodManifest() {
  Manifest m;
  m.Format = 1;
  m.Channel = "alpha";
  m.Version = "1.2.3";
  m.Sequence = 12;
  m.Packages["windows-amd64"] = goodPackage();
  return m;
}

LauncherPackage goodLauncher() {
  LauncherPackage l;
  static_cast<Package&>(l) = goodPackage();
  l.Build = 6;
  return l;
}

// "" when valid; else the error's text.
std::string validate(const std::function<void(Manifest&)>& change) {
  Manifest m = goodManifest();
  change(m);
  auto r = m.Validate();
  if (r) return "";
  EXPECT_TRUE(is(r.error(), ErrRefused));
  return r.error().text();
}

TEST(Manifest, ValidationTable) {
  const std::string bad = ErrMalformed.text() + " ";
  struct Case {
    std::string what;
    std::function<void(Manifest&)> change;
    std::string want;
  } cases[] = {
      {"good", [](Manifest&) {}, ""},
      {"format 4", [](Manifest& m) { m.Format = 4; }, ErrFormatTooNew.text() + " (format 4)"},
      {"format 0", [](Manifest& m) { m.Format = 0; }, bad + "(format 0)"},
      {"format -1", [](Manifest& m) { m.Format = -1; }, bad + "(format -1)"},
      {"channel of 24", [](Manifest& m) { m.Channel = "a" + std::string(23, 'b'); }, ""},
      {"channel of 25", [](Manifest& m) { m.Channel = "a" + std::string(24, 'b'); }, bad + "(channel)"},
      {"channel Alpha", [](Manifest& m) { m.Channel = "Alpha"; }, bad + "(channel)"},
      {"channel beta-2", [](Manifest& m) { m.Channel = "beta-2"; }, ""},
      {"version of 64", [](Manifest& m) { m.Version = std::string(64, '1'); }, ""},
      {"version of 65", [](Manifest& m) { m.Version = std::string(65, '1'); }, bad + "(version)"},
      {"version with build", [](Manifest& m) { m.Version = "1.2.3+build.5"; }, ""},
      {"version with a dot first", [](Manifest& m) { m.Version = ".1"; }, bad + "(version)"},
      {"sequence 0", [](Manifest& m) { m.Sequence = 0; }, bad + "(sequence)"},
      {"min_launcher negative", [](Manifest& m) { m.MinLauncher = -1; }, bad + "(min_launcher)"},
      {"no packages", [](Manifest& m) { m.Packages.clear(); }, bad + "(no packages)"},
      {"size 1 TiB", [](Manifest& m) { m.Packages["windows-amd64"].Size = 1LL << 40; }, ""},
      {"size 1 TiB + 1", [](Manifest& m) { m.Packages["windows-amd64"].Size = (1LL << 40) + 1; }, bad + "(package windows-amd64: size)"},
      {"size 0", [](Manifest& m) { m.Packages["windows-amd64"].Size = 0; }, bad + "(package windows-amd64: size)"},
      {"unpacked 48 GiB, a large game", [](Manifest& m) { m.Packages["windows-amd64"].UnpackedSize = 48LL << 30; }, ""},
      {"unpacked 1 TiB", [](Manifest& m) { m.Packages["windows-amd64"].UnpackedSize = 1LL << 40; }, ""},
      {"unpacked 1 TiB + 1", [](Manifest& m) { m.Packages["windows-amd64"].UnpackedSize = (1LL << 40) + 1; },
       bad + "(package windows-amd64: unpacked_size)"},
      {"files 4 million", [](Manifest& m) { m.Packages["windows-amd64"].Files = 4000000; }, ""},
      {"files 4 million + 1", [](Manifest& m) { m.Packages["windows-amd64"].Files = 4000001; }, bad + "(package windows-amd64: files)"},
      {"url of 500", [](Manifest& m) { m.Packages["windows-amd64"].URL = std::string(500, 'u'); }, ""},
      {"url of 501", [](Manifest& m) { m.Packages["windows-amd64"].URL = std::string(501, 'u'); }, bad + "(package windows-amd64: url)"},
      {"sha256 upper case", [](Manifest& m) { m.Packages["windows-amd64"].SHA256 = std::string(64, 'A'); },
       bad + "(package windows-amd64: sha256)"},
      {"exec with backslash", [](Manifest& m) { m.Packages["windows-amd64"].Exec = "bin\\game.exe"; },
       bad + "(package windows-amd64: exec: backslash or colon in a name)"},
      {"exec ./game.exe", [](Manifest& m) { m.Packages["windows-amd64"].Exec = "./game.exe"; },
       bad + "(package windows-amd64: exec: empty, '.' or '..' part in a name)"},
      {"exec bin//game.exe", [](Manifest& m) { m.Packages["windows-amd64"].Exec = "bin//game.exe"; },
       bad + "(package windows-amd64: exec: empty, '.' or '..' part in a name)"},
      {"exec bin/", [](Manifest& m) { m.Packages["windows-amd64"].Exec = "bin/"; },
       bad + "(package windows-amd64: exec: empty, '.' or '..' part in a name)"},
      {"launchers in format 1", [](Manifest& m) { m.Launchers["windows-amd64"] = goodLauncher(); }, bad + "(launchers in format 1)"},
      {"launcher in format 2",
       [](Manifest& m) {
         m.Format = 2;
         m.Launchers["windows-amd64"] = goodLauncher();
       },
       ""},
      {"launcher build 0",
       [](Manifest& m) {
         m.Format = 2;
         m.Launchers["windows-amd64"] = goodLauncher();
         m.Launchers["windows-amd64"].Build = 0;
       },
       bad + "(launcher windows-amd64: build)"},
      {"launcher too large",
       [](Manifest& m) {
         m.Format = 2;
         m.Launchers["windows-amd64"] = goodLauncher();
         m.Launchers["windows-amd64"].Size = 268435457;
       },
       bad + "(launcher windows-amd64: too large)"},
      {"launcher package broken",
       [](Manifest& m) {
         m.Format = 2;
         m.Launchers["windows-amd64"] = goodLauncher();
         m.Launchers["windows-amd64"].Files = 0;
       },
       bad + "(launcher windows-amd64: files)"},
      {"app in format 2",
       [](Manifest& m) {
         m.Format = 2;
         m.Launchers["windows-amd64"] = goodLauncher();
         m.Launchers["windows-amd64"].App = "Launcher.app";
       },
       bad + "(launcher windows-amd64: an app in format 2)"},
      {"app in format 3",
       [](Manifest& m) {
         m.Format = 3;
         auto l = goodLauncher();
         l.App = "Launcher.app";
         l.Exec = "Launcher.app/Contents/launcher";
         l.TreeSHA256 = std::string(64, 'f');
         m.Launchers["darwin-arm64"] = l;
       },
       ""},
      {"program outside the app",
       [](Manifest& m) {
         m.Format = 3;
         auto l = goodLauncher();
         l.App = "Launcher.app";
         l.TreeSHA256 = std::string(64, 'f');
         m.Launchers["darwin-arm64"] = l;
       },
       bad + "(launcher darwin-arm64: the program is outside the app)"},
      {"bad app name",
       [](Manifest& m) {
         m.Format = 3;
         auto l = goodLauncher();
         l.App = "Launcher";
         l.TreeSHA256 = std::string(64, 'f');
         m.Launchers["darwin-arm64"] = l;
       },
       bad + "(launcher darwin-arm64: app: an app is one folder named NAME.app, at most 64 characters)"},
      {"bad tree digest",
       [](Manifest& m) {
         m.Format = 3;
         auto l = goodLauncher();
         l.App = "Launcher.app";
         l.Exec = "Launcher.app/x";
         l.TreeSHA256 = "abc";
         m.Launchers["darwin-arm64"] = l;
       },
       bad + "(launcher darwin-arm64: tree_sha256)"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.change), c.want) << c.what;
}

TEST(OpenRelease, ReadsLenientlyAfterTheEnvelope) {
  auto pair = *ed25519Generate();
  Keys keys{{"alpha-1", pair.publicKey}};
  auto seal = [&](const std::string& payload) { return *sealEnvelope(2, kReleaseDomain, payload, "alpha-1", pair.seed); };

  std::string payload = encodeManifest(goodManifest());
  payload.insert(1, "\"unknown\": {\"x\": [1]}, \"CHANNEL\": \"alpha\",");
  auto r = OpenRelease(seal(payload), keys);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->keyID, "alpha-1");
  EXPECT_EQ(r->manifest.Sequence, 12u);
  EXPECT_EQ(r->manifest.Packages.at("windows-amd64").Exec, "bin/game");

  auto notJSON = OpenRelease(seal("[1, 2]"), keys);
  ASSERT_FALSE(notJSON);
  EXPECT_TRUE(is(notJSON.error(), ErrMalformed));
  EXPECT_EQ(notJSON.error().text().rfind(ErrMalformed.text() + " (json: ", 0), 0u) << notJSON.error().text();

  Manifest tooNew = goodManifest();
  tooNew.Format = 4;
  auto newer = OpenRelease(seal(encodeManifest(tooNew)), keys);
  ASSERT_FALSE(newer);
  EXPECT_EQ(WordsOr(newer.error(), ""), "This release needs a newer launcher. Get one from the download page.");

  auto unsigned_ = OpenRelease(seal(payload), Keys{{"alpha-1", ed25519Generate()->publicKey}});
  ASSERT_FALSE(unsigned_);
  EXPECT_TRUE(unsigned_.error().same(ErrBadSignature));
}

}  // namespace
}  // namespace tessaron::launcher
