// Settling the launcher's own update when it starts: a new build takes the
// launcher's place, a trial that never took over is written off, a build
// that took over but never got far enough gives way to the kept one, and a
// build that gets far enough is confirmed.
#pragma once

#include <string>

#include "common/scope.h"
#include "launcher/selfupdate/self_host.h"

namespace tessaron::launcher {

struct SelfStart {
  // "took-over": a new build has just taken the launcher's place and holds
  // the update lock in `held`; "handed-back": another launcher program was
  // started (and, when that failed, this one carries on); empty: carry on.
  std::string outcome;
  SelfLock held;
  // After a take-over: the launcher's place, which this program now is.
  std::string self;
};

// Called once at the start of the commands that can update, before any other work.
SelfStart StartSelf(const SelfHost& host, const Scope& scope);

// Just before a game starts: confirms this build when it is on trial, under
// the update lock (taken with cancellation by `scope`; given up when it can't
// be had). The caller lets go of a lock kept from a take-over first.
void confirmSelf(const SelfHost& host, const Scope& scope);

// After an update has tried to fetch the release file, with the update lock held.
void confirmSelfLocked(const SelfHost& host);

}  // namespace tessaron::launcher
