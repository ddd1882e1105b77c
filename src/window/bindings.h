// The page's calls: their names, the arguments each takes, the words of a
// call with the wrong ones, and what each does on the bridge.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "window/arguments.h"

namespace tessaron::window {

class Bridge;

struct Binding {
  std::string_view name;
  // The argument lists it accepts; none: it takes nothing and ignores extras.
  std::vector<std::vector<Want>> forms;
  std::string_view badArgs;  // the failed call's text for other arguments
  std::function<Result<std::string>(Bridge&, const std::vector<Arg>&)> run;

  // Reads the raw arguments and runs the call; its value as JSON text.
  Result<std::string> call(Bridge& b, const std::vector<std::string>& raw) const;
};

// The fifteen calls, in the order they are bound.
const std::vector<Binding>& bindingTable();

}  // namespace tessaron::window
