#pragma once

// The small rules start-up settles before it builds anything: the name the
// application shows, CUA mode, whether a soak run starts the hook collector,
// and the start-up notices that become the dashboard's first status line.
// Pure functions of the environment's texts, so that each rule is tested
// apart from the sequence.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr const char* kDisplayNameVariable = "PELORIN_RADUVUROR_DISPLAY_NAME";
inline constexpr const char* kCuaModeVariable = "PELORIN_RADUVUROR_CUA_MODE";

inline constexpr std::string_view kBundledDisplayName = "lumivale";
inline constexpr std::string_view kLocalDisplayName = "lumivale local";

// A set variable's bytes (which may not be UTF-8); none when it is unset.
std::optional<std::string> environment_bytes(const char* name);

// The variable's value when it is set, valid UTF-8 and not blank (trimmed);
// otherwise "lumivale" when the executable or one of its folders has the
// extension "app" in any case (exactly three letters), else "lumivale local".
std::string display_name_from(const std::optional<std::string>& variable,
                              const std::optional<std::filesystem::path>& executable);

// Trimmed and in ASCII lower case: "1", "on", "yes" or "true".
bool cua_mode_from(const std::optional<std::string>& variable);

// Hooks run in a soak unless the variable is unset, not UTF-8, blank, "0"
// or "false" (trimmed, any case).
bool soak_hooks_enabled_from(const std::optional<std::string>& variable);

// The running program's path, when the system tells it.
std::optional<std::filesystem::path> current_executable_path();

// The environment's CUA flag and soak-hooks flag.
bool cua_mode_from_environment();
bool soak_hooks_enabled_from_environment();

// The start-up notices that precede the state's own (updater, tuning
// watcher, CUA): the watcher-or-mode notice, the Codex notice and the
// tuning load notice, each on its own line, absent ones skipped.
std::optional<std::string> join_tracker_notices(std::optional<std::string> watcher_or_mode,
                                                std::optional<std::string> codex,
                                                std::optional<std::string> tuning);

// Lines of start-up that the Parts fix word for word.
std::string tuning_load_failure_notice(const std::filesystem::path& path,
                                       const std::string& error_chain);
std::string tuning_watch_failure_notice(const std::filesystem::path& path,
                                        const std::string& error_chain);

// What the dashboard says when a file of ours could not be read and was
// kept aside under `kept_as` for a fresh one.
std::string damaged_state_file_notice(const std::filesystem::path& kept_as,
                                      const std::string& reason);
std::string damaged_saved_orchard_notice(const std::filesystem::path& kept_as,
                                         const std::string& reason);

inline constexpr double kNormalTickSeconds = 1.0 / 30.0;
inline constexpr double kWateringParticleRedrawSeconds = 1.0 / 60.0;
inline constexpr std::chrono::seconds kNormalTrackerPollInterval{30};
inline constexpr std::chrono::seconds kClaudeAuditInterval{300};

}  // namespace app
