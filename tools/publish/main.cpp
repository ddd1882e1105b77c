// tessaron-publish: keys, packages and signed release files for publishers.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/flags.h"
#include "common/writer.h"
#include "launcher/catalogue/catalogue.h"
#include "launcher/delta/chunk_index.h"
#include "launcher/errors/errors.h"
#include "launcher/release/keys.h"
#include "launcher/release/manifest.h"
#include "platform/files.h"
#include "tools/publish/key_file.h"
#include "tools/publish/pack.h"
#include "tools/publish/release_builder.h"

using namespace tessaron;

namespace {

// usageError prints this to stderr after a complaint, and the help flags print it to stdout. Flags
// are declared again in each command's FlagSet, so a new flag or a changed range has to be written
// in both places.
constexpr const char* kUsage =
    "usage: tessaron-publish keygen|pack|release|catalogue|verify [flags]\n"
    "  keygen  -id ID -out FILE [-pub FILE]      make an Ed25519 key pair; prints the ID:BASE64 trusted-key line\n"
    "  pack    -dir DIR -exec PATH -out FILE.tar.gz [-url URL] [-level 0-3]\n"
    "          [-store DIR [-packs] [-paid] [-index-url URL] [-chunk-level 1-19]]\n"
    "  pack    -program FILE -out FILE.tar.gz [-url URL] [-level 0-3] [-store DIR ...]\n"
    "                                            pack a folder, or one launcher program; prints the package's JSON;\n"
    "                                            -store also adds its files to a chunk store for updates that fetch\n"
    "                                            only what changed (-packs: in packs of at most 16 MiB that caches\n"
    "                                            serve well, which first installs read too; -paid: headers for a\n"
    "                                            paid game beside the store)\n"
    "  release -key FILE -channel C -version V -sequence N -package PLATFORM=FILE.json... -out FILE\n"
    "          [-min-launcher N] [-format 1|2|3] [-envelope 1|2] [-created TIME] [-launcher PLATFORM=BUILD:FILE.json...]\n"
    "                                            sign a release file\n"
    "  catalogue -key FILE -in PAYLOAD.json -out FILE [-envelope 1|2]\n"
    "                                            check a catalogue's payload as the launcher would and sign it\n"
    "  verify  -keys ID:BASE64[,...] FILE        open a release file or a catalogue as the launcher would\n";

// Answers 2, the exit status for a wrong command line, for the caller to return as its own. An
// empty message prints the usage text alone, which is how main answers when no command is given.
int usageError(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Gives scripts two kinds of failure to tell apart: 3 when launcher::Classify calls the error
// "refused", 1 for everything else, such as a file that can't be read. With usageError's 2 and
// success's 0 these are the tool's exit statuses.
int failWith(const Error& err) {
  std::fprintf(stderr, "tessaron-publish: %s\n", err.text().c_str());
  return launcher::Classify(err) == "refused" ? 3 : 1;
}

// generateKey has already written the private key to `-out` when the trusted line is printed, and
// the `-pub` file comes last. A failure on `-pub` therefore leaves a usable key behind, and
// running the same command again fails because an existing key file is never overwritten.
int keygen(const std::vector<std::string>& args) {
  std::string id, out, pub;
  FlagSet fs("keygen");
  fs.text("id", &id, "", "the key's id");
  fs.text("out", &out, "", "where to write the private key");
  fs.text("pub", &pub, "", "also write the trusted-key line to this file");
  auto& err = *stderrWriter();
  if (fs.parse(args, err) != FlagSet::Outcome::Parsed) return 2;
  if (id.empty() || out.empty()) return usageError("keygen needs -id and -out");
  auto key = publish::generateKey(id, out);
  if (!key) return failWith(key.error());
  std::printf("%s\n", key->trustedLine().c_str());
  if (!pub.empty())
    if (auto r = platform::writeFileAtomic(pub, key->trustedLine() + "\n"); !r) return failWith(r.error());
  return 0;
}

// Checks the flags, hands them to publish::pack as PackOptions and prints the package's
// description as JSON. That JSON is all that goes to stdout on success, so it can be redirected
// into the file that `release -package PLATFORM=FILE.json` reads. Errors go to stderr.
int packCommand(const std::vector<std::string>& args) {
  publish::PackOptions o;
  std::string level = "1";
  FlagSet fs("pack");
  fs.text("dir", &o.dir, "", "the folder to pack");
  fs.text("exec", &o.exec, "", "the program to start, relative to the folder");
  fs.text("program", &o.program, "", "a launcher package: this one program, at the package's top");
  fs.text("out", &o.out, "", "the .tar.gz to write");
  fs.text("url", &o.url, "", "the package's address in the release (default: the file's name)");
  fs.text("level", &level, "1", "gzip level, 0 to 3");
  std::string chunkLevel = "9";
  fs.text("store", &o.store, "", "a chunk store to add the package's files to");
  fs.text("index-url", &o.indexURL, "", "the chunk index's address in the release (default: its path from the package's folder)");
  fs.text("chunk-level", &chunkLevel, "9", "the chunks' zstd level, 1 to 19");
  fs.boolean("packs", &o.packs, false, "lay the store's chunks into packs (the release's packs member)");
  fs.boolean("paid", &o.paid, false, "a paid game: its index, release file and package kept out of shared caches");
  if (fs.parse(args, *stderrWriter()) != FlagSet::Outcome::Parsed) return 2;
  // The range is tested on the unsigned 64-bit number before it is narrowed to int, so a huge
  // value is refused here and can't wrap into 1 to 19. The level is text up to this point because
  // the flag set hands it over as a string.
  if (auto cl = parseUint64(chunkLevel); !cl || *cl < 1 || *cl > 19) return usageError("-chunk-level is 1 to 19");
  o.chunkLevel = static_cast<int>(*parseUint64(chunkLevel));
  // Accepts two shapes: `-dir` with `-exec`, or `-program` alone, both with `-out`. `-dir game`
  // without `-exec` is refused, and so is `-program` together with `-dir`. `-program` with `-exec`
  // passes, and pack() then takes the given name instead of the program's own.
  if (o.out.empty() || (o.program.empty() && (o.dir.empty() || o.exec.empty())) || (!o.program.empty() && !o.dir.empty()))
    return usageError("pack needs -dir, -exec and -out, or -program and -out");
  // Comparing a single character keeps the subtraction below within 0 to 3: "10" and an empty text
  // fail on their length, "4" on its value, and "2" becomes 2.
  if (level.size() != 1 || level[0] < '0' || level[0] > '3') return usageError("-level is 0, 1, 2 or 3");
  // pack() looks at both options only when it has a store, so without this check they would be
  // dropped silently.
  if ((o.packs || o.paid) && o.store.empty()) return usageError("-packs and -paid are for a store: give -store too");
  o.level = level[0] - '0';
  auto p = publish::pack(o);
  if (!p) return failWith(p.error());
  std::printf("%s\n", launcher::encodePackage(*p).c_str());
  return 0;
}

// Cuts at the first `c`, so the second half may hold the separator again: "linux=a=b.json" gives
// "linux" and "a=b.json". Without a separator the whole text is the first half and the second is
// empty.
std::pair<std::string, std::string> splitAt(const std::string& s, char c) {
  auto p = s.find(c);
  if (p == std::string::npos) return {s, ""};
  return {s.substr(0, p), s.substr(p + 1)};
}

// Builds the manifest in memory from flags and the JSON files that `pack` printed, then signs it.
// The channel, version and creation time go straight into the manifest, while numbers arrive as
// text and are parsed before any file is opened. The output is written only after signing has
// succeeded, so a failed run leaves an earlier release file as it was.
int releaseCommand(const std::vector<std::string>& args) {
  std::string keyPath, out, sequence, minLauncher = "0", format = "1", envelope = "2";
  std::vector<std::string> packages, launchers;
  launcher::Manifest m;
  FlagSet fs("release");
  fs.text("key", &keyPath, "", "the private key file");
  fs.text("channel", &m.Channel, "", "the release channel");
  fs.text("version", &m.Version, "", "the version label");
  fs.text("sequence", &sequence, "", "the release number");
  fs.text("min-launcher", &minLauncher, "0", "the lowest launcher level that may install it");
  fs.text("format", &format, "1", "the manifest's format");
  fs.text("envelope", &envelope, "2", "the envelope's format");
  fs.text("created", &m.Created, "", "when it was made (RFC 3339)");
  fs.list("package", &packages, "PLATFORM=FILE.json, a package as pack printed it");
  fs.list("launcher", &launchers, "PLATFORM=BUILD:FILE.json, a launcher build");
  fs.text("out", &out, "", "the release file to write");
  if (fs.parse(args, *stderrWriter()) != FlagSet::Outcome::Parsed) return 2;
  if (keyPath.empty() || out.empty()) return usageError("release needs -key and -out");
  auto seq = parseUint64(sequence);
  auto minL = parseUint64(minLauncher);
  auto fmtN = parseUint64(format);
  if (!seq || !minL || !fmtN || (envelope != "1" && envelope != "2"))
    return usageError("-sequence, -min-launcher and -format are numbers; -envelope is 1 or 2");
  m.Sequence = *seq;
  m.MinLauncher = static_cast<std::int64_t>(*minL);
  m.Format = static_cast<std::int64_t>(*fmtN);
  for (const auto& p : packages) {
    auto [platform, file] = splitAt(p, '=');
    auto pkg = publish::readPackageJSON(file);
    if (!pkg) return failWith(pkg.error());
    // Keyed by platform: giving the same platform twice keeps the later package.
    m.Packages[platform] = *pkg;
  }
  for (const auto& l : launchers) {
    // Two cuts take the value apart: "linux=7:out/l.json" gives the platform "linux" and the rest
    // "7:out/l.json", which then gives build "7" and file "out/l.json". The '=' has to be cut
    // first, since the build and file are found only in what follows it.
    auto [platform, rest] = splitAt(l, '=');
    auto [build, file] = splitAt(rest, ':');
    auto pkg = publish::readPackageJSON(file);
    auto b = parseUint64(build);
    if (!pkg) return failWith(pkg.error());
    if (!b) return usageError("-launcher is PLATFORM=BUILD:FILE.json");
    launcher::LauncherPackage lp;
    // Assigns just the Package part of the LauncherPackage from the JSON. The build number isn't
    // taken from that file; it comes from the flag and is set on the next line.
    static_cast<launcher::Package&>(lp) = *pkg;
    lp.Build = *b;
    m.Launchers[platform] = lp;
  }
  auto key = publish::readKey(keyPath);
  if (!key) return failWith(key.error());
  // `envelope` was checked to be exactly "1" or "2", so the subtraction gives the number 1 or 2.
  auto signedText = publish::signRelease(m, *key, envelope[0] - '0');
  if (!signedText) return failWith(signedText.error());
  if (auto r = platform::writeFileAtomic(out, *signedText); !r) return failWith(r.error());
  return 0;
}

// The payload goes to signCatalogue as the bytes read from the file, with no parsing here, so its
// refusal arrives as signCatalogue's error. Nothing is written to `-out` unless signing succeeded.
int catalogueCommand(const std::vector<std::string>& args) {
  std::string keyPath, in, out, envelope = "2";
  FlagSet fs("catalogue");
  fs.text("key", &keyPath, "", "the private key file");
  fs.text("in", &in, "", "the catalogue's payload (JSON)");
  fs.text("out", &out, "", "the signed catalogue to write");
  fs.text("envelope", &envelope, "2", "the envelope's format");
  if (fs.parse(args, *stderrWriter()) != FlagSet::Outcome::Parsed) return 2;
  if (keyPath.empty() || in.empty() || out.empty() || (envelope != "1" && envelope != "2"))
    return usageError("catalogue needs -key, -in and -out; -envelope is 1 or 2");
  auto payload = platform::readFile(in);
  if (!payload) return failWith(payload.error());
  auto key = publish::readKey(keyPath);
  if (!key) return failWith(key.error());
  auto signedText = publish::signCatalogue(*payload, *key, envelope[0] - '0');
  if (!signedText) return failWith(signedText.error());
  if (auto r = platform::writeFileAtomic(out, *signedText); !r) return failWith(r.error());
  return 0;
}

// What a package offers beside itself: its chunk store's index and, newer, the
// index of its store of packs, each as the launcher would read the reference.
void printStores(const std::string& platform, const launcher::Package& p) {
  // Runs twice, first for the loose chunks' index and then for the packs' index, so a package that
  // offers both prints two lines in that order.
  for (bool packs : {false, true}) {
    // A Package holding just one of the two references makes indexRefOf judge that one by itself.
    // An unusable packs reference then can't hide a good chunks reference, or the other way round.
    launcher::Package one;
    (packs ? one.Packs : one.Chunks) = packs ? p.Packs : p.Chunks;
    // Three outcomes: an error is printed as unusable but doesn't fail the command, an empty
    // answer means the package has no such store and prints nothing, and a reference prints its
    // address, size and digest.
    auto ref = launcher::delta::indexRefOf(one);
    const char* what = packs ? "packs" : "chunks";
    if (!ref)
      std::printf("%s %s: unusable (%s): launchers download the package\n", what, platform.c_str(), ref.error().text().c_str());
    else if (*ref)
      std::printf("%s %s: index %s, %lld bytes, sha256 %s\n", what, platform.c_str(), (*ref)->URL.c_str(),
                  static_cast<long long>((*ref)->Size), (*ref)->SHA256.c_str());
  }
}

// Finds out what the file is by trying: first as a catalogue, then as a release file, with the
// same keys. The caller doesn't have to say which it is.
int verifyCommand(const std::vector<std::string>& args) {
  std::string keysText;
  FlagSet fs("verify");
  fs.text("keys", &keysText, "", "the trusted keys, ID:BASE64[,...]");
  if (fs.parse(args, *stderrWriter()) != FlagSet::Outcome::Parsed) return 2;
  if (fs.rest().size() != 1) return usageError("verify needs -keys and one file");
  auto keys = launcher::ParseKeys(keysText);
  if (!keys) return failWith(keys.error());
  auto data = platform::readFile(fs.rest()[0]);
  if (!data) return failWith(data.error());
  // Only the signature and malformed errors let the file go on to be tried as a release. Any other
  // error counts as the answer for a catalogue, so it is reported at once instead of being
  // replaced by a misleading complaint about a release file.
  if (auto catalogue = launcher::VerifyCatalogue(*data, *keys); catalogue) {
    std::printf("catalogue %llu, format %lld, %zu games\n", static_cast<unsigned long long>(catalogue->Sequence),
                static_cast<long long>(catalogue->Format), catalogue->Games.size());
    for (const auto& g : catalogue->Games)
      std::printf("game %s: %s, %s, channel %s, key %s, release %s\n", g.ID.c_str(), g.Name.c_str(), g.Access.c_str(), g.Channel.c_str(),
                  g.KeyID.c_str(), g.ReleaseURL.c_str());
    return 0;
  } else if (!catalogue.error().same(launcher::ErrCatalogueSignature) && !catalogue.error().same(launcher::ErrCatalogueMalformed)) {
    // The verdict goes to stdout with the rest of verify's report. failWith then repeats the text
    // on stderr and chooses the exit status.
    std::printf("refused: %s\n", catalogue.error().text().c_str());
    return failWith(catalogue.error());
  }
  // The last attempt, so a file that is neither kind is reported with the release file's error,
  // not the catalogue's.
  auto opened = launcher::OpenRelease(*data, *keys);
  if (!opened) {
    std::printf("refused: %s\n", opened.error().text().c_str());
    return failWith(opened.error());
  }
  const auto& m = opened->manifest;
  std::printf("release file signed by %s\nchannel %s, version %s, release %llu, format %lld, min_launcher %lld\n", opened->keyID.c_str(),
              m.Channel.c_str(), m.Version.c_str(), static_cast<unsigned long long>(m.Sequence), static_cast<long long>(m.Format),
              static_cast<long long>(m.MinLauncher));
  for (const auto& [platform, p] : m.Packages) {
    std::printf("package %s: %s, %lld bytes, sha256 %s, %lld files, %lld bytes unpacked, exec %s\n", platform.c_str(), p.URL.c_str(),
                static_cast<long long>(p.Size), p.SHA256.c_str(), static_cast<long long>(p.Files), static_cast<long long>(p.UnpackedSize),
                p.Exec.c_str());
    printStores(platform, p);
  }
  for (const auto& [platform, l] : m.Launchers)
    std::printf("launcher %s: build %llu, %s, %lld bytes\n", platform.c_str(), static_cast<unsigned long long>(l.Build), l.URL.c_str(),
                static_cast<long long>(l.Size));
  return 0;
}

}  // namespace

// Picks the command by its first argument and returns that command's result as the process's exit
// status.
int main(int argc, char** argv) {
  // Skips the program's name and the command: `tessaron-publish pack -dir x` has argc 4 and leaves
  // "-dir" and "x". With argc 1 or 0 the range starts at argc, where it also ends, so the vector
  // is empty and nothing past argv is read.
  std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen") return keygen(args);
  if (command == "pack") return packCommand(args);
  if (command == "release") return releaseCommand(args);
  if (command == "verify") return verifyCommand(args);
  if (command == "catalogue") return catalogueCommand(args);
  // Help that was asked for is a success on stdout; the same text after a missing or unknown
  // command goes to stderr with status 2.
  if (command == "-h" || command == "-help" || command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return usageError(command.empty() ? "" : "unknown command " + command);
}
