// The window's language and the page's size: kept in window-options.json.
#include <algorithm>
#include <iterator>

#include "common/text.h"
#include "window/bridge.h"

namespace tessaron::window {

Answer Bridge::SetLanguage(const std::string& tag) {
  if (!tag.empty() && !launcher::languageTag(tag)) return Answer::Refused("That isn't a language the launcher knows.");
  std::string now = chosenLanguage("", tag, o.SystemLanguage);
  return saveOptions([&tag](launcher::WindowOptions& w) { w.Language = tag; },
                     [this, now] {
                       language = now;
                       // The launcher's own words (its notes, errors and stages) follow.
                       if (o.UseLanguage) o.UseLanguage(now);
                     });
}

Answer Bridge::SetZoom(const std::string& percent) {
  auto n = parseUint64(percent);
  if (!n ||
      std::find(std::begin(launcher::kZoomSteps), std::end(launcher::kZoomSteps), static_cast<int>(*n)) == std::end(launcher::kZoomSteps))
    return Answer::Refused("The page's size goes from 50 % to 200 %.");
  return saveOptions([z = static_cast<int>(*n)](launcher::WindowOptions& w) { w.Zoom = z; }, nullptr);
}

}  // namespace tessaron::window
