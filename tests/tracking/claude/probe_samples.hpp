#pragma once

// What the process probe finds, as the Claude tests set it up.

#include <string>
#include <vector>

#include "tracking/claude/process_probe.hpp"

namespace probe_samples {

// One `claude` process (pid 4242) resuming the sessions `ids`.
inline tracking::claude::process_probe::ProcessState resuming(std::vector<std::string> ids) {
  tracking::claude::process_probe::ProcessState state;
  state.pids = {4242};
  state.resumed_session_ids = ids;
  state.resumed_session_id_set.insert(ids.begin(), ids.end());
  return state;
}

}  // namespace probe_samples
