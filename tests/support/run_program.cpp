/*
 * Starts a program with an adjusted copy of this process's environment, waits for it to end, and
 * returns its exit code, signal and both output streams as text.
 */
#include "support/run_program.h"

#include "platform/process.h"

namespace tessaron::testing {

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env, const std::string& dir) {
  platform::SpawnSpec cmd;
  cmd.program = path;
  cmd.dir = dir;
  cmd.args = args;
  for (const auto& e : platform::environment()) {
    std::string name = e.substr(0, e.find('='));
    // Inherited entries that env mentions are skipped, so the next loop can add the new value
    // without a duplicate name, and a nullopt simply stays out.
    if (!env.count(name)) cmd.env.push_back(e);
  }
  for (const auto& [name, value] : env)
    if (value) cmd.env.push_back(name + "=" + *value);
  auto out = std::make_shared<StringWriter>();
  auto err = std::make_shared<StringWriter>();
  cmd.out = out;
  cmd.err = err;
  cmd.noInput = true;  // a test's program never reads the terminal the tests run from
  ProgramResult r;
  auto child = platform::spawn(cmd);
  if (!child) {
    // A failed start is a result, not an exception: code stays -1.
    r.err = child.error().text();
    return r;
  }
  auto st = (*child)->wait();
  r.code = st.code;
  r.signal = st.signal;
  r.out = out->str();
  r.err = err->str();
  return r;
}

}  // namespace tessaron::testing
