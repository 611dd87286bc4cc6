#pragma once

// The fold of a rollout file's lines into one session: each line is handed
// over as raw bytes, and the state built so far becomes the session at the
// end. Nothing of it outlives one file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/value.hpp"
#include "domain/session.hpp"

namespace tracking::codex::rollout {

class RolloutAccumulator {
 public:
  // One line without its "\n"; bytes that are not UTF-8 become U+FFFD.
  void add_line(std::string_view bytes);

  base::Result<domain::session::TrackedSession> finish(const std::filesystem::path& path,
                                                       const base::OffsetDateTime& now) &&;

 private:
  using Value = base::json::Value;
  enum class TitleOrigin : std::uint8_t { Other, ResponseItem, UserMessageEvent };

  void add_record(Value record);
  void apply_session_meta(Value payload);
  void apply_turn_context(Value payload);
  void apply_event(std::string_view type, Value payload);
  void apply_response_item(std::string_view type, Value payload);
  void apply_token_count(Value payload);
  void apply_user_message(Value payload);
  void apply_agent_message(Value payload);
  void apply_tool_end(std::string_view type, Value payload);
  void apply_request(std::string_view type, Value payload);
  void apply_message_item(Value payload);
  void apply_tool_call(std::string_view type, Value payload);

  void mark(domain::session::ConversationRunState state);
  void push_recent_event_log(std::string_view label, std::string_view text);
  void set_title_if_higher_priority(std::string_view candidate, domain::session::TitleSource source,
                                    TitleOrigin origin);

  base::json::Document document_;
  std::string decoded_;

  std::optional<std::uint64_t> current_context_tokens_;
  std::string last_message_text_;
  std::vector<domain::session::SessionEventLogEntry> event_log_;
  std::optional<std::string> session_id_;
  std::optional<std::string> cwd_;
  std::optional<std::string> parent_session_id_;
  std::optional<std::string> title_;
  std::optional<std::string> last_tool_name_;
  std::optional<std::string> last_tool_call_result_;
  std::optional<std::string> approval_policy_;
  std::optional<base::OffsetDateTime> created_at_;
  std::optional<base::OffsetDateTime> last_updated_at_;
  std::set<std::string, std::less<>> finished_turn_ids_;
  std::uint64_t message_count_ = 0;
  std::uint64_t user_message_count_ = 0;
  std::uint64_t assistant_message_count_ = 0;
  std::uint64_t total_tokens_ = 0;
  domain::session::ConversationEventStats event_stats_;
  std::uint64_t line_count_ = 0;
  std::uint64_t parsed_line_count_ = 0;
  domain::session::RunStateMachine run_state_machine_;
  domain::session::SessionKind kind_ = domain::session::SessionKind::Root;
  std::optional<domain::session::SessionMessageRole> latest_role_;
  domain::session::ConversationRunState run_state_ = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventKind recent_event_ =
      domain::session::ConversationEventKind::Idle;
  std::optional<domain::session::TitleSource> title_source_;
  TitleOrigin title_origin_ = TitleOrigin::Other;
};

// The justification given for an escalated command in a tool call's
// argument text, or nothing.
std::optional<std::string> extract_justification(std::string_view arguments);

}  // namespace tracking::codex::rollout
