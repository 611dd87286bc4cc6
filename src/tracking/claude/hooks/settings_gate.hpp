#pragma once

// Whether Claude Code would run the program's hooks at all. Besides the
// user's settings file (the only one the installer writes), Claude Code
// merges managed settings (/etc/claude-code), and for a session the shared
// and local settings of the folder it was started in. Any of them can turn
// hooks off ("disableAllHooks"), keep only managed ones
// ("allowManagedHooksOnly", managed settings alone) or restrict the
// addresses http hooks may post to ("allowedHttpHookUrls", lists joined
// across every file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"

namespace tracking::claude::hooks {

// Where Claude Code looks for managed settings on Linux: the main file
// "managed-settings.json", then "managed-settings.d/*.json" in name order.
inline constexpr std::string_view kManagedSettingsDir = "/etc/claude-code";
// A settings file is a few KiB; anything past this is refused unread.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

// The settings file's text; nothing when it does not exist. It must be a
// regular file (a pipe is refused without waiting) of at most
// kMaxSettingsFileBytes.
base::Result<std::optional<std::string>> read_settings_text(const std::filesystem::path& path);

// Claude Code reads a settings file that starts with a UTF-8 byte-order mark
// (some editors write one); the JSON starts after it.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The JSON of a settings file's text: the text after a leading byte-order
// mark, or all of it.
std::string_view settings_json(std::string_view file_text);

// Where a settings file sits among the ones Claude Code merges, highest
// precedence first.
enum class SettingsLevel { Managed, Local, Project, User };

struct LevelSettings {
  SettingsLevel level = SettingsLevel::User;
  std::filesystem::path path;
  base::json::OwnedValue settings;
};

// Why Claude Code would not run an http hook of the user's posting to
// `collector_url`, given every settings file that applies to one session,
// highest precedence first (managed files in the order Claude Code merges
// them, where a later one wins). Pure. Allow-lists found in the user's file
// alone give the plain "allowedHttpHookUrls does not allow the lumivale
// collector"; otherwise the files holding lists are named.
std::optional<std::string> hook_block_reason(const std::vector<const LevelSettings*>& files,
                                             std::string_view collector_url);

// Whether an "allowedHttpHookUrls" element lets hooks post to `url`: "*"
// stands for any run of characters, anywhere and as often as it appears.
bool allowed_url_pattern_matches(std::string_view pattern, std::string_view url);

// The files of a session started in `folder` besides the user's and the
// managed ones, highest precedence first: the local file at the root of
// the git repository holding `folder` (not when that root is `home` or
// `folder` itself), the local file of `folder`, then its shared file.
using FolderSettingsFiles = std::vector<std::pair<SettingsLevel, std::filesystem::path>>;
FolderSettingsFiles folder_settings_files(const std::filesystem::path& folder,
                                          const std::optional<std::filesystem::path>& home);

// The managed files in the order Claude Code merges them: the main file,
// then the visible ".json" files of "managed-settings.d" by name.
std::vector<std::filesystem::path> managed_settings_files(const std::filesystem::path& folder);

}  // namespace tracking::claude::hooks
