// A publisher for end-to-end tests: makes game packages with the test game in
// them, signs release files with the build's test keys, and serves both from
// a test release host. Also runs the test build of the launcher.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/release/manifest.h"
#include "platform/process.h"
#include "support/release_host.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/publish/key_file.h"

namespace tessaron::testing {

class Publisher {
 public:
  explicit Publisher(ReleaseHost& host);

  // Packs a game folder (the test game as bin/game, behaviour.txt, and the
  // extra files given) and serves it at /alpha/NAME.tar.gz; answers its description.
  launcher::Package game(const std::string& name, const std::string& behaviour, const std::map<std::string, std::string>& extra = {});

  // The same, its files also added to the chunk store the host serves at
  // /alpha/store/ (shared by every version packed this way), the package
  // naming its index.
  launcher::Package chunkedGame(const std::string& name, const std::string& behaviour,
                                const std::map<std::string, std::string>& extra = {});
  // The same into a store of packs (the release's "packs" member), packs of
  // at most `packLimit` bytes so a small game fills a few.
  launcher::Package packedGame(const std::string& name, const std::string& behaviour, const std::map<std::string, std::string>& extra = {},
                               std::int64_t packLimit = 1 << 20);
  std::string storeDir() const { return work_ / "store"; }
  // Serves the store's files again, after a test changed them.
  void serveStore();

  // Packs one launcher program as a launcher package (the program named
  // tessaron-launcher at its top) and serves it at /alpha/NAME.tar.gz.
  launcher::LauncherPackage launcher(const std::string& name, const std::string& program, std::uint64_t build);

  // A manifest for one release of the package on linux-amd64.
  static launcher::Manifest manifest(std::uint64_t sequence, const std::string& version, const launcher::Package& pkg);

  // Signs and serves /alpha/release.json; answers the signed text.
  std::string publish(const launcher::Manifest& m, const std::string& keyName = "test-1", int envelope = 2);
  // Serves these bytes as the release file, as they are.
  void serveRelease(const std::string& text);

  // Checks, signs and serves /catalogue.json; answers the signed text.
  std::string publishCatalogue(const std::string& payload, const std::string& keyName = "test-1");
  // Packs a game and serves its release at /PATH/release.json, signed with `keyName`.
  void publishAt(const std::string& path, const launcher::Manifest& m, const std::string& keyName);

  std::string releaseURL() const { return host_.url("/alpha/release.json"); }
  std::string catalogueURL() const { return host_.url("/catalogue.json"); }
  const publish::SigningKey& key(const std::string& name) const { return keys_.at(name); }

 private:
  std::string folder(const std::string& name, const std::string& behaviour, const std::map<std::string, std::string>& extra);

  ReleaseHost& host_;
  TempDir work_;
  std::map<std::string, publish::SigningKey> keys_;
};

// The test build of the launcher, with the test keys built in.
struct Launch {
  std::string root;
  std::string manifestURL;
  std::string catalogueURL = "";
  std::string program = TEST_LAUNCHER_PATH;  // another build of the launcher
  std::vector<std::string> extra = {};       // flags after the usual ones
  std::vector<std::string> wrapper = {};     // a program that starts the launcher (strace with its faults)
  ProgramResult operator()(std::vector<std::string> words, const std::map<std::string, std::optional<std::string>>& env = {}) const;
  std::vector<std::string> flags() const;
  // Starts the launcher with these words and leaves it running, its outputs
  // kept (not a desktop start); what it writes to its error output goes to
  // `err` when given, and its output to `out`.
  std::unique_ptr<platform::Child> start(const std::vector<std::string>& words, std::shared_ptr<Writer> err = nullptr,
                                         std::shared_ptr<Writer> out = nullptr) const;
};

// Bytes that gzip can't shrink, so a package is as large as its files.
std::string noise(std::size_t n, std::uint64_t seed);

}  // namespace tessaron::testing
