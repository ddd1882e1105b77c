// The launcher updating itself when the release file offers a newer build:
// download, check, keep the running build, stage the new one and hand over.
#pragma once

#include "common/error.h"
#include "common/scope.h"
#include "launcher/release/manifest.h"
#include "launcher/selfupdate/self_host.h"
#include "launcher/selfupdate/self_state.h"

namespace tessaron::launcher {

// Runs while the caller holds the update lock `lock`. No error: nothing to
// do, or the update failed and this launcher carries on. ErrHandedOver: a
// new build was started in this one's stead (with the system's own start,
// that never returns here).
Status selfUpdate(const SelfHost& host, const Scope& scope, const SelfLock& lock, const Manifest& m);

// The download, checks, copies and hand-over for one offered build, with the
// update lock held (it is not passed to the new build); changes `state`.
Status replaceSelf(const SelfHost& host, const Scope& scope, SelfState& state, const LauncherPackage& entry);

}  // namespace tessaron::launcher
