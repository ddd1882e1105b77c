/*
 * Gathers the constants generated at build time into one BuildSettings, made on the first call and
 * shared by later callers.
 */
#include "app/build_settings.h"

#include "tessaron_build_settings.h"

namespace tessaron::app {

const BuildSettings& buildSettings() {
  // Filled by position, so the order must match the fields in build_settings.h; the bare true is
  // `window`.
  static const BuildSettings s{build::LAUNCHER_BUILD,     build::CHANNEL,        build::TRUSTED_KEYS,  build::MANIFEST_URL,
                               build::CATALOGUE_URL,      build::HUB_URL,        build::SIGNIN_URL,    build::MIN_SEQUENCE,
                               build::FAULT_AFTER_TRIAL,  build::USAGE_DATA,     build::SUPPORT_EMAIL, build::HANDOFF_PREFIX,
                               build::GRANT_PREFIX,       build::CHECKOUT_HOSTS, build::AUTOMATION,    true,
                               build::PAGE_RELOAD_SECONDS};
  return s;
}

}  // namespace tessaron::app
