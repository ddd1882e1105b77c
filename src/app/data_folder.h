// Where the launcher keeps its data, and where its own program is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tessaron::app {

using EnvReader = std::function<std::optional<std::string>(const std::string&)>;
using HomeFinder = std::function<Result<std::string>()>;

// The default data folder on `system` ("windows", "darwin" or any other).
Result<std::string> rootFor(std::string_view system, const EnvReader& getenv, const HomeFinder& home, bool staging);

// The program's own path: the system's answer, else an absolute first
// argument, with links resolved when they resolve; empty when unknown.
std::string resolveSelf(const std::function<std::string()>& executable, const std::vector<std::string>& argv);

}  // namespace tessaron::app
