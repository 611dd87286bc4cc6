#pragma once

// Where start-up keeps the state file, the saved orchard and the Claude
// state folder when their usual places cannot be used, and where the
// single-instance lock lives: a folder of this user alone, in the session's
// runtime folder or else inside the system's temporary folder. The temporary
// folder is shared by every user of the machine, so the files do not lie in
// it directly, where another user could plant a file or a link under their
// names.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace storage::fallback {

inline constexpr std::string_view kLayoutFileName = "pelorin-raduvuror-layout.json";
inline constexpr std::string_view kOrchardFileName = "pelorin-raduvuror-orchard.json";
inline constexpr std::string_view kClaudeStateDirName = "pelorin-raduvuror-claude-state";

// "pelorin-raduvuror-{uid}" inside `temp_root`, created with mode 0700 when
// missing. An existing one must be a real folder (not a link), owned by this
// user and closed to everyone else; otherwise it is refused.
base::Result<std::filesystem::path> private_folder_in(const std::filesystem::path& temp_root);

// "pelorin-raduvuror" inside `runtime_dir`, created and checked like
// private_folder_in's.
base::Result<std::filesystem::path> runtime_folder_in(const std::filesystem::path& runtime_dir);

// runtime_folder_in of XDG_RUNTIME_DIR when it is set, absolute, a real
// folder owned by this user and closed to group and others; otherwise
// private_folder_in of the system's temporary folder (TMPDIR, else /tmp).
base::Result<std::filesystem::path> private_folder();

// `name` inside private_folder().
base::Result<std::filesystem::path> fallback_path(std::string_view name);

}  // namespace storage::fallback
