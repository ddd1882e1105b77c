/*
 * Starts and wires together three local servers: an HTTP checker inside the test process, an nginx
 * origin and a Traffic Server edge, the last two as child processes. The first `get` call runs
 * `start`, which brings them up in that order because each one's configuration names the port of
 * the one before it. A request then travels edge, origin and, for guarded files, checker, whose
 * verdict comes from the function given to `guard`. The origin's access log is the record that
 * `originRequests` reads back, so the log format and the parser have to agree.
 */
#include "support/caching_edge.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/publish/cache_headers.h"

namespace tessaron::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The port in the address is left at 0, so `bind` makes the kernel pick a free one and
// `getsockname` reads back which. The socket is closed before returning, since the server that
// gets the number binds it itself.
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

// Up to 500 tries with 20 ms between them, so about 10 seconds before a server counts as not
// started. The last `accepts` gives the result, whichever way the loop ended.
bool waitFor(int port) {
  for (int i = 0; i < 500 && !accepts(port); ++i) std::this_thread::sleep_for(20ms);
  return accepts(port);
}

// Started so that it ends with this test program, whatever ends it.
std::unique_ptr<platform::Child> startTied(const std::string& program, std::vector<std::string> args) {
  platform::SpawnSpec s;
  s.noInput = true;
  if (fs::exists("/usr/bin/setpriv")) {
    // The arguments become `--pdeathsig KILL -- program` followed by the program's own, and the
    // `--` keeps setpriv from reading those as its options. setpriv then turns into the program by
    // exec, so the child's pid is the server's and `stop` signals the right process.
    args.insert(args.begin(), {"--pdeathsig", "KILL", "--", program});
    s.program = "/usr/bin/setpriv";
  } else {
    s.program = program;
  }
  s.args = std::move(args);
  auto c = platform::spawn(s);
  return c ? std::move(*c) : nullptr;
}

// A null child is accepted, so the destructor also works after a start that failed halfway. The
// wait comes after the signal so that the process has ended before its handle goes.
void stop(std::unique_ptr<platform::Child>& c) {
  if (!c) return;
  ::kill(c->pid(), SIGTERM);
  c->wait();
  c.reset();
}

}  // namespace

// `check` is set from a test's thread and read on the server's thread, so `mu` has to be held for
// both.
struct CachingEdge::Checker {
  httplib::Server server;
  std::thread thread;
  std::mutex mu;
  std::function<bool(const std::string&, const std::string&)> check;
};

CachingEdge* CachingEdge::get(std::string& missing) {
  static std::unique_ptr<CachingEdge> edge;
  static std::string why;
  static bool tried = false;
  // One attempt per program: a failure is remembered too, and later calls return null with the
  // same reason. When `start` fails, `e` is destroyed here and its destructor stops whatever was
  // already running.
  if (!tried) {
    tried = true;
    std::unique_ptr<CachingEdge> e(new CachingEdge());
    if (e->start(why)) edge = std::move(e);
  }
  missing = why;
  return edge.get();
}

bool CachingEdge::start(std::string& why) {
  const std::string nginx = "/usr/sbin/nginx", ats = "/usr/bin/traffic_server", layout = "/usr/bin/traffic_layout";
  if (!fs::exists(ats) || !fs::exists(layout)) {
    why = "Apache Traffic Server is not installed (Debian's trafficserver; scripts/deps installs it)";
    return false;
  }
  if (!fs::exists(nginx)) {
    why = "nginx is not installed (Debian's nginx-light)";
    return false;
  }
  www_ = dir_ / "www";
  fs::create_directories(www_ + "/paid");
  std::string conf = dir_ / "origin";
  fs::create_directories(conf + "/tmp");
  originLog_ = conf + "/origin.log";

  // The grant check the origin asks before it serves a paid game's guarded files.
  checker_ = std::make_unique<Checker>();
  // nginx's auth_request takes a 2xx answer as permission and 403 as refusal. While no check is
  // set the answer is 403, so guarded files are refused until `guard` is called.
  checker_->server.Get(".*", [c = checker_.get()](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard g(c->mu);
    bool ok = c->check && c->check(req.get_header_value("Authorization"), req.get_header_value("X-Morvale-Grant"));
    res.status = ok ? 204 : 403;
  });
  // Binding apart from listening makes the port known before the thread starts; the nginx
  // configuration below has to contain it.
  checkPort_ = checker_->server.bind_to_any_port("127.0.0.1");
  checker_->thread = std::thread([c = checker_.get()] { c->server.listen_after_bind(); });

  // The origin serves the store with the headers the publishing tool writes.
  if (auto r = publish::writeCacheHeaders(conf, false); !r) {
    why = r.error().text();
    return false;
  }
  originPort_ = freePort();
  std::ostringstream n;
  if (::getuid() == 0) n << "user root;\n";  // its workers must read the test's private folder
  // `daemon off` keeps nginx in the foreground, so the child held in `origin_` is its master
  // process. The fields of `log_format o` are read by position in `originRequests`; change both
  // together. In the guarded location, its own `add_header` replaces the server-level one, because
  // nginx inherits that directive only where a level sets none.
  n << "daemon off;\nworker_processes 1;\npid " << conf << "/nginx.pid;\nerror_log " << conf << "/error.log;\n"
    << "events { worker_connections 512; }\nhttp {\n"
    << "  include " << conf << "/cache-headers.nginx;\n"
    << "  map $http_authorization $authorized { \"\" 0; default 1; }\n"
    << "  log_format o '$uri $status $body_bytes_sent \"$http_range\" $authorized';\n"
    << "  access_log " << originLog_ << " o;\n"
    << "  client_body_temp_path " << conf << "/tmp; proxy_temp_path " << conf << "/tmp; fastcgi_temp_path " << conf
    << "/tmp; uwsgi_temp_path " << conf << "/tmp; scgi_temp_path " << conf << "/tmp;\n"
    << "  sendfile on;\n  default_type application/octet-stream;\n"
    << "  server {\n    listen 127.0.0.1:" << originPort_ << ";\n    root " << www_ << ";\n"
    << "    add_header Cache-Control $tessaron_cache_control;\n"
    << "    location = /__grant { internal; proxy_pass http://127.0.0.1:" << checkPort_
    << "; proxy_pass_request_body off; proxy_set_header Content-Length \"\"; }\n"
    // A paid game's release file, package and index: behind the grant, and
    // kept by no shared cache (as `pack -paid` writes the headers).
    << "    location ~ ^/paid/.*(release\\.json|\\.json\\.zst|\\.tar\\.gz)$ {\n"
    << "      auth_request /__grant;\n      add_header Cache-Control \"private, no-store\";\n    }\n"
    << "  }\n}\n";
  writeText(conf + "/nginx.conf", n.str());
  origin_ = startTied(nginx, {"-c", conf + "/nginx.conf", "-p", conf, "-e", conf + "/error.log"});
  if (!origin_ || !waitFor(originPort_)) {
    why = "nginx did not start: " + (fs::exists(conf + "/error.log") ? readText(conf + "/error.log") : "");
    return false;
  }

  // Traffic Server in a runroot of its own: its settings, cache and logs
  // stay in the test's folder.
  std::string rr = dir_ / "edge";
  std::string cmd = layout + " init --path '" + rr + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    why = "traffic_layout init failed";
    return false;
  }
  for (const char* sub : {"etc", "run", "log", "cache", "var"}) fs::create_directories(rr + "/" + sub);
  // Written after `init`, so that this layout is the one left in place, with every path inside the
  // test's folder.
  writeText(rr + "/runroot.yaml", "prefix: " + rr + "\nexec_prefix: " + rr + "\nbindir: " + rr + "/bin\nsbindir: " + rr +
                                      "/bin\nsysconfdir: " + rr + "/etc\ndatadir: " + rr + "/cache\nincludedir: " + rr +
                                      "/include\nlibdir: " + rr + "/lib/trafficserver\nlibexecdir: " + rr +
                                      "/lib/trafficserver/modules\nlocalstatedir: " + rr + "/var\nruntimedir: " + rr +
                                      "/run\nlogdir: " + rr + "/log\ncachedir: " + rr + "/cache\n");
  edgePort_ = freePort();
  // Both waits for another client's fetch come to about 2 seconds: 200 retries of 10 ms to open
  // the object, and 100 of 20 ms to read it while it is written. The background fill settings let
  // a fetch run to its end after its client has left, so the object still reaches the cache.
  writeText(rr + "/etc/records.config", "CONFIG proxy.config.http.server_ports STRING " + std::to_string(edgePort_) +
                                            ":ip-in=127.0.0.1\n"
                                            // As root it keeps running as root (its cache is in the test's folder).
                                            "CONFIG proxy.config.admin.user_id STRING #-1\n"
                                            "CONFIG proxy.config.crash_log_helper STRING /bin/true\n"
                                            "CONFIG proxy.config.reverse_proxy.enabled INT 1\n"
                                            "CONFIG proxy.config.url_remap.remap_required INT 1\n"
                                            // A client's no-cache (the launcher's, for a release file, an index
                                            // or a chunk that came damaged) is a revalidation at the origin.
                                            "CONFIG proxy.config.http.cache.ignore_client_no_cache INT 0\n"
                                            // Players asking at once for what is being fetched wait for it.
                                            "CONFIG proxy.config.cache.enable_read_while_writer INT 1\n"
                                            "CONFIG proxy.config.http.cache.max_open_read_retries INT 200\n"
                                            "CONFIG proxy.config.http.cache.open_read_retry_time INT 10\n"
                                            "CONFIG proxy.config.cache.read_while_writer.max_retries INT 100\n"
                                            "CONFIG proxy.config.cache.read_while_writer_retry.delay INT 20\n"
                                            "CONFIG proxy.config.http.background_fill_active_timeout INT 0\n"
                                            "CONFIG proxy.config.http.background_fill_completed_threshold FLOAT 0\n"
                                            "CONFIG proxy.config.http.insert_response_via_str INT 0\n"
                                            "CONFIG proxy.config.exec_thread.autoconfig INT 0\n"
                                            "CONFIG proxy.config.exec_thread.limit INT 2\n"
                                            "CONFIG proxy.config.accept_threads INT 1\n"
                                            "CONFIG proxy.config.task_threads INT 1\n"
                                            "CONFIG proxy.config.cache.ram_cache.size INT 32M\n"
                                            "CONFIG proxy.config.log.max_secs_per_buffer INT 1\n");
  std::string origin = "http://127.0.0.1:" + std::to_string(originPort_) + "/";
  std::string edge = "http://127.0.0.1:" + std::to_string(edgePort_);
  writeText(rr + "/etc/norange.conf", "rm-header Range\n");
  // The `/whole/` rule stands first because the `/` rule matches those paths as well. With both
  // sides ending in a slash, `/whole/a/b` at the edge becomes `/a/b` at the origin.
  writeText(rr + "/etc/remap.config", "map " + edge + "/whole/ " + origin + " @plugin=header_rewrite.so @pparam=" + rr +
                                          "/etc/norange.conf\n"
                                          "map " +
                                          edge + "/ " + origin + " @plugin=cache_range_requests.so\n");
  writeText(rr + "/etc/storage.config", rr + "/cache 256M\n");
  writeText(rr + "/etc/logging.yaml",
            "logging:\n  formats:\n    - name: edge\n      format: '%<cqup> %<crc> %<pssc> %<psql> %<sssc>'\n"
            "  logs:\n    - filename: edge\n      format: edge\n      mode: ascii\n");
  // Emptied so that no rule or plugin from the installed defaults takes part.
  for (const char* f : {"plugin.config", "cache.config", "hosting.config", "parent.config", "sni.yaml", "socks.config", "splitdns.config",
                        "ssl_multicert.config", "strategies.yaml", "volume.config"})
    writeText(rr + "/etc/" + f, "");
  writeText(rr + "/etc/ip_allow.yaml",
            "ip_allow:\n  - apply: in\n    ip_addrs: 127.0.0.1\n    action: allow\n    methods: ALL\n"
            "  - apply: out\n    ip_addrs: 127.0.0.1\n    action: allow\n    methods: ALL\n");
  edge_ = startTied(ats, {"--run-root=" + rr + "/runroot.yaml"});
  if (!edge_ || !waitFor(edgePort_)) {
    why = "traffic_server did not start: " + (fs::exists(rr + "/log/diags.log") ? readText(rr + "/log/diags.log") : "");
    return false;
  }
  return true;
}

// Goes from the front backwards, so no server loses the one it asks while still running.
// `server.stop()` makes the listening call return, without which the join would never end.
CachingEdge::~CachingEdge() {
  stop(edge_);
  stop(origin_);
  if (checker_) {
    checker_->server.stop();
    if (checker_->thread.joinable()) checker_->thread.join();
  }
}

std::string CachingEdge::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(edgePort_) + path; }
std::string CachingEdge::wholeURL(const std::string& path) const { return url("/whole" + path); }
std::string CachingEdge::originURL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(originPort_) + path; }

// A line such as `/paid/g/release.json 200 512 "-" 1` gives 512 bytes, an empty range and
// `authorized` true; nginx writes `-` for a missing header. `std::quoted` keeps a range containing
// spaces in one piece. The prefix is compared as plain text, so `/g1` also matches `/g10/x`; end
// it with a slash to mean one folder.
std::vector<OriginRequest> CachingEdge::originRequests(const std::string& prefix) const {
  std::vector<OriginRequest> out;
  std::ifstream log(originLog_);
  for (std::string line; std::getline(log, line);) {
    std::istringstream in(line);
    OriginRequest r;
    std::string range;
    int authorized = 0;
    in >> r.path >> r.status >> r.bytes >> std::quoted(range) >> authorized;
    if (!r.path.starts_with(prefix)) continue;
    r.range = range == "-" ? "" : range;
    r.authorized = authorized != 0;
    out.push_back(std::move(r));
  }
  return out;
}

// Replaces the check for the whole program, since all tests share one edge. The handler holds the
// same lock while a check runs, so once this returns the former check is no longer in use, and a
// check must not call `guard` itself.
void CachingEdge::guard(std::function<bool(const std::string&, const std::string&)> check) {
  std::lock_guard g(checker_->mu);
  checker_->check = std::move(check);
}

}  // namespace tessaron::testing
