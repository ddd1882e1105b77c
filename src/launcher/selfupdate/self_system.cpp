// This computer's system calls for the self-update.
#include <thread>

#include "launcher/selfupdate/self_host.h"
#include "platform/files.h"
#include "platform/handover.h"
#include "platform/process.h"
#include "platform/system.h"

namespace tessaron::launcher {

SelfSystem SelfSystem::native() {
  SelfSystem s;
  // Where a running program's file can be renamed over and a process
  // replaced in place, the program is swapped before the hand-over and the
  // held lock goes across with it; elsewhere the new program swaps itself in.
  s.handoverByStart = platform::kHandoverByStart;
  s.pid = platform::processID();
  s.rename = platform::renameFile;
  s.waitForExit = platform::waitProcess;
  s.start = platform::execReplace;
  s.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  s.startStamp = platform::processStartStamp;
  s.runs = platform::processRuns;
  s.kill = platform::killProcess;
  s.environment = platform::environment;
  s.getEnv = platform::getEnv;
  s.unsetEnv = platform::unsetEnv;
  return s;
}

}  // namespace tessaron::launcher
