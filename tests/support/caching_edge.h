// A caching edge as publishers put in front of their store: nginx on
// 127.0.0.1 as the origin (serving a folder with the cache headers the
// publishing tool writes, its requests logged) and Apache Traffic Server in
// front of it as a caching reverse proxy with a private runroot, each range
// asked for kept as an object of its own. Started once per test program, at
// first use; both end with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace tessaron::testing {

// One request the origin answered, as its log has it.
struct OriginRequest {
  std::string path;
  int status = 0;
  std::int64_t bytes = 0;   // of the body
  std::string range;        // the Range asked for, empty for none
  bool authorized = false;  // it carried an Authorization header
};

class CachingEdge {
 public:
  // The edge of this test program; nothing when trafficserver or nginx is
  // not installed, with the reason in `missing`.
  static CachingEdge* get(std::string& missing);
  ~CachingEdge();

  // The origin's folder; a test keeps to a folder of its own in it.
  const std::string& www() const { return www_; }
  // `path` (from /) through the edge; through a second edge that drops every
  // Range (a cache that answers with the whole object); at the origin.
  std::string url(const std::string& path) const;
  std::string wholeURL(const std::string& path) const;
  std::string originURL(const std::string& path) const;
  // The origin's requests so far whose path starts with `prefix`.
  std::vector<OriginRequest> originRequests(const std::string& prefix) const;
  // Files under /paid/ whose names are not digests (release files, packages,
  // indexes) are served only when `check` passes the request's
  // Authorization and X-Morvale-Grant.
  void guard(std::function<bool(const std::string& authorization, const std::string& grant)> check);

 private:
  CachingEdge() = default;
  bool start(std::string& why);

  TempDir dir_;
  std::string www_, originLog_;
  int originPort_ = 0, edgePort_ = 0, checkPort_ = 0;
  std::unique_ptr<platform::Child> origin_, edge_;
  struct Checker;
  std::unique_ptr<Checker> checker_;
};

}  // namespace tessaron::testing
