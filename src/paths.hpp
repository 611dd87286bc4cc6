#pragma once

// Where the program keeps its own files. These functions compute paths and
// create nothing; the one look at the disk is whether a data folder left by
// an earlier version should stay in use.

#include <filesystem>

#include "base/error.hpp"

namespace paths {

// PELORIN_RADUVUROR_DATA_DIR unchanged when set, else
// $XDG_DATA_HOME/pelorin-raduvuror when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/pelorin-raduvuror. When that folder does not exist
// and $HOME/Library/Application Support/pelorin-raduvuror (where earlier
// versions kept their files) does, the old one stays in use, said once on
// standard error. Fails with "HOME is not set" when a home folder is needed
// and missing.
base::Result<std::filesystem::path> app_data_dir();

// PELORIN_RADUVUROR_CLAUDE_STATE_DIR unchanged when set, else
// app_data_dir()/claude-state.
base::Result<std::filesystem::path> claude_state_dir();

}  // namespace paths
