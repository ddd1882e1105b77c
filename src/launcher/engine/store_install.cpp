/*
 * Answers with two plain tests whether a release offers stored chunks and whether an install uses
 * them.
 */
#include "launcher/engine/store_install.h"

namespace tessaron::launcher {

bool offersStore(const Package& pkg) { return pkg.Chunks.kind != json::Value::Kind::Null || pkg.Packs.kind != json::Value::Kind::Null; }

bool installsFromStore(bool versionsInstalled, bool packs) { return versionsInstalled || packs; }

}  // namespace tessaron::launcher
