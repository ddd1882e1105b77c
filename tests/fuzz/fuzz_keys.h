// The key the fuzz targets trust, and its private half for making seeds.
#pragma once

#include "launcher/release/keys.h"

// A fixed test key (the seed is 32 bytes of 7): fuzzing only.
inline std::string fuzzSeed() { return std::string(32, '\x07'); }
const tessaron::launcher::Keys& fuzzKeys();
