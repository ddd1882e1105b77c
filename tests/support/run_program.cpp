#include "support/run_program.h"

#include "platform/process.h"

namespace tessaron::testing {

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env) {
  platform::SpawnSpec spec;
  spec.program = path;
  spec.args = args;
  for (const auto& e : platform::environment()) {
    std::string name = e.substr(0, e.find('='));
    if (!env.count(name)) spec.env.push_back(e);
  }
  for (const auto& [name, value] : env)
    if (value) spec.env.push_back(name + "=" + *value);
  auto out = std::make_shared<StringWriter>();
  auto err = std::make_shared<StringWriter>();
  spec.out = out;
  spec.err = err;
  ProgramResult r;
  auto child = platform::spawn(spec);
  if (!child) {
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
