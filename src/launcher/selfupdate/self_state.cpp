/*
 * Turns the launcher's record of its builds into JSON and back, and keeps it in one file under
 * `self`. Saving makes the folder, encodes the whole state and replaces the file in one step.
 * Loading goes through the structs' `fields`, while the encoder spells the keys out itself, so a
 * key renamed in one place must be renamed in the other.
 */
#include "launcher/selfupdate/self_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "platform/files.h"

namespace tessaron::launcher {

namespace {

using ordered = nlohmann::ordered_json;

// The build number is written even when it is 0; empty strings and a false flag are left out, and
// false is also the field's default.
ordered installJSON(const SelfInstall& in) {
  ordered j = ordered::object();
  j["build"] = in.Build;
  if (!in.SHA256.empty()) j["sha256"] = in.SHA256;
  if (!in.Target.empty()) j["target"] = in.Target;
  if (!in.Program.empty()) j["program"] = in.Program;
  if (in.Unconfirmed) j["unconfirmed"] = true;
  return j;
}

ordered pendingJSON(const SelfPending& p) {
  ordered j = ordered::object();
  j["build"] = p.Build;
  if (!p.SHA256.empty()) j["sha256"] = p.SHA256;
  if (!p.Staged.empty()) j["staged"] = p.Staged;
  if (!p.Target.empty()) j["target"] = p.Target;
  if (!p.Program.empty()) j["program"] = p.Program;
  if (!p.OldProgram.empty()) j["old_program"] = p.OldProgram;
  // Zero stands for no recorded trial process or start stamp, so that key is left out.
  if (p.TrialPID != 0) j["trial_pid"] = p.TrialPID;
  if (p.TrialStart != 0) j["trial_start"] = p.TrialStart;
  if (!p.TrialSince.empty()) j["trial_since"] = p.TrialSince;
  return j;
}

ordered keptJSON(const SelfKept& k) {
  ordered j = ordered::object();
  j["build"] = k.Build;
  if (!k.SHA256.empty()) j["sha256"] = k.SHA256;
  if (!k.File.empty()) j["file"] = k.File;
  if (!k.Program.empty()) j["program"] = k.Program;
  return j;
}

}  // namespace

bool SelfState::isBad(std::uint64_t build) const { return std::find(Bad.begin(), Bad.end(), build) != Bad.end(); }

void SelfState::addBad(std::uint64_t build) {
  if (!isBad(build)) Bad.push_back(build);
}

std::string selfDir(const std::string& root) { return platform::joinPath(root, "self"); }
std::string selfRecordPath(const std::string& root) { return platform::joinPath(selfDir(root), "self.json"); }

std::string encodeSelf(const SelfState& s) {
  ordered j = ordered::object();
  if (s.Installed) j["installed"] = installJSON(*s.Installed);
  if (s.Pending) j["pending"] = pendingJSON(*s.Pending);
  if (s.Kept) j["kept"] = keptJSON(*s.Kept);
  if (!s.Bad.empty()) j["bad"] = s.Bad;
  // Invalid UTF-8, as a path may hold, is replaced by U+FFFD; with the library's default handler
  // dump would throw instead. The indent is one space.
  return j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<SelfState> loadSelf(const std::string& root) {
  std::string path = selfRecordPath(root);
  auto data = platform::readFile(path);
  if (!data) {
    // Only a missing file means a fresh start here. Another read error goes to the caller and the
    // file stays where it is, since it may still hold a good record.
    if (is(data.error(), platform::ErrNotExist)) return SelfState{};
    return failure(data.error());
  }
  SelfState s;
  if (auto r = json::read(*data, s); !r) {
    // A record no one can read is kept for a person to look at, and the
    // launcher starts over as if it had none.
    (void)platform::renameFile(path, path + ".damaged");
    return SelfState{};
  }
  return s;
}

Status saveSelf(const std::string& root, const SelfState& s) {
  if (auto r = platform::makeDirs(selfDir(root), 0755); !r) return r;
  return platform::writeFileAtomic(selfRecordPath(root), encodeSelf(s), 0644);
}

}  // namespace tessaron::launcher
