/*
 * Builds the sample records that the store tests share, along with helpers for time values and the
 * golden folder. The full sample tree joins a root node with a checkpoint and a subagent node
 * without one; its tree-level counts are the sums of the two nodes. The small tree is a
 * single-node tree with a chosen root id, time and transcript paths, for tests that need several
 * distinct trees. Each call returns a fresh value, so tests may change their copy freely.
 */
#pragma once

// Sample records of the conversation state store, shared by its tests.

#include <filesystem>
#include <string>

#include "base/date_time.hpp"
#include "tracking/claude/store_records.hpp"

namespace store_samples {

using namespace tracking::claude::store;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;

// The folder of the golden files, beside this header.
inline std::filesystem::path golden_dir() {
  // __FILE__ locates this header, so the golden folder is expected beside it in the source tree.
  return std::filesystem::path(__FILE__).parent_path() / "golden";
}

inline base::OffsetDateTime at(int year, int month, int day, int hour, int minute, int second,
                               long nanosecond = 0, int offset_seconds = 0) {
  // The result is dereferenced unchecked, so only valid calendar values may be passed.
  return *base::OffsetDateTime::from_calendar(year, month, day, hour, minute, second, nanosecond,
                                              offset_seconds);
}

inline base::OffsetDateTime unix_at(std::int64_t seconds) {
  return *base::OffsetDateTime::from_unix(seconds);
}

inline PersistedClaudeTranscriptParseCheckpoint sample_transcript_checkpoint() {
  PersistedClaudeTranscriptParseCheckpoint checkpoint;
  checkpoint.line_count = 12;
  checkpoint.byte_offset = 4096;
  checkpoint.source_file_size = 4100;
  // The modification time carries 500 nanoseconds, so a round trip that dropped sub-second parts
  // would not compare equal.
  checkpoint.source_modified_at = at(2025, 1, 2, 3, 10, 0, 500);
  checkpoint.ended_with_newline = true;
  checkpoint.warnings = {"/p/root-1.jsonl:3 could not be parsed as Claude JSONL: EOF"};
  checkpoint.recent_event_log = {
      {at(2025, 1, 2, 3, 9, 0), "Tool", "Bash"},
      {std::nullopt, "Prompt", "fix the build"},
  };
  checkpoint.reducer_state.title = "Fix the build";
  checkpoint.reducer_state.message_count = 7;
  checkpoint.reducer_state.run_state_machine.state = ConversationRunState::Running;
  return checkpoint;
}

inline PersistedClaudeConversationTree sample_tree() {
  PersistedClaudeConversationTree tree;
  tree.root_session_id = "root-1";
  tree.representative_session_id = "root-1";
  tree.project = "-home-me-app";
  tree.title = "Fix the build";
  tree.cwd = std::filesystem::path("/home/me/app");
  tree.created_at = at(2025, 1, 2, 3, 4, 5, 6);
  // A +02:00 offset makes 05:00 local equal 03:00 UTC, so a reader that lost the offset would
  // still fail the identity check.
  tree.last_updated_at = at(2025, 1, 2, 5, 0, 0, 0, 2 * 3600);
  // The tree totals are the node sums: tokens 1000+234=1234, messages 7+2=9, user 4, assistant 5,
  // tool calls 3, edits 1.
  tree.total_tokens = 1234;
  // Left absent on the tree, though the root node has 800, so the tree text writes null here.
  tree.current_context_tokens = std::nullopt;
  tree.message_count = 9;
  tree.user_message_count = 4;
  tree.assistant_message_count = 5;
  tree.tool_call_count = 3;
  tree.edit_file_call_count = 1;
  tree.blocked_count = 0;
  tree.run_state = ConversationRunState::Running;
  tree.recent_event = ConversationEventKind::ToolCall;
  tree.has_running_process = true;
  tree.is_visible_candidate = true;
  tree.last_received_message_excerpt = "Tool call: Bash \u2014 d\u00e9j\u00e0 vu";
  tree.transcript_paths = {"/p/-home-me-app/root-1/subagents/agent-a1.jsonl",
                           "/p/-home-me-app/root-1.jsonl"};
  // Each count is the sum of the two nodes' checkpoints; for example, 12+2=14 and 25+5=30.
  tree.parse_checkpoint = {14, 30, 9, 4, 5, 3, 1, 0, tree.last_updated_at, "fix the build"};

  PersistedClaudeConversationNode root;
  root.session_id = "root-1";
  root.kind = SessionKind::Root;
  root.project = "-home-me-app";
  root.title = "Fix the build";
  root.cwd = std::filesystem::path("/home/me/app");
  root.transcript_path = "/p/-home-me-app/root-1.jsonl";
  root.created_at = tree.created_at;
  root.last_updated_at = tree.last_updated_at;
  root.total_tokens = 1000;
  root.current_context_tokens = 800;
  root.message_count = 7;
  root.user_message_count = 3;
  root.assistant_message_count = 4;
  root.tool_call_count = 2;
  root.edit_file_call_count = 1;
  root.run_state = ConversationRunState::Running;
  root.recent_event = ConversationEventKind::ToolCall;
  root.has_running_process = true;
  root.is_visible_candidate = true;
  root.last_received_message_excerpt = "Tool call: Bash";
  root.last_tool_name = "Bash";
  root.parse_checkpoint = {12, 25, 7, 3, 4, 2, 1, 0, root.last_updated_at, "fix the build"};
  root.transcript_parse_checkpoint = sample_transcript_checkpoint();

  PersistedClaudeConversationNode agent;
  agent.session_id = "agent-a1";
  agent.kind = SessionKind::Subagent;
  agent.parent_session_id = "root-1";
  agent.project = "-home-me-app";
  agent.title = "Search the logs";
  // The subagent's transcript lies under its root's folder, and it gets no cwd and no transcript
  // checkpoint.
  agent.transcript_path = "/p/-home-me-app/root-1/subagents/agent-a1.jsonl";
  agent.created_at = at(2025, 1, 2, 3, 30, 0);
  agent.last_updated_at = at(2025, 1, 2, 3, 40, 0);
  agent.total_tokens = 234;
  agent.message_count = 2;
  agent.user_message_count = 1;
  agent.assistant_message_count = 1;
  agent.tool_call_count = 1;
  agent.run_state = ConversationRunState::Waiting;
  agent.recent_event = ConversationEventKind::Idle;
  agent.last_received_message_excerpt = "";
  agent.parse_checkpoint = {2, 5, 2, 1, 1, 1, 0, 0, agent.last_updated_at, ""};

  tree.nodes = {root, agent};
  return tree;
}

// A bare tree: one root node without checkpoint, given times.
inline PersistedClaudeConversationTree small_tree(const std::string& root_id,
                                                  const base::OffsetDateTime& last_updated_at,
                                                  std::vector<std::filesystem::path> paths = {}) {
  PersistedClaudeConversationTree tree;
  tree.root_session_id = root_id;
  tree.representative_session_id = root_id;
  tree.project = "proj";
  tree.title = "Title of " + root_id;
  tree.created_at = last_updated_at;
  tree.last_updated_at = last_updated_at;
  tree.message_count = 1;
  tree.last_received_message_excerpt = "excerpt of " + root_id;
  // A path is always added when none is given, so paths.front() below always has an element.
  if (paths.empty()) paths.push_back("/p/proj/" + root_id + ".jsonl");
  tree.transcript_paths = paths;
  tree.parse_checkpoint.last_updated_at = last_updated_at;
  PersistedClaudeConversationNode node;
  node.session_id = root_id;
  node.project = "proj";
  node.title = tree.title;
  node.transcript_path = paths.front();
  node.created_at = last_updated_at;
  node.last_updated_at = last_updated_at;
  // Only the checkpoint's time is set on the tree and the node, and their other values stay at
  // their defaults.
  node.parse_checkpoint.last_updated_at = last_updated_at;
  tree.nodes.push_back(node);
  return tree;
}

}  // namespace store_samples
