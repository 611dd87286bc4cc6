#pragma once

// Claude Code transcripts as found on disk: a conversation is named by its
// project folder and root session id; each transcript of it (the root's and
// its subagents') is one DiscoveredClaudeSession.

#include <filesystem>
#include <optional>
#include <string>

#include "domain/session.hpp"

namespace tracking::claude::discovery {

struct ClaudeRootTreeLocator {
  std::string project_slug;     // name of the project folder
  std::string root_session_id;  // stem of the root transcript

  friend bool operator==(const ClaudeRootTreeLocator&, const ClaudeRootTreeLocator&) = default;
  friend auto operator<=>(const ClaudeRootTreeLocator&, const ClaudeRootTreeLocator&) = default;
};

struct DiscoveredClaudeSession {
  // The root session id, or a subagent's file stem ("agent-a1b2").
  std::string session_id;
  std::string project_slug;
  std::filesystem::path transcript_path;
  // The root session id for a subagent; absent for the root.
  std::optional<std::string> parent_session_id;
  domain::session::SessionKind kind = domain::session::SessionKind::Root;
};

}  // namespace tracking::claude::discovery
