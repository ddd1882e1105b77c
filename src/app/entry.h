// The program's entry: flags, the command word, the data folder, and the
// command that was asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "common/writer.h"

namespace tessaron::app {

struct progressSystem;

// Runs one command line (the words after the program's name); answers the
// exit code. `progress` shows the windowless run's progress (none in tests).
int run(const BuildSettings& settings, const std::string& argv0, const std::vector<std::string>& args, std::shared_ptr<Writer> out,
        std::shared_ptr<Writer> err, const progressSystem* progress = nullptr);

}  // namespace tessaron::app
