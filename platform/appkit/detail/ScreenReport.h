// With ZK_SCREEN_REPORT naming a file, the program keeps in it, as JSON,
// what its windows show: each visible window's title and the texts of its
// visible controls, the texts of visible dialogs, and the pictures asked
// for by name that could not be loaded. The file is replaced whenever that
// changes. The screen tests read it; nothing else sets the variable.
#pragma once

#include <string>

namespace zk::appkit::detail {

// Starts keeping the report (once; on the main thread, Qt running).
void StartScreenReport();
// A picture asked for by name that no resource file gave.
void NoteMissingImage(const std::string& name);

}  // namespace zk::appkit::detail
