/*
 * Reports an operation's progress as events to the log and the event sink, and sets up its
 * downloads. The operation's state sits in cur: begin opens it, emit fills an event's gaps from
 * it, and the function begin returns closes it. The Fetcher's callbacks lead back into this
 * launcher, so a Fetcher must not outlive it.
 */
#include "launcher/engine/launcher.h"

#include "launcher/errors/errors.h"
#include "launcher/transfer/fetcher.h"
#include "platform/system.h"

namespace tessaron::launcher {

std::string Launcher::platform() const { return Platform.empty() ? std::string(platform::platformName()) : Platform; }

void Launcher::emit(Event e) {
  if (e.Op.empty()) e.Op = cur.op;
  // A named stage sticks: after a "downloading" event, a logf line without a stage goes out as
  // "downloading" too.
  if (!e.Stage.empty())
    cur.stage = e.Stage;
  else
    e.Stage = cur.stage;
  if (e.Version.empty()) e.Version = cur.version;
  e.Offline = e.Offline || cur.offline;
  e.Game = game();
  if (Log && !e.Message.empty()) Log->line(e.Message.english());
  if (Events) Events(e);
}

void Launcher::stage(const std::string& s, Words message) {
  Event e;
  e.Stage = s;
  e.Message = std::move(message);
  emit(std::move(e));
}

namespace {
std::string usageStageName(const std::string& op) {
  if (op.empty()) return "idle";
  if (op == "start") return "starting";
  if (op == "launcher-update") return "launcher_update";
  return op;
}
}  // namespace

// Operations nest: the returned function holds a copy of the outer state and puts it back, so an
// inner operation must be closed before its outer one.
EndFunc Launcher::begin(const std::string& op) {
  opState outer = cur;
  cur = opState{};
  cur.op = op;
  if (Usage) Usage->Stage(usageStageName(op));
  return [this, outer](const std::optional<Error>& err) {
    Event e;
    // A hand-over to a new build comes as an error but ends the operation as done.
    if (!err || is(*err, ErrHandedOver)) {
      e.Stage = "done";
    } else {
      e.Stage = "failed";
      std::string kind = Classify(*err);
      e.Error = EventError{kind, err->text()};
      e.Offline = kind == "offline";
    }
    emit(std::move(e));
    if (Usage) {
      OperationEnd end{game(), err, cur.op, cur.stage, cur.version, cur.offline, cur.installed, cur.from, cur.dlBytes, cur.dlMs};
      Usage->opEnded(end);
    }
    // Put back only now, since the closing event and the usage report read the inner operation's
    // state.
    cur = outer;
    if (Usage) Usage->Stage(usageStageName(outer.op));
  };
}

Fetcher Launcher::fetcher() {
  Fetcher f;
  f.Client = Client;
  f.UserAgent = userAgent();
  f.Retries = retries();
  f.RetryDelay = retryDelay();
  f.StallTimeout = stall();
  f.DownloadLimit = DownloadLimit;
  f.Budget = Speed;
  f.paidGame = !paid.empty();
  // withGrant runs a request at most twice; with renew true, authorize gets a new grant even when
  // it holds one.
  if (!paid.empty()) {
    f.Authorize = [this](const Scope& scope, const URL& hop, bool renew) { return authorize(scope, hop, renew); };
    f.WithGrant = [this](const std::function<Status(bool)>& request) { return withGrant(request); };
  }
  f.Progress = [this](const DownloadProgress& p) {
    Event e;
    e.Stage = "downloading";
    e.Done = p.done;
    e.Total = p.total;
    e.Message = p.message;
    emit(std::move(e));
  };
  f.Note = [this](const std::string& line) { logf(Words(line)); };
  return f;
}

Result<std::string> Launcher::get(const Scope& scope, const std::string& address, std::size_t limit) {
  return fetcher().get(scope, address, limit);
}

Status Launcher::download(const Scope& scope, const std::string& address, const std::string& part, const std::string& dest,
                          const Package& pkg) {
  return fetcher().download(scope, address, part, dest, pkg);
}

Duration Launcher::retryWait(int n) const {
  // The Fetcher works out the wait from the base delay alone, 2 seconds when RetryDelay is zero.
  Fetcher f;
  f.RetryDelay = retryDelay();
  return f.retryWait(n);
}

Status Launcher::sleep(const Scope& scope, int n) const {
  if (!scope.waitFor(retryWait(n))) return failure(scope.err());
  return {};
}

}  // namespace tessaron::launcher
