// Lays out a game folder the way an install leaves it: version folders holding
// the test game, and a state record naming them.
#pragma once

#include <string>
#include <vector>

#include "launcher/engine/state.h"

namespace tessaron::testing {

// Copies the test game to ROOT/versions/DIR/bin/game with this behaviour
// ("exit=1 sleep_ms=200", see test_game.cpp); answers the Install for it.
launcher::Install layVersion(const std::string& root, const std::string& dir, const std::string& version, std::uint64_t sequence,
                             const std::string& behaviour, bool confirmed = false);

void writeState(const std::string& root, const launcher::State& s);
launcher::State readState(const std::string& root);

// The problems of the version kept to go back to in the folder `versions`
// (of the game whose records are in `root`), which holds only what the
// current version lacks.
std::vector<std::string> keptProblems(const std::string& root, const std::string& versions, const launcher::State& s);

// What the test game wrote in a version folder's ran.txt (empty if it never ran).
std::string ranLog(const std::string& root, const std::string& dir);

}  // namespace tessaron::testing
