// The settings this program was built with.
#pragma once

#include <string_view>

namespace tessaron::app {

struct BuildSettings {
  std::string_view launcherBuild;
  std::string_view channel;
  std::string_view trustedKeys;
  std::string_view manifestURL;
  std::string_view catalogueURL;
  std::string_view hubURL;
  std::string_view signInURL;
  std::string_view minSequence;
  std::string_view faultAfterTrial;
  std::string_view usageData;
  std::string_view supportEmail;
  std::string_view handoffPrefix;      // the account service's prefix of a game's sign-in codes
  std::string_view grantPrefix;        // and of its download grants
  std::string_view checkoutHosts;      // the checkout provider's page hosts, comma-separated
  std::string_view automation;         // "ON": a WebDriver may drive the window (test builds)
  bool window = false;                 // the build can open its window
  std::string_view pageReloadSeconds;  // the window's reload window for an ending page
};

// This program's own settings (generated at build time).
const BuildSettings& buildSettings();

}  // namespace tessaron::app
