// The window's language and the page's size: kept in window-options.json.
#include <algorithm>
#include <iterator>

#include "common/language.h"
#include "common/text.h"
#include "common/words.h"
#include "window/bridge.h"

namespace tessaron::window {

Answer Bridge::SetLanguage(const std::string& tag) {
  // Kept as the language it names ("de-AT" is German), or "" for the system's.
  const std::string kept = tag.empty() ? std::string() : supportedLanguage(tag);
  if (!tag.empty() && (!launcher::languageTag(tag) || kept.empty()))
    return Answer::Refused(tr("That isn't a language the launcher knows."));
  std::string now = chosenLanguage("", kept, o.SystemLanguage);
  return saveOptions([&kept](launcher::WindowOptions& w) { w.Language = kept; },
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
    return Answer::Refused(tr("The page's size can be from 50 to 200 percent."));
  return saveOptions([z = static_cast<int>(*n)](launcher::WindowOptions& w) { w.Zoom = z; }, nullptr);
}

}  // namespace tessaron::window
