/*
 * Turns the window's state, answers and events into the JSON text the page receives. Builders make
 * a JSON tree, dump() writes it as one line, and scriptSafe() escapes it so that it can stand
 * inside a script element; engine events arrive as text and take only that last step. Most fields
 * are left out at their default, so the page has to read a missing key as empty, false or, for the
 * zoom, 100. The message functions add a type that tells state, event and window apart, and
 * receiveScript() wraps such a message in the call that delivers it.
 */
#include "window/page_state.h"

#include <nlohmann/json.hpp>

#include "common/language.h"

namespace tessaron::window {

namespace {

using J = nlohmann::ordered_json;

void text(J& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void flag(J& j, const char* key, bool v) {
  if (v) j[key] = true;
}

J cardJSON(const Card& c) {
  J j;
  j["id"] = c.id;
  j["name"] = c.name;
  text(j, "summary", c.summary);
  j["access"] = c.access;
  text(j, "art", c.art);
  text(j, "installed", c.installed);
  text(j, "update", c.update);
  flag(j, "owned", c.owned);
  text(j, "price", c.price);
  flag(j, "get_launcher", c.get_launcher);
  // Set as an array first, so a card without actions sends [] where an untouched value would be
  // null.
  j["actions"] = J::array();
  for (const auto& a : c.actions) j["actions"].push_back(a);
  text(j, "busy", c.busy);
  text(j, "note", c.note);
  flag(j, "log_option", c.log_option);
  if (c.news) j["news"] = J{{"title", c.news->title}};
  if (c.size > 0) j["size"] = c.size;
  if (c.previous_size > 0) j["previous_size"] = c.previous_size;
  if (!c.previous.empty()) j["previous"] = c.previous;
  text(j, "place", c.place);
  flag(j, "place_gone", c.place_gone);
  // Zero is sent here, unlike for the sizes around it: a disk with 0 is a real figure, and only a
  // negative one is left out.
  if (c.disk >= 0) j["disk"] = c.disk;
  if (c.need > 0) j["need"] = c.need;
  text(j, "moving_to", c.moving_to);
  text(j, "resume", c.resume);
  if (c.played > 0) j["played"] = c.played;
  text(j, "last_played", c.last_played);
  if (c.queued > 0) j["queued"] = c.queued;
  text(j, "queue_by", c.queue_by);
  flag(j, "queue_running", c.queue_running);
  text(j, "paused", c.paused);
  flag(j, "automatic", c.automatic);
  text(j, "resuming", c.resuming);
  text(j, "queue_note", c.queue_note);
  flag(j, "manual", c.manual);
  text(j, "copy_found", c.copy_found);
  flag(j, "copy_same_disk", c.copy_same_disk);
  text(j, "done_note", c.done_note);
  // A check that found nothing still sends its object, with an empty problems array, so a finished
  // check differs from none.
  if (c.check) {
    J problems = J::array();
    for (const auto& p : c.check->problems) problems.push_back(p);
    j["check"] = J{{"intact", c.check->intact}, {"problems", std::move(problems)}, {"summary", c.check->summary}};
  }
  return j;
}

J stateJSON(const PageState& s) {
  J j;
  j["build"] = s.build;
  text(j, "notice", s.notice);
  flag(j, "loading", s.loading);
  flag(j, "offline", s.offline);
  text(j, "problem", s.problem);
  text(j, "list_note", s.list_note);
  flag(j, "signed_in", s.signed_in);
  J games = J::array();
  for (const auto& c : s.games) games.push_back(cardJSON(c));
  j["games"] = std::move(games);
  if (s.catalogue != 0) j["catalogue"] = s.catalogue;
  flag(j, "has_account", s.has_account);
  flag(j, "signing_in", s.signing_in);
  text(j, "account_problem", s.account_problem);
  flag(j, "unconfirmed", s.unconfirmed);
  text(j, "account_note", s.account_note);
  text(j, "account_stale", s.account_stale);
  flag(j, "fuller_log", s.fuller_log);
  text(j, "log_folder", s.log_folder);
  flag(j, "usage_offered", s.usage_offered);
  flag(j, "usage_data", s.usage_data);
  if (s.download_limit > 0) j["download_limit"] = s.download_limit;
  flag(j, "playtime_off", s.playtime_off);
  text(j, "language", s.language);
  text(j, "dir", s.dir);
  text(j, "language_setting", s.language_setting);
  // The default is 100, not 0, so a zoom of 100 is the one left out.
  if (s.zoom != 100) j["zoom"] = s.zoom;
  if (!s.places.empty()) {
    J places = J::array();
    for (const auto& p : s.places) places.push_back(J{{"path", p.path}, {"shown", p.shown}, {"free", p.free}, {"disk", p.disk}});
    j["places"] = std::move(places);
  }
  if (s.reserve > 0) j["reserve"] = s.reserve;
  flag(j, "choosing_folder", s.choosing_folder);
  text(j, "chosen_folder", s.chosen_folder);
  if (s.downloads) {
    const DownloadSettings& d = *s.downloads;
    // These eight are written even when false or zero, so the page can tell a setting that is off
    // from downloads that aren't offered at all. The fields added below follow the leave-out rule.
    J q{{"at_once", d.at_once},
        {"resume", d.resume},
        {"auto_update", d.auto_update},
        {"update_from", d.update_from},
        {"update_until", d.update_until},
        {"pause_while_playing", d.pause_while_playing},
        {"notifications", d.notifications},
        {"start_with_computer", d.start_with_computer}};
    flag(q, "closed_offered", d.closed_offered);
    text(q, "scheduler_problem", d.scheduler_problem);
    flag(q, "notifications_offered", d.notifications_offered);
    flag(q, "autostart_offered", d.autostart_offered);
    text(q, "autostart_problem", d.autostart_problem);
    text(q, "paused", d.paused);
    j["downloads"] = std::move(q);
  }
  if (s.subscription) {
    J line;
    flag(line, "subscribed", s.subscription->subscribed);
    flag(line, "renewing", s.subscription->renewing);
    // Written even when empty, which also keeps the line an object when both flags are false.
    line["words"] = s.subscription->words;
    j["subscription"] = std::move(line);
  }
  if (s.offer) j["offer"] = J{{"price", s.offer->price}, {"reset", s.offer->reset}};
  flag(j, "subscribing", s.subscribing);
  text(j, "subscribe_problem", s.subscribe_problem);
  if (s.checkout) j["checkout"] = J{{"url", s.checkout->url}, {"for", s.checkout->for_}, {"title", s.checkout->title}};
  return j;
}

J windowJSON(const WindowState& w) { return J{{"maximized", w.maximized}, {"fullscreen", w.fullscreen}, {"active", w.active}}; }

// The arguments ask for no indentation and leave non-ASCII text as UTF-8. With the replace
// handler, invalid UTF-8, as a folder name may hold, becomes U+FFFD; the default handler would
// throw and the whole state would be lost.
std::string dump(const J& j) { return scriptSafe(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); }

}  // namespace

std::string scriptSafe(std::string json) {
  std::string out;
  out.reserve(json.size() + 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, and older JavaScript takes them for
      // line ends inside a string. The loop's own step passes the first byte, the line below the
      // other two.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The first tag that is supported wins, in the order given, setting, system, so an unsupported one
// falls through to the next. The result is the form supportedLanguage() returns, not the tag as
// passed in.
std::string chosenLanguage(std::string_view given, std::string_view setting, std::string_view system) {
  for (std::string_view tag : {given, setting, system})
    if (std::string known = supportedLanguage(tag); !known.empty()) return known;
  return "en";
}

std::string encode(const PageState& s) { return dump(stateJSON(s)); }

std::string encode(const Answer& a) {
  // Both fields can be left out, and an object made beforehand then gives {} instead of null.
  J j = J::object();
  flag(j, "started", a.started);
  text(j, "refused", a.refused);
  return dump(j);
}

std::string encode(const WindowState& w) { return dump(windowJSON(w)); }

std::string stateMessage(const PageState& s) { return dump(J{{"type", "state"}, {"state", stateJSON(s)}}); }

std::string eventMessage(const launcher::Event& e) {
  // The engine writes its own event form; it only needs the script-safe pass.
  return scriptSafe(R"({"type":"event","event":)" + launcher::toJSON(e) + "}");
}

std::string windowMessage(const WindowState& w) { return dump(J{{"type", "window"}, {"window", windowJSON(w)}}); }

// The message goes in unescaped as a JavaScript expression, so pass only what the message
// functions above return. While window.morvale isn't set, the script does nothing and the message
// is dropped.
std::string receiveScript(std::string_view message) {
  std::string s = "window.morvale && window.morvale.receive(";
  s += message;
  s += ")";
  return s;
}

}  // namespace tessaron::window
