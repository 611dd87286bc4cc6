/*
 * Builds the session debug report as a list of lines, with sections for the focused tree,
 * subagents, visual state, performance and the event log, separated by empty lines. Free texts
 * pass through truncate_text, which trims, repairs invalid UTF-8 and cuts by characters, and
 * timestamps pass through format_timestamp. The lines are joined with newlines only at the end.
 * The report is only read; nothing else is kept between calls.
 */
#include "bridge/inspection.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "domain/visual/display_text.hpp"

namespace bridge::inspection {

using domain::session::ConversationRunState;

namespace {

// Any backend other than Codex is labelled Claude.
std::string_view backend_word(domain::session::SessionBackend backend) {
  return backend == domain::session::SessionBackend::Codex ? "Codex" : "Claude";
}

// Three decimals: 1.5f gives "1.500 ms".
std::string milliseconds(float value) { return fmt::format("{:.3f} ms", value); }

}  // namespace

std::string truncate_text(std::string_view text, std::size_t max_chars) {
  // Trimming comes before validation, so on invalid input only ASCII white space is removed from
  // the ends.
  const std::string_view trimmed = base::text::trim(text);
  // Text that is not valid UTF-8 is cut at its decoded characters.
  const std::string decoded = base::text::is_valid_utf8(trimmed)
                                  ? std::string(trimmed)
                                  : base::text::decode_utf8_lossy(trimmed);
  // With max_chars 3, "  abcdef " trims to "abcdef", has 6 characters and becomes "abc...". The
  // dots come on top of the limit, so the result can be max_chars + 3 characters long.
  if (base::text::char_count(decoded) <= max_chars) return decoded;
  return std::string(base::text::take_chars(decoded, max_chars)) + "...";
}

std::string format_timestamp(const std::optional<base::OffsetDateTime>& time) {
  // A missing time and a failed RFC 3339 formatting both give "unknown".
  if (!time) return "unknown";
  auto text = time->format_rfc3339();
  return text.ok() ? std::move(*text) : std::string("unknown");
}

std::string format_session_debug_report(const SessionDebugReport& report) {
  const auto& session = report.session;
  const auto& visual = report.visual;
  // Lines are collected first and joined at the end, so each section only appends and no line
  // carries its own break.
  std::vector<std::string> lines;
  lines.emplace_back("Focused Tree");
  lines.push_back(fmt::format("Title: {}", session.title));
  lines.push_back(fmt::format("Backend: {}", backend_word(session.backend)));
  lines.push_back(fmt::format("Session ID: {}", session.session_id));
  lines.push_back(fmt::format("Canonical ID: {}", report.canonical_id.value_or("unknown")));
  lines.push_back(fmt::format("Path: {}", session.transcript_path.string()));
  lines.push_back(fmt::format("Run state: {}  |  Recent event: {}",
                              domain::visual::run_state_label(session.run_state),
                              domain::visual::event_label(session.recent_event)));
  // A context token count that is not known prints as "unknown" rather than 0.
  lines.push_back(fmt::format("Tokens: total {}  |  context {}", session.total_tokens,
                              session.current_context_tokens
                                  ? fmt::format("{}", *session.current_context_tokens)
                                  : std::string("unknown")));
  lines.push_back(fmt::format("Messages: {} total  |  {} user  |  {} assistant",
                              session.message_count, session.user_message_count,
                              session.assistant_message_count));
  lines.push_back(fmt::format("Created: {}", format_timestamp(session.created_at)));
  lines.push_back(fmt::format("Updated: {}", format_timestamp(session.last_updated_at)));
  // The last message line appears only when the trimmed, cut text is non-empty. A tool result that
  // is present is listed even when it is empty.
  if (std::string last = truncate_text(session.last_message_text, 220); !last.empty()) {
    lines.push_back(fmt::format("Last text: {}", last));
  }
  if (session.last_tool_call_result) {
    lines.push_back(
        fmt::format("Last tool result: {}", truncate_text(*session.last_tool_call_result, 220)));
  }
  if (session.last_tool_name) {
    lines.push_back(fmt::format("Last tool name: {}", *session.last_tool_name));
  }

  lines.emplace_back("");
  lines.emplace_back("Subagents");
  if (report.subagents.empty()) {
    lines.emplace_back("none");
  } else {
    const auto count = [&](ConversationRunState state) {
      return static_cast<std::size_t>(
          std::count_if(report.subagents.begin(), report.subagents.end(),
                        [&](const SessionDebugSubagent& s) { return s.run_state == state; }));
    };
    // Waiting counts every subagent in none of the three counted states: 5 subagents with 2
    // running and 1 interrupted give 2 waiting.
    const std::size_t total = report.subagents.size();
    const std::size_t running = count(ConversationRunState::Running);
    const std::size_t interrupted = count(ConversationRunState::Interrupted);
    const std::size_t needing = count(ConversationRunState::NeedingUser);
    const std::size_t counted = running + interrupted + needing;
    lines.push_back(
        fmt::format("{} total  |  {} running  |  {} interrupted  |  {} needing user  |  {} waiting",
                    total, running, interrupted, needing, total > counted ? total - counted : 0));
    for (const SessionDebugSubagent& subagent : report.subagents) {
      // Subagent titles are cut at 80 characters, shorter than the 220 used for the session's own
      // texts.
      lines.push_back(fmt::format("- {}  |  {} / {}  |  {}", subagent.session_id,
                                  domain::visual::run_state_label(subagent.run_state),
                                  domain::visual::event_label(subagent.recent_event),
                                  truncate_text(subagent.text, 80)));
    }
  }

  lines.emplace_back("");
  lines.emplace_back("Visual");
  // Counts are floats printed with no decimals, so 3.6 leaves shows as 4.
  lines.push_back(fmt::format(
      "levels {:.2f}  |  growth {:.2f}  |  leaves {:.0f}  |  flowers {:.0f}  |  fruits {:.0f}",
      visual.tree_levels, visual.growth, visual.leaf_count, visual.flower_count,
      visual.fruit_count));
  lines.push_back(fmt::format(
      "sway {:.2f}  |  pulse {:.2f}  |  glow {:.2f}  |  blocked {:.2f}  |  watering {:.2f}  |  "
      "working wind {:.2f}",
      visual.sway, visual.pulse, visual.glow, visual.blocked, visual.watering,
      visual.working_wind));
  lines.push_back(
      fmt::format("Hover status enabled: {}", report.hover_status_enabled ? "yes" : "no"));

  lines.emplace_back("");
  lines.emplace_back("Performance");
  lines.push_back(fmt::format("{} visible trees  |  {} sampled frames", report.visible_tree_count,
                              report.sampled_frame_count));
  lines.push_back(fmt::format("resolve_cached_frame avg {}  |  last {}",
                              milliseconds(report.resolve_average_ms),
                              milliseconds(report.resolve_last_ms)));
  lines.push_back(fmt::format("wind_particle_step avg {}  |  last {}",
                              milliseconds(report.wind_average_ms),
                              milliseconds(report.wind_last_ms)));
  lines.push_back(fmt::format("render avg {}  |  last {}", milliseconds(report.render_average_ms),
                              milliseconds(report.render_last_ms)));
  lines.push_back(fmt::format("popup_sync avg {}  |  last {}",
                              milliseconds(report.popup_average_ms),
                              milliseconds(report.popup_last_ms)));

  lines.emplace_back("");
  lines.emplace_back("Event Log");
  if (report.event_log.empty()) {
    lines.emplace_back("No event log available.");
  } else {
    for (const auto& entry : report.event_log) {
      // Padded by characters, so a label with accents lines up as well.
      std::string label = entry.label;
      // Padding goes up to 11 characters, and a longer label is left as it is: "Tool" gets 7
      // blanks, while a label with an accent counts that accent's character once.
      const std::size_t chars = base::text::char_count(label);
      if (chars < 11) label.append(11 - chars, ' ');
      lines.push_back(fmt::format("- {}  {}  {}", format_timestamp(entry.timestamp), label,
                                  truncate_text(entry.detail, 220)));
    }
  }

  std::string text;
  // A newline goes only between lines, so the text has no final line break.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  return text;
}

}  // namespace bridge::inspection
