#pragma once

// Where the program keeps its own files. These functions only compute paths:
// they create nothing and check nothing on disk.

#include <filesystem>

#include "base/error.hpp"

namespace paths {

// PELORIN_RADUVUROR_DATA_DIR unchanged when set, else
// $HOME/Library/Application Support/pelorin-raduvuror; fails with
// "HOME is not set" without a home folder.
base::Result<std::filesystem::path> app_data_dir();

// PELORIN_RADUVUROR_CLAUDE_STATE_DIR unchanged when set, else
// app_data_dir()/claude-state.
base::Result<std::filesystem::path> claude_state_dir();

}  // namespace paths
