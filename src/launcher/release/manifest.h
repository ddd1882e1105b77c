// A game's release file: which version is current on a channel and where its
// package for each platform lies; it may also name new builds of the launcher.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "launcher/release/keys.h"

namespace tessaron::launcher {

struct Package {
  std::string URL;
  std::int64_t Size = 0;
  std::string SHA256;
  std::int64_t UnpackedSize = 0;
  std::int64_t Files = 0;
  std::string Exec;
  std::string PlatformSigning;
  // Where the package's files can be had chunk by chunk: an object with the
  // chunk index's address, size and SHA-256, made by the publishing tool.
  // Kept as read: the updater checks it, and anything it can't use means the
  // whole package is downloaded instead, as by a launcher that knows nothing
  // of chunks.
  json::Value Chunks;
  // The same for a store of packs (optional and newer: a launcher that knows
  // nothing of packs downloads the package).
  json::Value Packs;

  template <class F>
  void fields(F&& f) {
    f("url", URL);
    f("size", Size);
    f("sha256", SHA256);
    f("unpacked_size", UnpackedSize);
    f("files", Files);
    f("exec", Exec);
    f("platform_signing", PlatformSigning);
    f("chunks", Chunks);
    f("packs", Packs);
  }
  // The failure's text is only the detail ("size", "exec: absolute name").
  Status validate() const;
};

struct LauncherPackage : Package {
  std::uint64_t Build = 0;
  std::string App;
  std::string TreeSHA256;

  template <class F>
  void fields(F&& f) {
    Package::fields(f);
    f("build", Build);
    f("app", App);
    f("tree_sha256", TreeSHA256);
  }
};

struct Manifest {
  std::int64_t Format = 0;
  std::string Channel;
  std::string Version;
  std::uint64_t Sequence = 0;
  std::string Created;
  std::int64_t MinLauncher = 0;
  std::string Protocol;
  std::map<std::string, Package> Packages;
  std::map<std::string, LauncherPackage> Launchers;

  template <class F>
  void fields(F&& f) {
    f("format", Format);
    f("channel", Channel);
    f("version", Version);
    f("sequence", Sequence);
    f("created", Created);
    f("min_launcher", MinLauncher);
    f("protocol", Protocol);
    f("packages", Packages);
    f("launchers", Launchers);
  }
  Status Validate() const;
};

// The JSON of a manifest as the publishing tool writes it.
std::string encodeManifest(const Manifest& m);
std::string encodePackage(const Package& p);

struct OpenedRelease {
  Manifest manifest;
  std::string payload;
  std::string keyID;
};

// Checks a release file's envelope against the keys, then reads and checks its manifest.
Result<OpenedRelease> OpenRelease(std::string_view data, const Keys& keys);

}  // namespace tessaron::launcher
