#include "app/terminal/password_prompt.h"

#include <openssl/crypto.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.h"

namespace tessaron::app {

const Error errNoTerminal = Error::said("Sign in from a terminal or the launcher's window, where your password stays hidden as you type.",
                                        Error::make("the standard input is not a terminal whose echo can be turned off"));

namespace {

constexpr std::size_t kLineLimit = 1025;

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

#ifdef _WIN32
// The console's own echo goes off; a standard input that is not a console
// can't hide what is typed.
Result<std::function<void()>> hideInput(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD before = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &before)) return failure(Error::make("the standard input is not a console"));
  DWORD hidden = (before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  if (!SetConsoleMode(h, hidden)) return failure(Error::make("the console's echo could not be turned off"));
  return std::function<void()>([h, before] { SetConsoleMode(h, before); });
}
#else
Result<std::function<void()>> hideInput(int fd) {
  termios before{};
  if (::tcgetattr(fd, &before) != 0) return failure(platform::systemError("tcgetattr", "standard input", errno));
  termios hidden = before;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ICANON | ISIG;
  // Ctrl+\ would end the process at once, with no way back to the echo;
  // while the password is typed it does nothing (Ctrl+C stops the asking).
  hidden.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (::tcsetattr(fd, TCSANOW, &hidden) != 0) return failure(platform::systemError("tcsetattr", "standard input", errno));
  return std::function<void()>([fd, before] { ::tcsetattr(fd, TCSANOW, &before); });
}
#endif

// The standard input behind a 4,096-byte buffer. A read left running after a
// cancellation finishes on its own; the lock keeps it apart from a later one.
struct Prompt::Input {
  explicit Input(int f) : fd(f) {}
  int fd;
  std::mutex mu;
  std::string pending;  // read but not yet handed out
  ~Input() { wipe(pending); }
};

namespace {

// One read's result, shared between the reading task and the asking one.
struct Reading {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  bool atEnd = false;  // the input ended before any text
  std::string text;
  std::optional<Error> err;
  ~Reading() { wipe(text); }
};

}  // namespace

Prompt::Prompt(int fd, std::shared_ptr<Writer> out, HideFn hide)
    : in_(std::make_shared<Input>(fd)), fd_(fd), out_(std::move(out)), hide_(std::move(hide)) {}

Result<std::string> Prompt::line(const Scope& scope, const std::function<void()>& restore) {
  auto reading = std::make_shared<Reading>();
  std::thread([in = in_, reading] {
    std::lock_guard inLock(in->mu);
    std::string text;
    std::optional<Error> err;
    bool atEnd = false;
    for (;;) {
      if (auto nl = in->pending.find('\n'); nl != std::string::npos) {
        text.assign(in->pending, 0, nl + 1);
        OPENSSL_cleanse(in->pending.data(), nl + 1);
        in->pending.erase(0, nl + 1);
        break;
      }
      char buf[4096];
      ssize_t n = ::read(in->fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = platform::systemError("read", "standard input", errno);
        break;
      }
      if (n == 0) {  // the end of the input: what came before counts as a line
        text = std::move(in->pending);
        in->pending.clear();
        atEnd = text.empty();
        break;
      }
      in->pending.append(buf, static_cast<std::size_t>(n));
      OPENSSL_cleanse(buf, static_cast<std::size_t>(n));
    }
    std::lock_guard g(reading->mu);
    reading->text = std::move(text);
    reading->err = std::move(err);
    reading->atEnd = atEnd;
    reading->done = true;
    reading->cv.notify_all();
  }).detach();

  std::unique_lock lock(reading->mu);
  bool done = reading->cv.wait(lock, scope.token(), [&] { return reading->done; });
  if (restore) restore();
  if (!done) return failure(scope.err());
  if (reading->err) return failure(*reading->err);
  if (reading->atEnd) return failure(ErrCancelled);
  std::string& t = reading->text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (t.size() > kLineLimit) {
    OPENSSL_cleanse(t.data() + kLineLimit, t.size() - kLineLimit);
    t.resize(kLineLimit);
  }
  std::string out;
  out.reserve(t.size());
  out.append(t);
  return out;
}

Result<launcher::Credentials> Prompt::ask(const Scope& scope) {
  auto probe = hide_(fd_);
  if (!probe) return failure(withDetail(errNoTerminal, probe.error().text()));
  (*probe)();
  out_->write(Words("Email address: ").terminal());
  auto email = line(scope, {});
  if (!email) {
    // The terminal showed ^C after the question: what follows starts a line of its own.
    if (scope.cancelled()) out_->write("\n");
    return failure(email.error());
  }
  if (email->empty()) return failure(ErrCancelled);
  out_->write(Words("Password (it doesn't show as you type): ").terminal());
  auto restore = hide_(fd_);
  if (!restore) {
    out_->write("\n");
    return failure(withDetail(errNoTerminal, restore.error().text()));
  }
  auto password = line(scope, *restore);
  out_->write("\n");
  if (!password) return failure(password.error());
  return launcher::Credentials{std::move(*email), std::move(*password)};
}

std::shared_ptr<Prompt> stdinPrompt(std::shared_ptr<Writer> out) { return std::make_shared<Prompt>(0, std::move(out)); }

}  // namespace tessaron::app
