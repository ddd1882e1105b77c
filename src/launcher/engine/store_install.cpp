#include "launcher/engine/store_install.h"

namespace tessaron::launcher {

bool offersStore(const Package& pkg) { return pkg.Chunks.kind != json::Value::Kind::Null || pkg.Packs.kind != json::Value::Kind::Null; }

bool installsFromStore(bool versionsInstalled, const delta::ChunkIndex& index) { return versionsInstalled || index.Packs.has_value(); }

}  // namespace tessaron::launcher
