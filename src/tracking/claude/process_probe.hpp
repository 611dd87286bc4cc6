#pragma once

// What the running-process probe found: the Claude Code processes, the
// sessions they resumed and the project folders they work in.

#include <cstdint>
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

}  // namespace tracking::claude::process_probe
