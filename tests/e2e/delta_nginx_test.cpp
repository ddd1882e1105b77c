// A chunk store served as a CDN would serve it: static files behind a real
// nginx over TLS with HTTP/2, the launcher fetching only what changed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "launcher/delta/chunk_index.h"
#include "launcher/engine/launcher.h"
#include "launcher/transfer/install_record.h"
#include "platform/process.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "tools/publish/key_file.h"
#include "tools/publish/pack.h"
#include "tools/publish/release_builder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Leaves sin_port at zero, which makes bind pick an unused loopback port; getsockname then writes
// that port back into the same address. The socket is closed again so that nginx can bind the port
// itself.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Tells whether something listens on the port. It makes a plain TCP connection and no TLS
// handshake, so true means the listener is up and says nothing of the certificate.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The stream is a temporary, so the text is flushed and the file closed when that statement ends:
// the mode change, and whoever reads the file next, finds it complete.
void writeFile(const std::string& path, const std::string& text, bool exec = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (exec) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(DeltaBehindNginx, AnUpdateOverHttp2FetchesOnlyTheNewChunks) {
  const char* nginx = "/usr/sbin/nginx";
  if (!fs::exists(nginx)) GTEST_SKIP() << "nginx is not installed (Debian's nginx-light)";
  testing::TempDir dir;
  std::string www = dir / "www", conf = dir / "nginx";
  // Makes conf itself as well, which has to exist before openssl writes the key and certificate
  // there. The tmp folder below it serves all five of nginx's temporary paths.
  fs::create_directories(conf + "/tmp");
  fs::create_directories(www);

  // A certificate for 127.0.0.1 that the launcher is told to trust.
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      conf + "/key.pem' -out '" + conf + "/cert.pem' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int port = freePort();
  // Started by root, nginx's workers would run as nobody, who can't read the
  // test's private folder.
  std::string user = ::getuid() == 0 ? "user root;\n" : "";
  // "daemon off" keeps nginx in the foreground, so the spawned child is the master process and its
  // pid is the right one for SIGTERM and SIGUSR1 below. The log format (protocol, URI, status) is
  // what the regex near the end parses: change both together.
  writeFile(conf + "/nginx.conf", user + "daemon off;\nworker_processes 1;\npid " + conf + "/nginx.pid;\nerror_log " + conf +
                                      "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                                      "  log_format p '$server_protocol $request_uri $status';\n  access_log " +
                                      conf +
                                      "/access.log p;\n"
                                      "  client_body_temp_path " +
                                      conf + "/tmp; proxy_temp_path " + conf +
                                      "/tmp;\n"
                                      "  fastcgi_temp_path " +
                                      conf + "/tmp; uwsgi_temp_path " + conf + "/tmp; scgi_temp_path " + conf +
                                      "/tmp;\n"
                                      "  server {\n    listen 127.0.0.1:" +
                                      std::to_string(port) +
                                      " ssl http2;\n"
                                      "    ssl_certificate " +
                                      conf + "/cert.pem;\n    ssl_certificate_key " + conf +
                                      "/key.pem;\n"
                                      "    root " +
                                      www + ";\n  }\n}\n");
  platform::SpawnSpec command;
  command.program = nginx;
  // -e sends errors from before the configuration is read to the test's own log, which the
  // readiness check prints when nginx doesn't come up.
  command.args = {"-c", conf + "/nginx.conf", "-p", conf, "-e", conf + "/error.log"};
  auto server = platform::spawn(command);
  ASSERT_TRUE(server) << server.error().text();
  // Stops nginx on every way out of the test, a failed ASSERT (which returns) or an exception
  // included. It is declared after server and dir, so it is destroyed before them: the child
  // handle is still valid and nginx has ended before its folder's object goes.
  struct Stop {
    platform::Child& c;
    ~Stop() {
      ::kill(c.pid(), SIGTERM);
      c.wait();
    }
  } stop{**server};
  // Waits for at most 200 tries of 20 ms, about 4 seconds, and goes on as soon as a connection is
  // taken.
  for (int i = 0; i < 200 && !accepts(port); ++i) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_TRUE(accepts(port)) << testing::readText(conf + "/error.log");

  auto key = publish::generateKey("test-1", conf + "/test-1.key");
  ASSERT_TRUE(key);
  // Publishes one version: writes the game folder, packs it with its chunks into the store both
  // versions share, then signs the manifest and overwrites release.json, which puts that version
  // on offer. A failed pack throws, because gtest's ASSERT macros can't be used in a function that
  // returns a value.
  auto release = [&](int n, const std::map<std::string, std::string>& files) {
    std::string game = dir / ("game" + std::to_string(n));
    writeFile(game + "/bin/game", "#!/bin/sh\nexit 0\n", true);
    for (const auto& [path, text] : files) writeFile(game + "/" + path, text);
    publish::PackOptions o{game, "bin/game", www + "/v" + std::to_string(n) + ".tar.gz", "", 1};
    o.store = www + "/store";
    auto pkg = publish::pack(o);
    if (!pkg) throw std::runtime_error(pkg.error().text());
    auto m = testing::Publisher::manifest(static_cast<std::uint64_t>(n), std::to_string(n) + ".0", *pkg);
    auto text = publish::signRelease(m, *key, 2);
    writeFile(www + "/release.json", *text);
    return *pkg;
  };
  std::string big = testing::noise(2 << 20, 3);
  auto v1 = release(1, {{"data/big.pak", big}, {"data/small.txt", "one"}});

  launcher::Launcher l;
  l.Root = dir / "data";
  l.ManifestURL = "https://127.0.0.1:" + std::to_string(port) + "/release.json";
  l.Channel = "alpha";
  l.Keys = {{"test-1", key->publicKey}};
  auto client = std::make_shared<launcher::ClientSettings>();
  client->caFile = conf + "/cert.pem";
  l.Client = client;
  Scope scope;
  auto first = l.Update(scope);
  ASSERT_FALSE(first.err) << first.err->text();

  // Moves every byte after the first MiB by 3,000, so blocks cut at fixed offsets would stop
  // matching from there on. The changed string stays in big for the comparison at the end.
  big.insert(1 << 20, testing::noise(3000, 4));
  auto v2 = release(2, {{"data/big.pak", big}, {"data/small.txt", "two"}});
  // Drops the requests of the first install, so the log read below holds only those of the second
  // update.
  std::ofstream(conf + "/access.log", std::ios::trunc).close();
  ::kill((*server)->pid(), SIGUSR1);  // nginx reopens its log
  // A signal is handled some time after kill returns; the pause lets nginx reopen the log before
  // the update makes requests.
  std::this_thread::sleep_for(milliseconds(200));
  auto second = l.Update(scope);
  ASSERT_FALSE(second.err) << second.err->text();
  EXPECT_EQ(second.action, "updated");

  auto ids = [&](const launcher::Package& p) {
    std::set<std::string> out;
    auto x = launcher::delta::readIndex(testing::readText(www + "/store/index/" + p.SHA256 + ".json.zst"), p);
    for (const auto& f : x->Files)
      for (const auto& c : f.Chunks) out.insert(c.ID);
    return out;
  };
  // wanted is worked out from the two published indexes and asked from nginx's log, so the
  // comparison doesn't rely on the launcher's own account. Both are sets: a chunk used in several
  // places counts once, and so does one requested twice.
  std::set<std::string> wanted, asked, protocols;
  for (const auto& id : ids(v2))
    if (!ids(v1).contains(id)) wanted.insert(id);
  std::ifstream log(conf + "/access.log");
  // A chunk comes whole or as a patch made from one the launcher holds.
  std::regex line(R"((\S+) /store/(?:chunks|patches)/../([0-9a-f]{64})(?:-[0-9a-f]{64})?\.zst 200)");
  // Group 1 is the protocol and group 2 the id of the chunk the launcher ends up with. A patch's
  // second id, the chunk it is made from, is matched but not captured, and only answers with
  // status 200 count.
  for (std::string s; std::getline(log, s);) {
    std::smatch m;
    if (std::regex_match(s, m, line)) {
      protocols.insert(m[1]);
      asked.insert(m[2]);
    }
    EXPECT_EQ(s.find("/v2.tar.gz"), std::string::npos) << "the whole package was fetched";
  }
  EXPECT_EQ(asked, wanted);
  // One chunk or patch fetched over HTTP/1.1 would add a second element, and a log without
  // matching lines would leave the set empty; both fail here.
  EXPECT_EQ(protocols, std::set<std::string>{"HTTP/2.0"});
  std::string version = l.Root + "/versions/r000002";
  EXPECT_TRUE(launcher::VerifyInstall(version).empty());
  EXPECT_EQ(testing::readText(version + "/data/big.pak"), big);
}

}  // namespace
}  // namespace tessaron
