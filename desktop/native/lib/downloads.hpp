#pragma once

#include "shell/downloads.hpp"

namespace zq::lib {

// Files the pages save (the reports' exports) go to the user's download
// folder; the window tells the user in a short notice.
shell::DownloadOptions download_options();

}  // namespace zq::lib
