#pragma once

// Claude Code transcripts as found on disk: a conversation is named by its
// project folder and root session id; each transcript of it (the root's and
// its subagents') is one DiscoveredClaudeSession.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/session.hpp"
#include "platform/file_time.hpp"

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

  friend bool operator==(const DiscoveredClaudeSession&, const DiscoveredClaudeSession&) = default;
};

using platform::FileTime;

// Name tests, byte-wise on the (lossily decoded) name.
// Longer than 5 bytes and ending in ".jsonl".
bool is_jsonl_name(std::string_view name);
// Longer than 5 bytes, beginning with "agent-" and ending in ".jsonl".
bool is_agent_file_name(std::string_view name);
// The name with every trailing ".jsonl" removed ("x.jsonl.jsonl" gives "x").
std::string_view transcript_stem(std::string_view name);
// A stem longer than 5 bytes that begins with "agent-".
bool is_agent_stem(std::string_view stem);

// The root trees whose newest transcript (root or subagent) changed last,
// newest first, at most `limit`; ties by project slug, then root session id;
// trees without a readable time last. Reads folder listings and metadata
// only; anything unreadable is skipped.
std::vector<ClaudeRootTreeLocator> discover_recent_root_tree_locators(
    const std::filesystem::path& projects_dir, std::size_t limit);

// The transcripts of one tree in component-wise path order (subagents first,
// the root last); empty when the root transcript is not a regular file (a
// link to one counts). Only regular files are listed.
std::vector<DiscoveredClaudeSession> discover_root_tree(const std::filesystem::path& projects_dir,
                                                        const ClaudeRootTreeLocator& locator);

// The tree a transcript path belongs to, from the path's shape alone:
// "{slug}/{id}.jsonl" or "{slug}/{id}/subagents/agent-*.jsonl" under the
// projects folder. The path may come from another process (a hook request),
// so below the projects folder it must have no empty, "." or ".." component.
std::optional<ClaudeRootTreeLocator> locate_root_tree_for_transcript_path(
    const std::filesystem::path& projects_dir, const std::filesystem::path& transcript_path);

}  // namespace tracking::claude::discovery
