// What the page receives: the whole page state, a single engine event, the
// window's state, and the answer to a call, each written as the JSON the page
// reads. Texts are written so that the JSON can sit inside a script as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/engine/events.h"
#include "window/view.h"

namespace tessaron::window {

struct CardNews {
  std::string title;
};

// What "Verify files" found, shown on the card until the next action.
struct CardCheck {
  bool intact = false;
  std::vector<std::string> problems;  // "data/level3.pak: damaged"
  std::string summary;
};

struct Card {
  std::string id, name, summary, access, art, installed, update;
  bool owned = false;
  std::string price;
  bool get_launcher = false;
  std::vector<std::string> actions;
  std::string busy, note;
  bool log_option = false;
  std::optional<CardNews> news;
  std::int64_t size = 0;           // the installed versions' bytes
  std::int64_t previous_size = 0;  // of which what is kept to go back to the version before
  std::string previous;            // that version
  std::string place;               // the folder they are in
  bool place_gone = false;         // on a disk that isn't connected
  int disk = -1;                   // the disk of the places offered they are on (GamePlace::disk), if any
  std::int64_t need = 0;           // not installed: what an install takes on the disk, the reserve aside
  std::string moving_to;           // a move under way: the folder it goes to
  std::string resume;              // a stopped download: what is kept of it, and that it goes on from there
  std::int64_t played = 0;         // seconds, when playtime is kept
  std::string last_played;         // RFC 3339
  int queued = 0;                  // its place in the download queue (1: first), 0 when not queued
  std::string queue_by;            // queued by another launcher: "command" or "schedule"
  bool queue_running = false;      // another launcher downloads it now
  std::string paused;              // its turn waits: "playing"
  bool automatic = false;          // an update the launcher found, not one the player asked for
  std::string resuming;            // "Resuming: 1.2 GiB of 3.4 GiB already here"
  std::string queue_note;          // taken out of the queue: why, and what then
  bool manual = false;             // the player keeps the game from updating by itself
  std::string copy_found;          // not installed: a copy chosen with "Locate an installed copy…", to take
  bool copy_same_disk = false;     // and it is on the disk of the game's place: its files would move
  std::string done_note;           // what an action that ended well has to say (a copy taken: from where, how much)
  std::optional<CardCheck> check;  // the last "Verify files"
};

// A folder games can go in, offered when a game is installed or moved.
struct GamePlace {
  std::string path;       // empty: the data folder
  std::string shown;      // the folder as the player reads it
  std::int64_t free = 0;  // bytes free on its disk
  int disk = 0;           // places on one disk share this number: a move between them needs no room
};

// The downloads' and updates' settings, and the queue's state.
struct DownloadSettings {
  int at_once = 1;          // downloads at once
  bool resume = true;       // work stopped by a close goes on at the next start
  std::string auto_update;  // "open", "closed" or "never"
  std::string update_from, update_until;
  bool closed_offered = false;    // the system's scheduler can run updates with the window closed
  std::string scheduler_problem;  // why it can't now
  bool pause_while_playing = true;
  bool notifications = true;
  bool notifications_offered = false;
  bool start_with_computer = false;
  bool autostart_offered = false;
  std::string autostart_problem;
  std::string paused;  // "playing": the queue waits for a game to end
};

struct SubscriptionLine {
  bool subscribed = false;
  bool renewing = false;
  std::string words;
};

struct SubscribeOffer {
  std::string price, reset;
};

struct CheckoutFrame {
  std::string url;
  std::string for_;  // a game id, or "subscription"
  std::string title;
};

struct PageState {
  std::uint64_t build = 0;
  std::string notice;
  bool loading = false, offline = false;
  std::string problem;
  std::string list_note;  // the kept list is shown while the newest is read
  bool signed_in = false;
  std::vector<Card> games;
  std::uint64_t catalogue = 0;
  bool has_account = false, signing_in = false;
  std::string account_problem;
  bool unconfirmed = false;
  std::string account_note;
  std::string account_stale;  // the account service didn't answer the last reading
  bool fuller_log = false;
  std::string log_folder;
  bool usage_offered = false, usage_data = false;
  std::int64_t download_limit = 0;            // bytes per second; 0: none
  bool playtime_off = false;                  // "Keep my playtime" switched off
  std::string language;                       // the tag the launcher speaks in ("de")
  std::string dir;                            // its writing direction: "ltr" or "rtl"
  std::string language_setting;               // the player's choice; empty: the system's
  int zoom = 100;                             // the page's size in percent
  std::vector<GamePlace> places;              // the data folder first, then those in use
  std::int64_t reserve = 0;                   // what the launcher keeps free on a disk besides a game
  bool choosing_folder = false;               // the system's folder chooser is open
  std::string chosen_folder;                  // the folder last chosen in it
  std::optional<DownloadSettings> downloads;  // the downloads' and updates' settings
  std::optional<SubscriptionLine> subscription;
  std::optional<SubscribeOffer> offer;
  bool subscribing = false;
  std::string subscribe_problem;
  std::optional<CheckoutFrame> checkout;
};

// A call's answer: started, or refused with words for the player.
struct Answer {
  bool started = false;
  std::string refused;
  static Answer Started() { return {true, {}}; }
  static Answer Refused(std::string words) { return {false, std::move(words)}; }
};

// The language to speak: the first of the one given, the setting and the
// system's that the launcher has, else English.
std::string chosenLanguage(std::string_view given, std::string_view setting, std::string_view system);

std::string encode(const PageState& s);
std::string encode(const Answer& a);
std::string encode(const WindowState& w);

// The pushed messages: {"type":"state","state":…} and the like.
std::string stateMessage(const PageState& s);
std::string eventMessage(const launcher::Event& e);
std::string windowMessage(const WindowState& w);

// The script that hands a message to the page's receiver, harmless while the
// page has not defined it yet.
std::string receiveScript(std::string_view message);

// JSON text made safe to place inside a script: <, >, &, U+2028 and U+2029
// written as \u escapes. Only texts can hold these, so the whole text is scanned.
std::string scriptSafe(std::string json);

}  // namespace tessaron::window
