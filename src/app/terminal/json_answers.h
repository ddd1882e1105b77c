// Answers scripts can read: with -json, `status`, `games`, `verify` and
// `version` print one JSON document on standard output, the same facts as
// their sentences, with "format": 1. Members are only ever added, never
// renamed or removed; a failure is an object with the error's kind and its
// plain words, the exit code as without -json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/error.h"
#include "common/scope.h"
#include "common/writer.h"
#include "launcher/engine/launcher.h"
#include "launcher/engine/verify.h"
#include "launcher/queue/download_queue.h"

namespace tessaron::app {

inline constexpr int kJSONFormat = 1;

using JSON = nlohmann::ordered_json;

// Prints the document on one line.
void printJSON(Writer& out, const JSON& doc);

// A failure as a document: {"format": 1, "error": {"kind", "words", "detail"}};
// answers the exit code `fail` would.
int failJSON(Writer& out, const Error& err);

// What is known on this computer of one game of the library.
JSON gameFacts(const launcher::Launcher& l, const std::string& id, const std::string& name);

int statusJSON(launcher::Launcher& l, const std::string& game, launcher::DownloadQueue& queue, Writer& out);
int gamesJSON(const Scope& scope, launcher::Launcher& l, Writer& out);
JSON verifyJSON(const std::string& id, const launcher::VerifyReport& report);

}  // namespace tessaron::app
