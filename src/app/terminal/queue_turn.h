// A command's download work (update, repair) takes its turn in the data
// folder's download queue, so it never downloads beside the window's queue
// or the scheduled updates: it waits, and says what it waits for.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "common/scope.h"
#include "common/writer.h"
#include "launcher/queue/download_queue.h"

namespace tessaron::app {

// The name a game is shown with, by its id.
using NameOf = std::function<std::string(const std::string& id)>;

// Runs `work` in the game's turn and takes the game out of the queue after
// it. An error, and no work, when the game is in the queue already for
// another launcher (it goes on there) or the wait is cancelled.
Status inTurn(const Scope& scope, launcher::DownloadQueue& queue, const std::string& root, const launcher::QueueItem& item,
              const NameOf& nameOf, Writer& out, const std::function<void()>& work);

// Words for who queued an item: "in the launcher's window".
Words queuedBy(const std::string& by);

}  // namespace tessaron::app
