// The page's own title bar: `morvaleWindow` drives the window's buttons and
// edges and reports its state; the window's state changes are pushed.
#include <nlohmann/json.hpp>

#include "window/bridge.h"
#include "window/page_state.h"

namespace tessaron::window {

namespace {

// These words go on to TitleBar::WindowAction as they are. "state" and "regions" are missing
// because windowCall answers them itself before it looks here.
constexpr std::string_view kWindowActions[] = {"minimize", "maximize", "close", "resize-top", "resize-top-left", "resize-top-right"};

std::string stateJSON(const WindowState& w) {
  return nlohmann::ordered_json{{"maximized", w.maximized}, {"fullscreen", w.fullscreen}, {"active", w.active}}.dump();
}

}  // namespace

// Each argument is JSON text, so the action must come as "close" with its quotes; a bare close
// doesn't parse and is refused. An action with the wrong number of arguments falls through to the
// last refusal.
Result<std::string> windowCall(TitleBar& bar, const std::vector<std::string>& args) {
  // With exceptions turned off, bad JSON gives a discarded value, which is no string, so it meets
  // the same refusal as a call without arguments.
  auto first = args.empty() ? nlohmann::json() : nlohmann::json::parse(args[0], nullptr, false);
  if (!first.is_string()) return failure(Error::make("morvaleWindow takes an action"));
  std::string action = first.get<std::string>();
  if (action == "state" && args.size() == 1) return stateJSON(bar.CurrentWindowState());
  if (action == "regions" && args.size() == 2) {
    auto r = nlohmann::json::parse(args[1], nullptr, false);
    std::vector<Rect> holes;
    // A missing or null "holes" means no holes. The order matters: "bar" is read only once r is
    // known to be an object that has it.
    bool ok = r.is_object() && r.contains("bar") && r["bar"].is_number() &&
              (!r.contains("holes") || r["holes"].is_array() || r["holes"].is_null());
    if (ok && r.contains("holes") && r["holes"].is_array()) {
      // One bad hole refuses the whole call, so TitleRegions never gets part of a list.
      for (const auto& h : r["holes"]) {
        if (!h.is_array() || h.size() != 4 || !std::all_of(h.begin(), h.end(), [](const auto& n) { return n.is_number(); })) {
          ok = false;
          break;
        }
        holes.push_back({h[0].get<double>(), h[1].get<double>(), h[2].get<double>(), h[3].get<double>()});
      }
    }
    if (!ok) return failure(Error::make("morvaleWindow's regions are {bar, holes}"));
    bar.TitleRegions(r["bar"].get<double>(), holes);
    return std::string("true");
  }
  bool known = std::find(std::begin(kWindowActions), std::end(kWindowActions), action) != std::end(kWindowActions);
  if (known && args.size() == 1) {
    if (auto r = bar.WindowAction(action); !r) return failure(r.error());
    return stateJSON(bar.CurrentWindowState());
  }
  return failure(Error::make("morvaleWindow has no action " + action));
}

Status Bridge::bindWindow(const std::shared_ptr<View>& v) {
  auto* bar = dynamic_cast<TitleBar*>(v.get());
  if (bar == nullptr || bar->Frame().empty()) return {};
  // The bound function holds the view weakly so that it doesn't keep the view alive. The raw bar
  // points into the same object and may be used only while keep holds it.
  std::weak_ptr<View> weak = v;
  if (auto r = v->Bind("morvaleWindow",
                       [weak, bar](const std::vector<std::string>& args) -> Result<std::string> {
                         auto keep = weak.lock();
                         if (!keep) return failure(Error::make(Words(kClosing).shown()));
                         return windowCall(*bar, args);
                       });
      !r)
    return r;
  bar->WindowState([this, gate = calls](const WindowState& w) {
    if (CallGate::Inside in(*gate); in) push(windowMessage(w));
  });
  return {};
}

}  // namespace tessaron::window
