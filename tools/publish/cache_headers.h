// The headers a store's files should be served with, written beside the
// store for the publisher's web server or CDN: names that never change
// meaning may be kept a year by any cache; the release file and the
// catalogue live briefly and are checked again; a paid game's index,
// release file and package are kept by no shared cache.
#pragma once

#include <string>

#include "common/error.h"

namespace tessaron::publish {

// Writes STORE/cache-headers.txt (a table: file, header) and
// STORE/cache-headers.nginx (a map for nginx's http block).
Status writeCacheHeaders(const std::string& store, bool paid);

}  // namespace tessaron::publish
