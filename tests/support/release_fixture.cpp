/*
 * Builds game and launcher archives in a work folder, signs manifests with keys loaded at
 * construction, and puts the results into a ReleaseHost, from which a launcher run through Launch
 * can fetch them. Packing and releasing are separate steps: a packing method returns a package
 * description, manifest() wraps it, and publish() or publishAt() makes the release visible. Failed
 * key reading or packing is thrown as runtime_error, so a test stops at the setup step that broke.
 * The host is held by reference and must outlive the Publisher.
 */
#include "support/release_fixture.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "launcher/release/envelope.h"
#include "tools/publish/pack.h"
#include "tools/publish/release_builder.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

// Loads the keys up front, so an unreadable key file fails here and not halfway through a test.
// key() uses at(), so a name outside this list throws std::out_of_range.
Publisher::Publisher(ReleaseHost& host) : host_(host) {
  for (const char* name : {"test-1", "test-2", "other-1"}) {
    auto k = publish::readKey(std::string(TEST_KEYS_DIR) + "/" + name + ".key");
    if (!k) throw std::runtime_error(k.error().text());
    keys_.emplace(name, *k);
  }
}

std::string Publisher::folder(const std::string& name, const std::string& behaviour, const std::map<std::string, std::string>& extra) {
  std::string dir = work_ / ("game-" + name);
  // copy_file throws when its target exists, so the folder of an earlier call with the same name
  // has to go first. This also keeps that call's extra files out of the new package.
  fs::remove_all(dir);
  fs::create_directories(dir + "/bin");
  fs::copy_file(TEST_GAME_PATH, dir + "/bin/game");
  writeText(dir + "/behaviour.txt", behaviour);
  for (const auto& [path, content] : extra) {
    // An extra file such as data/maps/one.txt needs data/maps made first; for a file at the top,
    // the parent is the folder itself and nothing happens.
    fs::create_directories(fs::path(dir + "/" + path).parent_path());
    writeText(dir + "/" + path, content);
  }
  return dir;
}

launcher::Package Publisher::game(const std::string& name, const std::string& behaviour, const std::map<std::string, std::string>& extra) {
  std::string dir = folder(name, behaviour, extra);
  std::string out = work_ / (name + ".tar.gz");
  auto p = publish::pack({dir, "bin/game", out, name + ".tar.gz", 1});
  if (!p) throw std::runtime_error(p.error().text());
  host_.file("/alpha/" + name + ".tar.gz", readText(out));
  // The host keeps its own copy of the bytes under each path, so changing the archive on disk
  // later does not change what is served.
  host_.file("/games/" + name + ".tar.gz", readText(out));
  return *p;
}

launcher::Package Publisher::chunkedGame(const std::string& name, const std::string& behaviour,
                                         const std::map<std::string, std::string>& extra) {
  std::string dir = folder(name, behaviour, extra);
  std::string out = work_ / (name + ".tar.gz");
  publish::PackOptions o{dir, "bin/game", out, name + ".tar.gz", 1};
  // Chunked and packed builds share this one folder, and nothing here empties it between calls, so
  // a later version is packed into the store the earlier ones used.
  o.store = storeDir();
  o.chunkLevel = 3;
  auto p = publish::pack(o);
  if (!p) throw std::runtime_error(p.error().text());
  host_.file("/alpha/" + name + ".tar.gz", readText(out));
  serveStore();
  return *p;
}

launcher::Package Publisher::packedGame(const std::string& name, const std::string& behaviour,
                                        const std::map<std::string, std::string>& extra, std::int64_t packLimit) {
  std::string dir = folder(name, behaviour, extra);
  std::string out = work_ / (name + ".tar.gz");
  publish::PackOptions o{dir, "bin/game", out, name + ".tar.gz", 1};
  o.store = storeDir();
  o.chunkLevel = 3;
  o.packs = true;
  o.packLimit = packLimit;
  auto p = publish::pack(o);
  if (!p) throw std::runtime_error(p.error().text());
  host_.file("/alpha/" + name + ".tar.gz", readText(out));
  serveStore();
  return *p;
}

// Maps a store file ab/x to /alpha/store/ab/x. The host holds copies, so this must run after each
// change to the folder. It adds and replaces entries but removes none: a file deleted on disk is
// still served.
void Publisher::serveStore() {
  for (const auto& e : fs::recursive_directory_iterator(storeDir()))
    if (e.is_regular_file()) host_.file("/alpha/store/" + e.path().lexically_relative(storeDir()).generic_string(), readText(e.path()));
}

launcher::LauncherPackage Publisher::launcher(const std::string& name, const std::string& program, std::uint64_t build) {
  std::string dir = work_ / ("launcher-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(program, dir + "/tessaron-launcher");
  std::string out = work_ / (name + ".tar.gz");
  auto p = publish::pack({dir, "tessaron-launcher", out, name + ".tar.gz", 1});
  if (!p) throw std::runtime_error(p.error().text());
  host_.file("/alpha/" + name + ".tar.gz", readText(out));
  launcher::LauncherPackage lp;
  // Fills only the Package part of lp; Build is not part of what pack returns and is set
  // separately.
  static_cast<launcher::Package&>(lp) = *p;
  lp.Build = build;
  return lp;
}

launcher::Manifest Publisher::manifest(std::uint64_t sequence, const std::string& version, const launcher::Package& pkg) {
  launcher::Manifest m;
  m.Format = 1;
  m.Channel = "alpha";
  m.Version = version;
  m.Sequence = sequence;
  m.Packages["linux-amd64"] = pkg;
  return m;
}

// The manifest is sealed as given, and the new text replaces the release served before. The
// returned text can be altered or kept and served again through serveRelease().
std::string Publisher::publish(const launcher::Manifest& m, const std::string& keyName, int envelope) {
  // Signed without the tool's check, so tests can publish what the launcher must refuse.
  std::string text =
      *launcher::sealEnvelope(envelope, launcher::kReleaseDomain, launcher::encodeManifest(m), key(keyName).id, key(keyName).seed);
  serveRelease(text);
  return text;
}

std::string Publisher::publishCatalogue(const std::string& payload, const std::string& keyName) {
  auto text = publish::signCatalogue(payload, key(keyName), 2);
  if (!text) throw std::runtime_error(text.error().text());
  host_.file("/catalogue.json", *text);
  return *text;
}

// `path` starts with a slash and has none at its end: "/beta" serves /beta/release.json.
void Publisher::publishAt(const std::string& path, const launcher::Manifest& m, const std::string& keyName) {
  host_.file(path + "/release.json",
             *launcher::sealEnvelope(2, launcher::kReleaseDomain, launcher::encodeManifest(m), key(keyName).id, key(keyName).seed));
}

void Publisher::serveRelease(const std::string& text) { host_.file("/alpha/release.json", text); }

std::vector<std::string> Launch::flags() const {
  std::vector<std::string> f{"-root",      root,           "-manifest-url", manifestURL,     "-catalogue-url",
                             catalogueURL, "-retry-delay", "10ms",          "-stable-after", "1s"};
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

ProgramResult Launch::operator()(std::vector<std::string> words, const std::map<std::string, std::optional<std::string>>& env) const {
  std::vector<std::string> args = flags();
  args.insert(args.end(), words.begin(), words.end());
  if (wrapper.empty()) return runProgram(program, args, env);
  // With wrapper {"strace", "-f"}, strace is run with -f, then the launcher's path, its flags and
  // the words.
  std::vector<std::string> wrapped(wrapper.begin() + 1, wrapper.end());
  wrapped.push_back(program);
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return runProgram(wrapper.front(), wrapped, env);
}

// Runs `program` directly; `wrapper` takes effect only in operator().
std::unique_ptr<platform::Child> Launch::start(const std::vector<std::string>& words, std::shared_ptr<Writer> err,
                                               std::shared_ptr<Writer> out) const {
  platform::SpawnSpec cmd;
  cmd.program = program;
  cmd.args = flags();
  cmd.args.insert(cmd.args.end(), words.begin(), words.end());
  cmd.env = platform::environment();
  // Outputs on the null device would count as a desktop start, whose lines go to the log.
  cmd.out = out ? std::move(out) : std::make_shared<StringWriter>();
  cmd.err = err ? std::move(err) : std::make_shared<StringWriter>();
  auto child = platform::spawn(cmd);
  // A failed start becomes a null pointer and its error is dropped, so callers must check the
  // result.
  return child ? std::move(*child) : nullptr;
}

// The generator's sequence is fixed by the C++ standard, so the same n and seed give the same
// bytes on each run. Each byte is the low eight bits of one draw.
std::string noise(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 r(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(r());
  return s;
}

}  // namespace tessaron::testing
