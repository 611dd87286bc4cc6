#pragma once

// Claude Code's own folder, where it keeps its user settings file and its
// transcripts ("projects"). Claude Code moves both to $CLAUDE_CONFIG_DIR
// when that is set, so a user who set it must be followed there.

#include <filesystem>

#include "base/error.hpp"

namespace tracking::claude {

inline constexpr const char* kConfigDirVariable = "CLAUDE_CONFIG_DIR";

// $CLAUDE_CONFIG_DIR when it is an absolute path and valid UTF-8, else
// $HOME/.claude. Fails with "HOME is not set" when the home folder is needed
// and missing or not valid UTF-8.
base::Result<std::filesystem::path> config_dir_from_environment();

}  // namespace tracking::claude
