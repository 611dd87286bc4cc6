/*
 * Implements start-up's pure decisions from environment text and the executable path, plus the
 * fixed wording of start-up notices. The *_from functions take already-read values so tests can
 * feed any bytes, while the *_from_environment wrappers read the real variables through
 * environment_bytes. Notice builders only format their inputs; join_tracker_notices combines three
 * optional notices in a fixed order.
 */
#include "app/shell/startup_rules.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app/orchard/app_state.hpp"
#include "app/soak/soak_spec.hpp"
#include "base/text.hpp"
#include "tuning/runtime.hpp"

namespace app {

namespace text = base::text;

std::optional<std::string> environment_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // The bytes are copied at once, so later changes to the environment do not affect the result.
  return std::string(value);
}

std::string display_name_from(const std::optional<std::string>& variable,
                              const std::optional<std::filesystem::path>& executable) {
  // Invalid UTF-8 or an all-blank value falls through to the path rule instead of being shown.
  if (variable && text::is_valid_utf8(*variable)) {
    const std::string_view trimmed = text::trim(*variable);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (executable) {
    // Walks from the executable itself up through each parent, so "/opt/Foo.APP/bin/run" checks
    // run, bin, then Foo.APP and matches there.
    for (std::filesystem::path p = *executable;; p = p.parent_path()) {
      // extension() keeps the dot: ".app", ".APP"; a name that only starts
      // with a dot has none.
      const std::string extension = p.extension().string();
      if (extension.size() == 4 && text::equals_ignore_ascii_case(extension.substr(1), "app")) {
        return std::string(kBundledDisplayName);
      }
      // Stops after checking the root or an empty path: a relative "run" checks "run" and then "",
      // whose missing relative part ends the loop.
      if (!p.has_relative_path() || p.parent_path() == p) break;
    }
  }
  return std::string(kLocalDisplayName);
}

bool cua_mode_from(const std::optional<std::string>& variable) {
  if (!variable || !text::is_valid_utf8(*variable)) return false;
  const std::string value = text::to_ascii_lower(text::trim(*variable));
  // Any other text, such as "2" or "enabled", leaves CUA mode off.
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

bool soak_hooks_enabled_from(const std::optional<std::string>& variable) {
  if (!variable || !text::is_valid_utf8(*variable)) return false;
  const std::string value = text::to_ascii_lower(text::trim(*variable));
  // The opposite default to CUA mode: any non-blank text except "0" and "false", even "no",
  // enables the hooks.
  return !(value.empty() || value == "0" || value == "false");
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  // Reads the link the Linux proc file system keeps for the running program; an error or an empty
  // result gives none rather than a failure.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

bool cua_mode_from_environment() { return cua_mode_from(environment_bytes(kCuaModeVariable)); }

bool soak_hooks_enabled_from_environment() {
  return soak_hooks_enabled_from(environment_bytes(kSoakEnableHooksVariable));
}

std::optional<std::string> join_tracker_notices(std::optional<std::string> watcher_or_mode,
                                                std::optional<std::string> codex,
                                                std::optional<std::string> tuning) {
  // The watcher-or-mode notice is merged with the codex notice first and the tuning notice last,
  // which fixes their order in the status line.
  return merge_notice_text(merge_notice_text(std::move(watcher_or_mode), std::move(codex)),
                           std::move(tuning));
}

std::string tuning_load_failure_notice(const std::filesystem::path& path,
                                       const std::string& error_chain) {
  return fmt::format("{}{}; using in-memory defaults: {}", tuning::kTuningLoadFailurePrefix,
                     path.string(), error_chain);
}

std::string tuning_watch_failure_notice(const std::filesystem::path& path,
                                        const std::string& error_chain) {
  return fmt::format("Live tuning watcher unavailable, using static tuning from {}: {}",
                     path.string(), error_chain);
}

std::string damaged_state_file_notice(const std::filesystem::path& kept_as,
                                      const std::string& reason) {
  return fmt::format(
      "The state file could not be read and was kept as {}; settings, tree positions and hidden "
      "and pinned conversations start afresh ({}).",
      kept_as.string(), reason);
}

std::string damaged_saved_orchard_notice(const std::filesystem::path& kept_as,
                                         const std::string& reason) {
  return fmt::format(
      "The saved orchard could not be read and was kept as {}; the Orchard starts empty ({}).",
      kept_as.string(), reason);
}

}  // namespace app
