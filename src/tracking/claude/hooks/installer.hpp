#pragma once

// The program's HTTP hook entries in Claude Code's user settings file
// (~/.claude/settings.json): adding them for the hook events below,
// removing them, and judging whether the file is set up for the running
// collector. The file holds the user's whole Claude configuration, secrets
// included: no message ever quotes its text.

#include <array>
#include <chrono>
#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "platform/stop_signal.hpp"
#include "tracking/claude/hooks/settings_gate.hpp"

namespace tracking::claude::hooks {

// The events that get an entry, in the order they are written. Claude Code
// runs no http hook on "SessionStart" (command hooks only): an entry of
// ours left there by an earlier version is removed, and counts as outdated.
inline constexpr std::array<std::string_view, 13> kHookEvents = {
    "SessionEnd",        "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure",
    "PermissionRequest", "Notification",     "Stop",       "StopFailure", "SubagentStart",
    "SubagentStop",      "PreCompact",       "PostCompact"};

inline constexpr std::string_view kHookStatusMessage = "lumivale live tracking";

struct ClaudeHookInstallationStatus {
  std::string collector_url;
  std::optional<std::filesystem::path> settings_path;
  // Why hooks cannot work even when installed.
  std::optional<std::string> blocked_reason;
  // Every event has an entry for the current collector address.
  bool installed = false;
  // An own entry (one with our status message) names another collector
  // address.
  bool outdated = false;

  // "blocked: …", "outdated install — reinstall hooks", "installed" or
  // "not installed".
  std::string summary() const;

  friend bool operator==(const ClaudeHookInstallationStatus&,
                         const ClaudeHookInstallationStatus&) = default;
};

// What the installer knows of the hook runtime.
struct HookInstallTarget {
  bool enabled = false;
  std::string collector_url;
  std::optional<std::filesystem::path> settings_path;
  // Why the collector is not listening, when it is not.
  std::optional<std::string> collector_error;
  // Where the "claude" program is looked for before installing; this
  // process's PATH when absent.
  std::optional<std::string> program_search_path;
  // Claude Code's managed settings, which can turn the user's hooks off.
  std::filesystem::path managed_settings_dir{kManagedSettingsDir};
  // Folders Claude Code sessions were started in: their shared and local
  // settings files can turn hooks off there.
  std::vector<std::filesystem::path> project_folders;
  // The settings files of each project folder (project_settings_files),
  // found once when the folders were set; when absent, found from
  // `project_folders` at each status.
  std::optional<std::vector<FolderSettingsFiles>> project_settings_files;
};

// The files a session started in each of `folders` merges besides the
// user's and the managed ones (folder_settings_files, with this process's
// HOME as the home folder). Looks for the repository root of each folder.
std::vector<FolderSettingsFiles> project_settings_files(
    const std::vector<std::filesystem::path>& folders);

// A Claude Code release, as `claude --version` prints it ("2.1.78 (Claude
// Code)").
struct ClaudeVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;

  std::string text() const;
  friend auto operator<=>(const ClaudeVersion&, const ClaudeVersion&) = default;
};

// The oldest release that knows every event the installer writes
// ("StopFailure" came last). Before 2.1.101 one unknown event name made
// Claude Code ignore the user's whole settings file.
inline constexpr ClaudeVersion kOldestClaudeVersionForHooks{2, 1, 78};
// How long `claude --version` may take.
inline constexpr std::chrono::milliseconds kClaudeVersionTimeLimit{10000};

// The leading "MAJOR.MINOR.PATCH" of the output (white space before it is
// skipped; a suffix such as "-beta" or " (Claude Code)" is not part of it).
std::optional<ClaudeVersion> parse_claude_version(std::string_view output);

struct SettingsWriteOptions {
  // How often a read-edit-write is redone when another program saved the
  // file in between.
  int max_attempts = 5;
  // Called before each check that the file is still the one read (with the
  // attempt's number, from 1): lets a test play the other program.
  std::function<void(int attempt)> before_check;
  // Once raised, the operation ends soon, changing nothing: the `claude`
  // asked for its version is killed (and reaped before the install
  // returns), and the file is not replaced. It must outlive the operation.
  const platform::StopSignal* cancel = nullptr;
};

// An "http" entry with our status message, or whose address is exactly
// `collector_url`. Another tool's loopback "/hooks" entry is not ours.
bool hook_is_lumivale(const base::json::OwnedValue& hook, std::string_view collector_url);
// Removes every own entry, the groups and event arrays this removal left
// empty (empty ones of the user's stay; the "hooks" object stays even when
// emptied), and from "allowedHttpHookUrls" the collector address and the
// addresses of removed entries that no remaining entry uses. Fails when the
// root is not an object; returns whether anything changed. The files
// themselves are edited the same way in their text, so that everything that
// is not the program's keeps its bytes.
base::Result<bool> uninstall_hooks_from_settings(base::json::OwnedValue& settings,
                                                 std::string_view collector_url);
// Adds one group with one own entry to each event, and the collector address
// to an existing "allowedHttpHookUrls" array that does not hold it already
// (own entries are removed first).
base::Status install_hooks_into_settings(base::json::OwnedValue& settings,
                                         std::string_view collector_url);
// The status of the parsed user settings for `collector_url` (steps after
// reading): whether the entries are installed or outdated. Blocked only when
// the root is not an object; what blocks hooks otherwise depends on every
// file Claude Code merges, which installation_status reads.
ClaudeHookInstallationStatus status_of_settings(const base::json::OwnedValue& settings,
                                                const HookInstallTarget& target);

// The text of a settings file the program creates: keys sorted at every
// depth, two-space indentation, no line break at the end. An existing file
// is edited in place instead.
base::Result<std::string> serialize_settings(base::json::OwnedValue settings);

// The operations behind the dashboard's actions and status. Installing
// first asks the "claude" program found on the search path for its version
// and refuses, changing nothing, when it is older than
// kOldestClaudeVersionForHooks or cannot tell; with no "claude" found it
// installs. A failure that leaves the file as it was, once the runtime and
// the settings path are known, reads "{why}; hooks were not changed — {the
// file or program concerned}", so that a line cut short still gives the
// reason.
base::Result<ClaudeHookInstallationStatus> install_user_hooks(
    const HookInstallTarget& target, const SettingsWriteOptions& options = {});
base::Result<ClaudeHookInstallationStatus> uninstall_user_hooks(
    const HookInstallTarget& target, const SettingsWriteOptions& options = {});
ClaudeHookInstallationStatus installation_status(const HookInstallTarget& target);
// Zero, one or two dashboard warnings, the collector's first.
std::vector<std::string> warning_messages(const HookInstallTarget& target);

}  // namespace tracking::claude::hooks
