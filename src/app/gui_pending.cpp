// Until the graphical module is part of the program: no windows at all.
#include "app/log_outputs.h"
#include "app/progress_start.h"

namespace tessaron::app {

void systemMessageBox(const std::string&, const std::string&) {}
const progressSystem* nativeProgress() { return nullptr; }

}  // namespace tessaron::app
