/*
 * Turns an event into JSON text for a program to read, or passes its message on to a writer for a
 * person. Neither changes the event.
 */
#include "launcher/engine/events.h"

#include <nlohmann/json.hpp>

namespace tessaron::launcher {

std::string toJSON(const Event& e) {
  nlohmann::ordered_json j;
  j["game"] = e.Game;
  j["op"] = e.Op;
  j["stage"] = e.Stage;
  if (!e.Version.empty()) j["version"] = e.Version;
  if (e.Done != 0) j["done"] = e.Done;
  if (e.Total != 0) j["total"] = e.Total;
  if (!e.Message.empty()) j["message"] = e.Message.shown();
  if (e.Error) j["error"] = nlohmann::ordered_json{{"kind", e.Error->Kind}, {"message", e.Error->Message}};
  if (e.Offline) j["offline"] = true;
  // Bytes that aren't valid UTF-8 come out as the replacement character; with the default handler
  // dump would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

EventSink TextEvents(std::shared_ptr<Writer> w) {
  return [w = std::move(w)](const Event& e) {
    if (!e.Message.empty()) w->say(e.Message);
  };
}

}  // namespace tessaron::launcher
