/*
 * Turns finished work into a desktop notice: noticeFor picks the words and Notifier decides
 * whether they go out. Nothing is sent when the player watches, notices are off or no sender was
 * given, and the first failed send goes to the log.
 */
#include "launcher/notify/notifier.h"

#include <fmt/format.h>

namespace tessaron::launcher {

Notice noticeFor(const Finished& f) {
  Notice n;
  n.game = f.game;
  if (f.failed) {
    // An action other than the three named here reads as a repair, and so it does for work that
    // succeeded.
    n.title = f.action == "install"  ? trf("{} couldn't be installed", f.name)
              : f.action == "update" ? trf("{} couldn't be updated", f.name)
              : f.action == "move"   ? trf("{} couldn't be moved", f.name)
                                     : trf("{} couldn't be repaired", f.name);
    n.body = *f.failed;
    return n;
  }
  std::string named = f.version.empty() ? f.name : f.name + " " + f.version;
  if (f.action == "install" || f.action == "update") {
    n.title = trf("{} is ready to play", named);
    n.body = f.action == "install" ? tr("The install is done.") : tr("The update is installed.");
  } else if (f.action == "move") {
    n.title = trf("{} was moved", f.name);
    n.body = f.folder.empty() ? tr("It's ready to play.") : trf("It's in {} now.", f.folder);
  } else {
    n.title = trf("{} was repaired", named);
    n.body = tr("Its files are whole again.");
  }
  return n;
}

Notifier::Notifier(Send send, std::function<void(const std::string&)> log) : send_(std::move(send)), log_(std::move(log)) {}

void Notifier::setOn(bool on) {
  std::lock_guard g(mu_);
  on_ = on;
}

bool Notifier::on() const {
  std::lock_guard g(mu_);
  return on_;
}

void Notifier::finished(const Finished& f, bool watched) {
  if (watched || !on() || !send_) return;
  // mu_ is free while send_ runs, so a slow desktop service holds up neither setOn nor on.
  auto r = send_(noticeFor(f));
  if (r) return;
  std::lock_guard g(mu_);
  if (saidMissing_) return;
  saidMissing_ = true;
  // This runs with mu_ held, so log_ must not call back into this Notifier.
  if (log_) log_(fmt::format("The desktop's notices can't be shown ({}); the launcher goes on without them.", r.error().text()));
}

}  // namespace tessaron::launcher
