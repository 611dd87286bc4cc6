#pragma once

// What the running-process probe found: the Claude Code processes, the
// sessions they resumed and the project folders they work in.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tracking::claude::process_probe {

struct ProcessState {
  std::vector<std::uint32_t> pids;
  // Distinct, ascending byte-wise.
  std::vector<std::string> resumed_session_ids;
  std::set<std::string, std::less<>> resumed_session_id_set;
  // Filled on request from the processes' working folders.
  std::set<std::string, std::less<>> active_project_slugs;

  bool session_appears_running(std::string_view session_id, std::string_view project_slug) const {
    if (!resumed_session_id_set.empty() && resumed_session_id_set.contains(session_id)) return true;
    return !active_project_slugs.empty() && active_project_slugs.contains(project_slug);
  }
};

// One process whose command line names claude, while a probe runs.
struct ClaudeProcessEntry {
  std::optional<std::string> resume_session_id;
  std::uint32_t pid = 0;

  friend bool operator==(const ClaudeProcessEntry&, const ClaudeProcessEntry&) = default;
};

inline constexpr const char* kDisableProbeVariable = "PELORIN_DISABLE_CLAUDE_PROCESS_PROBE";
// How long `ps` may run before it is killed and the probe answers nothing.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{5000};

// The decision for a value of the switch (nullopt: unset or not UTF-8):
// off after trimming and ASCII lower-casing only for "", "false" and "0".
bool probe_disabled_by(std::optional<std::string_view> value);

// Shell-like splitting without escapes: white space separates, single and
// double quotes group (and are dropped), an unclosed quote runs to the end.
std::vector<std::string> split_command_arguments(std::string_view command);
// The argument after the first "--resume" that is not last, or the rest of
// the first "--resume=..." argument, whichever comes first.
std::optional<std::string> find_resume_session_id(const std::vector<std::string>& args);

// One line of `ps ax -o pid= -o command=` output (line ending removed):
// an entry when it holds a pid and a command containing "claude".
std::optional<ClaudeProcessEntry> parse_ps_line(std::string_view line);
// The state that a whole `ps` output gives; empty when it is not UTF-8 or
// names no claude process.
ProcessState process_state_from_ps_output(std::string_view output);

// The name Claude Code gives a working folder's project folder: every
// character other than an ASCII letter or digit becomes "-", one per UTF-16
// code unit (two for a character outside the Basic Multilingual Plane).
// Bytes that are not UTF-8 count as one replacement character each run.
std::string project_slug_for_folder(std::string_view folder);
// The slug of an absolute working folder other than "/"; nothing otherwise.
std::optional<std::string> project_slug_for_working_folder(const std::filesystem::path& folder);

// Lists the running claude processes with `ps` (under kProbeTimeLimit). Never
// fails: disabled, `ps` missing, too slow or printing something other than
// UTF-8 all give an empty state.
ProcessState probe_active_sessions();

// Fills `active_project_slugs` from the working folders of `pids`, when it is
// empty and there are pids; processes whose folder cannot be read are left
// out.
void populate_active_project_slugs(ProcessState& state);
// The same with a stand-in for reading a process's working folder.
using WorkingFolderReader = std::function<std::optional<std::filesystem::path>(std::uint32_t pid)>;
void populate_active_project_slugs(ProcessState& state, const WorkingFolderReader& working_folder);

// The working folder of a process, from /proc/<pid>/cwd.
std::optional<std::filesystem::path> process_working_folder(std::uint32_t pid);

}  // namespace tracking::claude::process_probe
