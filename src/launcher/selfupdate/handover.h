// Handing the launcher's work to another launcher program, and the small
// record operations every step of the self-update shares.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "launcher/selfupdate/self_host.h"
#include "launcher/selfupdate/self_state.h"

namespace tessaron::launcher {

// The handshake between a launcher and the one it starts.
inline constexpr const char* kSelfTrialVar = "MORVALE_LAUNCHER_SELF_TRIAL";
inline constexpr const char* kSelfParentVar = "MORVALE_LAUNCHER_SELF_PARENT";
inline constexpr const char* kSelfSwappedVar = "MORVALE_LAUNCHER_SELF_SWAPPED";
inline constexpr const char* kSelfLockVar = "MORVALE_LAUNCHER_SELF_LOCK";

// `env` with NAME set to `value` (an earlier NAME=... dropped).
std::vector<std::string> envWith(std::vector<std::string> env, const std::string& name, const std::string& value);

// Starts `path` with this launcher's arguments and `env` in this process's
// stead. The system's own start does not return when it works; an error is
// the failed start's. No error: a replaced start returned, and the caller
// reports the hand-over.
Status handOver(const SelfHost& host, const std::string& path, std::vector<std::string> env);

// Saves the record, or says in the log that it could not and carries on.
void saveSelfSaying(const SelfHost& host, const SelfState& s);

// Removes the staged copy, forgets the pending build and saves.
void dropPending(const SelfHost& host, SelfState& s, const std::string& staged);

void releaseSelfLock(const SelfLock& lock);

}  // namespace tessaron::launcher
