// The record every operation emits, and a sink that prints their messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/writer.h"

namespace tessaron::launcher {

struct EventError {
  std::string Kind;     // "refused", "offline", "cancelled" or "failed"
  std::string Message;  // the error's full text
};

// A version that played a while and then stopped with an error: how it
// ended ("exit code 3") and how long it ran ("6 seconds"), each in words of
// their own, so that the window can say it in a sentence of its own.
struct StoppedAfterPlaying {
  Words how;
  Words ranFor;
};

struct Event {
  std::string Game;
  std::string Op;     // "catalogue", "install", "update", "repair", "start", "rollback", "launcher-update"
  std::string Stage;  // "checking", "downloading", "unpacking", "switching", "starting", "running", "done", "failed"
  std::string Version;
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  Words Message;  // for the player (the page and the terminal) and the log
  std::optional<EventError> Error;
  bool Offline = false;
  std::optional<StoppedAfterPlaying> Stopped;  // on the start's line that says so
};

// The event's JSON form, members left out when empty.
std::string toJSON(const Event& e);

using EventSink = std::function<void(const Event&)>;

// Writes each event's message, when it has one, as a line.
EventSink TextEvents(std::shared_ptr<Writer> w);

}  // namespace tessaron::launcher
