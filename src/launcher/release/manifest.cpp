/*
 * Opens signed release files and writes manifests as JSON. Reading goes from the envelope's
 * signature to the JSON and then to Manifest::Validate, which runs Package::validate on each
 * package and puts the platform's name before its short detail. Writing runs none of these checks;
 * both encoders share packageJSON, so a package looks the same alone and inside a manifest.
 */
#include "launcher/release/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "launcher/errors/errors.h"
#include "launcher/release/envelope.h"
#include "launcher/release/names.h"
#include "launcher/release/patterns.h"

namespace tessaron::launcher {

namespace {

Error malformed(std::string_view detail) { return withDetail(ErrMalformed, detail); }

// Limits that admit the largest games (50 to 150 GB, a few million files)
// with room to spare; what a package may really cost this computer is bounded
// by its signed sizes and the free-space check before anything is written.
constexpr std::int64_t kMaxSize = 1LL << 40;
// 1 << 40 bytes is 1 TiB; a size of exactly that still passes.
constexpr std::int64_t kMaxUnpacked = 1LL << 40;
constexpr std::int64_t kMaxFiles = 4000000;
// 256 MiB, held against both the packed and the unpacked size of a launcher, on top of the general
// limits.
constexpr std::int64_t kMaxLauncherSize = 268435456LL;

// Rebuilds a value that was kept as read, calling itself for nested arrays and objects. In an
// object names[i] belongs to items[i], so the two lists must stay the same length; a name that
// comes twice keeps its first position and takes the last value.
nlohmann::ordered_json toJSON(const json::Value& v) {
  using K = json::Value::Kind;
  switch (v.kind) {
    case K::Null:
      return nullptr;
    case K::Bool:
      return v.boolean;
    case K::Integer:
      return v.integer;
    case K::Unsigned:
      return v.unsignedValue;
    case K::Float:
      // A float is held as text and goes through a number here, so its spelling may change: 1.50
      // is written as 1.5. The false makes text that doesn't parse a discarded value instead of an
      // exception.
      return nlohmann::ordered_json::parse(v.text, nullptr, false);
    case K::String:
      return v.text;
    case K::Array: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const auto& item : v.items) a.push_back(toJSON(item));
      return a;
    }
    case K::Object: {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      for (std::size_t i = 0; i < v.items.size(); ++i) o[v.names[i]] = toJSON(v.items[i]);
      return o;
    }
  }
  return nullptr;
}

// Keys come out in the order they are set here, because ordered_json keeps insertion order.
nlohmann::ordered_json packageJSON(const Package& p) {
  nlohmann::ordered_json j;
  j["url"] = p.URL;
  j["size"] = p.Size;
  j["sha256"] = p.SHA256;
  j["unpacked_size"] = p.UnpackedSize;
  j["files"] = p.Files;
  j["exec"] = p.Exec;
  if (!p.PlatformSigning.empty()) j["platform_signing"] = p.PlatformSigning;
  // A Null value leaves the key out instead of writing null; packs below does the same.
  if (p.Chunks.kind != json::Value::Kind::Null) j["chunks"] = toJSON(p.Chunks);
  if (p.Packs.kind != json::Value::Kind::Null) j["packs"] = toJSON(p.Packs);
  return j;
}

}  // namespace

// Stops at the first field that fails. Chunks and Packs aren't looked at, so a package whose chunk
// data is unusable still passes and can be downloaded whole.
Status Package::validate() const {
  if (URL.empty() || URL.size() > 500) return failure(Error::make("url"));
  if (Size < 1 || Size > kMaxSize) return failure(Error::make("size"));
  if (!isSHA256Hex(SHA256)) return failure(Error::make("sha256"));
  if (UnpackedSize < 1 || UnpackedSize > kMaxUnpacked) return failure(Error::make("unpacked_size"));
  if (Files < 1 || Files > kMaxFiles) return failure(Error::make("files"));
  if (auto r = checkEntryName(Exec); !r) return failure(Error::make("exec: " + r.error().text()));
  return {};
}

Status Manifest::Validate() const {
  // Tested before everything else, so a newer format is reported as too new and not as malformed
  // by rules it may no longer follow. Format 4 ends here, 0 on the next line, and 1 to 3 go on.
  if (Format > 3) return failure(withDetail(ErrFormatTooNew, fmt::format("format {}", Format)));
  if (Format <= 0) return failure(malformed(fmt::format("format {}", Format)));
  if (!isChannel(Channel)) return failure(malformed("channel"));
  if (!isVersion(Version)) return failure(malformed("version"));
  if (Sequence == 0) return failure(malformed("sequence"));
  if (MinLauncher < 0) return failure(malformed("min_launcher"));
  if (Packages.empty()) return failure(malformed("no packages"));
  for (const auto& [platform, pkg] : Packages)
    if (auto r = pkg.validate(); !r) return failure(malformed(fmt::format("package {}: {}", platform, r.error().text())));
  // Launchers need format 2 or later, and the app fields below need format 3.
  if (Format == 1 && !Launchers.empty()) return failure(malformed(fmt::format("launchers in format {}", Format)));
  for (const auto& [platform, lp] : Launchers) {
    // Covers only the fields shared with a game's package; build, app and tree hash are checked in
    // the rest of the loop.
    if (auto r = lp.validate(); !r) return failure(malformed(fmt::format("launcher {}: {}", platform, r.error().text())));
    if (lp.Build == 0) return failure(malformed(fmt::format("launcher {}: build", platform)));
    if (lp.Size > kMaxLauncherSize || lp.UnpackedSize > kMaxLauncherSize)
      return failure(malformed(fmt::format("launcher {}: too large", platform)));
    // Either field alone brings in all the checks, so they must come together: an app without a
    // hash fails at tree_sha256, a hash without an app fails at the app's name.
    if (!lp.App.empty() || !lp.TreeSHA256.empty()) {
      if (Format < 3) return failure(malformed(fmt::format("launcher {}: an app in format {}", platform, Format)));
      if (auto r = checkAppName(lp.App); !r) return failure(malformed(fmt::format("launcher {}: app: {}", platform, r.error().text())));
      // The added slash makes the app a whole path part: with App "Tool.app", "Tool.app/bin/tool"
      // passes and "Tool.apple/tool" doesn't.
      if (!lp.Exec.starts_with(lp.App + "/"))
        return failure(malformed(fmt::format("launcher {}: the program is outside the app", platform)));
      if (!isSHA256Hex(lp.TreeSHA256)) return failure(malformed(fmt::format("launcher {}: tree_sha256", platform)));
    }
  }
  return {};
}

// Indented by one space and, unlike encodeManifest, without a line break at the end.
std::string encodePackage(const Package& p) { return packageJSON(p).dump(1); }

// Platforms are written in the sorted order of their maps, so equal manifests give equal text.
// Text that isn't valid UTF-8 makes dump throw.
std::string encodeManifest(const Manifest& m) {
  nlohmann::ordered_json j;
  j["format"] = m.Format;
  j["channel"] = m.Channel;
  j["version"] = m.Version;
  j["sequence"] = m.Sequence;
  if (!m.Created.empty()) j["created"] = m.Created;
  if (m.MinLauncher != 0) j["min_launcher"] = m.MinLauncher;
  if (!m.Protocol.empty()) j["protocol"] = m.Protocol;
  nlohmann::ordered_json packages = nlohmann::ordered_json::object();
  for (const auto& [platform, p] : m.Packages) packages[platform] = packageJSON(p);
  j["packages"] = std::move(packages);
  if (!m.Launchers.empty()) {
    nlohmann::ordered_json launchers = nlohmann::ordered_json::object();
    for (const auto& [platform, lp] : m.Launchers) {
      // Takes the Package part of lp; the launcher's own keys follow the shared ones.
      auto e = packageJSON(lp);
      e["build"] = lp.Build;
      if (!lp.App.empty()) e["app"] = lp.App;
      if (!lp.TreeSHA256.empty()) e["tree_sha256"] = lp.TreeSHA256;
      launchers[platform] = std::move(e);
    }
    j["launchers"] = std::move(launchers);
  }
  return j.dump(1) + "\n";
}

Result<OpenedRelease> OpenRelease(std::string_view data, const Keys& keys) {
  auto env = openEnvelope(data, keys, kReleaseDomain, kReleaseLimit, {ErrMalformed, ErrUnknownKey, ErrBadSignature});
  if (!env) return failure(env.error());
  OpenedRelease out;
  if (auto r = json::read(env->payload, out.manifest); !r) return failure(withDetail(ErrMalformed, r.error().text()));
  // Passed on unchanged, so a caller can still tell ErrFormatTooNew from ErrMalformed.
  if (auto r = out.manifest.Validate(); !r) return failure(r.error());
  // Moved only now, since the manifest was read from this text.
  out.payload = std::move(env->payload);
  out.keyID = std::move(env->keyID);
  return out;
}

}  // namespace tessaron::launcher
