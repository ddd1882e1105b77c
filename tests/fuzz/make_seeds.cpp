// Writes a small seed corpus for each fuzz target into DIR/<target>/.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_keys.h"
#include "launcher/release/crypto.h"
#include "launcher/release/envelope.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/gzip.h"
#include "tools/publish/tar_writer.h"

using namespace tessaron::launcher;
namespace fs = std::filesystem;

// Creates the target's folder on first use, and writes in binary so seed bytes reach the disk
// unchanged.
static void put(const fs::path& dir, const std::string& name, const std::string& data) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << data;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fs::path out = argv[1];
  Manifest m;
  m.Format = 2;
  m.Channel = "alpha";
  m.Version = "1.0";
  m.Sequence = 1;
  Package p{"game.tar.gz", 100, std::string(64, 'a'), 200, 2, "bin/game", ""};
  m.Packages["windows-amd64"] = p;
  LauncherPackage lp;
  // Copies the shared package fields into the base part of lp; Build is its own and is set
  // separately.
  static_cast<Package&>(lp) = p;
  lp.Build = 6;
  m.Launchers["windows-amd64"] = lp;
  std::string manifest = encodeManifest(m);
  // Sealed with the same key id and seed that fuzzKeys trusts, so these seeds pass the signature
  // check and let the fuzzer start from input that gets past it.
  std::string e1 = *sealEnvelope(1, kReleaseDomain, manifest, "alpha-1", fuzzSeed());
  std::string e2 = *sealEnvelope(2, kReleaseDomain, manifest, "alpha-1", fuzzSeed());
  std::string c2 = *sealEnvelope(2, kCatalogueDomain, R"({"format":1,"sequence":1,"games":[]})", "alpha-1", fuzzSeed());
  // Both targets also get a catalogue envelope and a bare manifest, which are not release
  // envelopes.
  for (const char* t : {"envelope", "release"}) {
    put(out / t, "v1", e1);
    put(out / t, "v2", e2);
    put(out / t, "catalogue", c2);
    put(out / t, "manifest", manifest);
  }
  put(out / "strict_json", "v2", e2);
  // Holds a nested extra member and a trailing space, two places where strict and lenient reading
  // may differ.
  put(out / "strict_json", "extra", R"({"format":1,"note":[1,{"a":null}],"key_id":"k"} )");
  put(out / "keys", "two", "alpha-1:" + encodeBase64(std::string(32, 'a')) + ", alpha-2:" + encodeBase64(std::string(32, 'b')));
  // Some of these names contain slashes and can't be file names themselves, so each seed file is
  // named by a hash and the name goes into its content.
  for (const char* n : {"bin/game.exe", "a/../b", "aux.txt", "dir./x", "c:x", "a//b"})
    put(out / "entry_name", std::string("n") + std::to_string(std::hash<std::string>()(n)), n);
  // A small package with a folder, a program, a link and a pax long name.
  std::string tar;
  tessaron::publish::TarWriter w([&](std::string_view d) -> tessaron::Status {
    tar.append(d);
    return {};
  });
  (void)w.dir("bin", 0755);
  std::string prog = "#!/bin/sh\n";
  (void)w.file("game", 0755, static_cast<std::int64_t>(prog.size()), [&, done = false]() mutable -> tessaron::Result<std::string> {
    // The writer asks for content until it gets an empty string: the first call hands over the
    // whole program, the second ends the file.
    if (done) return std::string();
    done = true;
    return prog;
  });
  (void)w.symlink("bin/run", "../game");
  (void)w.dir(std::string(120, 'd'), 0755);
  (void)w.finish();
  // The finished tar is compressed in memory, because the unpack target takes its input as a
  // .tar.gz.
  std::string gz;
  GzipWriter g([&](std::string_view d) -> tessaron::Status {
    gz.append(d);
    return {};
  });
  (void)g.write(tar);
  (void)g.finish();
  put(out / "unpack", "small", gz);
  return 0;
}
