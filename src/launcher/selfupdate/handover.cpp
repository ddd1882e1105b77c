#include "launcher/selfupdate/handover.h"

#include "launcher/selfupdate/program_files.h"

namespace tessaron::launcher {

std::vector<std::string> envWith(std::vector<std::string> env, const std::string& name, const std::string& value) {
  std::string prefix = name + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(prefix + value);
  return env;
}

Status handOver(const SelfHost& host, const std::string& path, std::vector<std::string> env) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), host.SelfArgs.begin(), host.SelfArgs.end());
  // A process replaced in place keeps its id, so only a started one waits.
  if (host.System.handoverByStart) env = envWith(std::move(env), kSelfParentVar, std::to_string(host.System.pid));
  // The end of this process is a hand-over, not a crash, unless the start fails.
  if (host.Usage) host.Usage->HandOver();
  if (host.BeforeHandOver) host.BeforeHandOver();
  auto started = host.System.start(path, argv, env);
  if (!started && host.Usage) host.Usage->Resume();
  return started;
}

void saveSelfSaying(const SelfHost& host, const SelfState& s) {
  if (auto r = saveSelf(host.Root, s); !r) host.logf("The launcher could not record its update ({}).", r.error().text());
}

void dropPending(const SelfHost& host, SelfState& s, const std::string& staged) {
  removeSelfCopy(staged);
  s.Pending.reset();
  saveSelfSaying(host, s);
}

void releaseSelfLock(const SelfLock& lock) {
  if (!lock) return;
  lock->unlock();
  lock->close();
}

}  // namespace tessaron::launcher
