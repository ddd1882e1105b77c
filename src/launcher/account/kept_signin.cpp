// The kept sign-in, account.json: the session token and its end, written as a
// private file that replaces the old one whole. The password is never kept.

#include <cerrno>

#include "common/json.h"
#include "common/text.h"
#include "launcher/account/account.h"
#include "launcher/account/hub.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace tessaron::launcher {

namespace {

constexpr std::size_t kKeptLimit = 4096;

struct keptAccount {
  std::string token;
  std::string expires_at;
  template <class F>
  void fields(F&& f) {
    f("token", token);
    f("expires_at", expires_at);
  }
};

// Reads the whole file through a descriptor that does not follow a link, so
// a link planted in the data folder can't make us read another file.
std::optional<std::string> readSmall(const std::string& path) {
  auto opened = platform::openRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  int fd = *opened;
  std::string data;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kKeptLimit) break;
  }
  ::close(fd);
  return data;
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(platform::systemError("write", path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string Account::keptPath() const { return platform::joinPath(Root, "account.json"); }

namespace {
std::string keptRecord(const std::string& token, SysTime expiresAt) {
  std::string record = "{\"token\":";
  appendJSONString(record, token);
  record += ",\"expires_at\":";
  appendJSONString(record, formatRFC3339(expiresAt));
  record += "}";
  return record;
}
}  // namespace

bool keptRecordFits(const std::string& token, SysTime expiresAt) { return keptRecord(token, expiresAt).size() <= kKeptLimit; }

Status Account::keep(const std::string& token, SysTime expiresAt) const {
  if (auto r = platform::makeDirs(Root, 0755); !r) return r;
  std::string record = keptRecord(token, expiresAt);

  std::string path = keptPath(), tmp = platform::tempNameFor(path);
  if (platform::removePath(tmp) != 0 && errno != ENOENT) return failure(platform::systemError("remove", tmp, errno));
  // Created new and private: an old or planted file (or link) by that name is never reused.
  auto made = platform::createPrivateFile(tmp);
  if (!made) return failure(made.error());
  int fd = *made;
  Status r = [&]() -> Status {
    if (auto w = writeAll(fd, record, tmp); !w) return w;
    if (::fsync(fd) != 0) return failure(platform::systemError("sync", tmp, errno));
    return {};
  }();
  int closed = ::close(fd);
  if (r && closed != 0) r = failure(platform::systemError("close", tmp, errno));
  if (!r) {
    platform::removePath(tmp);
    return r;
  }
  if (auto m = platform::renameFile(tmp, path); !m) {
    platform::removePath(tmp);
    return m;
  }
  (void)platform::syncDir(Root);
  return {};
}

std::string Account::keptToken() const {
  auto data = readSmall(keptPath());
  if (!data || data->size() > kKeptLimit) return {};
  keptAccount k;
  if (!json::read(*data, k) || !headerToken(k.token)) return {};
  auto end = parseRFC3339(k.expires_at);
  if (!end || !(sysNow() < *end)) return {};
  return k.token;
}

Status Account::Forget() const {
  std::string path = keptPath();
  if (platform::removePath(path) != 0 && errno != ENOENT) return failure(platform::systemError("remove", path, errno));
  return {};
}

}  // namespace tessaron::launcher
