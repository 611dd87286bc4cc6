/*
 * Reads hook HTTP requests and turns their JSON into overlay updates and refresh hints.
 * RequestReader gathers bytes: each append searches for the end of the headers, reads
 * Content-Length once, and check_limits says whether the body is whole, still coming, or refused.
 * head supplies method, path, Host and Origin, and answer_before_body uses them to refuse
 * non-local callers or wrong routes before the body is read. For a declared body too large to
 * read, transcript_path_of_body_prefix still recovers a transcript path from its first complete
 * members. hook_effect maps the event name to a live state, chooses the session key, and builds
 * the overlay, the refresh hint, or both. ReadBudget shares a fixed byte budget among the readers'
 * buffers.
 */
#include "tracking/claude/hooks/protocol.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/format.hpp"
#include "base/json/value.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/utf8_scan.hpp"
#include "tracking/claude/text_rules.hpp"

namespace tracking::claude::hooks {
namespace {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionMessageRole;

// Only CR LF CR LF ends the headers; two bare line feeds do not.
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The lines of a header block: split at line feeds, one carriage return
// dropped from the end of each.
std::vector<std::string_view> header_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\r\n\r\n" gives "a", "b" and "", and stops once the text is used up, without
  // adding a further empty line.
  while (!block.empty()) {
    const auto newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    block.remove_prefix(newline + 1);
  }
  return lines;
}

// A header value as a message shows it: quoted, control characters escaped,
// cut after kShownValueBytes.
constexpr std::size_t kShownValueBytes = 40;
std::string shown_value(std::string_view value) {
  if (value.size() > kShownValueBytes) {
    // Whole characters only: the value was decoded to valid UTF-8.
    const std::size_t cut = base::utf8_scan::char_start_before(value, kShownValueBytes + 1);
    return base::json::quote(value.substr(0, cut)) + "\u2026";
  }
  return base::json::quote(value);
}

// Past the white space at `at`.
std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

// Past the JSON string that starts at `at` (a quote), or npos when it does
// not end within `text`.
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    // The byte after a backslash is skipped, so an escaped quote does not end the string.
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// Past the JSON value that starts at `at`, or npos when it does not end
// within `text`. Only finds the value's end; the parser judges it.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    // Braces and brackets share one depth without being matched by kind. Strings are skipped
    // whole, so brackets inside them do not count. Example: {"a":[1]} goes to depths 1, 2, 1, 0
    // and returns 9.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = skip_string(text, at);
        if (at == std::string_view::npos) return at;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return at + 1;
      ++at;
    }
    return std::string_view::npos;
  }
  // A number or literal ends at the first byte that cannot be in one; at the
  // end of the text it may still go on.
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
         text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r') {
    ++at;
  }
  // A number that reaches the end of the text gives npos, as more digits may still follow.
  return at < text.size() ? at : std::string_view::npos;
}

// The length of the part of a JSON object's first bytes that holds its
// opening brace and its members that arrived whole (0 when none did), so
// that a closing brace after it makes an object of them.
std::size_t complete_members_end(std::string_view text) {
  // Example: for {"a":1,"b":"x the first member ends at 6 and the second string never closes. The
  // result is 6, and {"a":1} can be parsed. An empty object {} gives 0.
  std::size_t at = skip_white_space(text, 0);
  if (at >= text.size() || text[at] != '{') return 0;
  std::size_t complete = 0;
  ++at;
  for (;;) {
    at = skip_white_space(text, at);
    if (at >= text.size() || text[at] != '"') return complete;
    at = skip_string(text, at);
    if (at == std::string_view::npos) return complete;
    at = skip_white_space(text, at);
    if (at >= text.size() || text[at] != ':') return complete;
    at = skip_value(text, skip_white_space(text, at + 1));
    if (at == std::string_view::npos) return complete;
    complete = at;
    at = skip_white_space(text, at);
    if (at >= text.size() || text[at] != ',') return complete;
    ++at;
  }
}

std::optional<std::string> transcript_stem(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto name = base::path::file_name(*path);
  if (!name) return std::nullopt;
  // Example: /p/agent-7.jsonl gives "agent-7".
  return std::filesystem::path(*name).stem().string();
}

bool starts_with_agent(std::string_view text) { return text.starts_with("agent-"); }

// The live state a hook reports; absent for hooks that carry none.
struct LiveState {
  ConversationRunState run_state;
  ConversationEventKind recent_event;
  std::optional<std::string> detail;
  std::optional<std::string> tool_name;
  SessionMessageRole latest_role;
};

std::optional<LiveState> live_state_of(const HookPayload& payload) {
  const std::string& event = payload.hook_event_name;
  // Without a tool name the details read, for example, "Finished tool".
  const std::string tool = payload.tool_name.value_or("tool");
  if (event == "PreToolUse") {
    return LiveState{ConversationRunState::Running, parser::classify_tool_event(tool), std::nullopt,
                     payload.tool_name, SessionMessageRole::Assistant};
  }
  if (event == "PostToolUse") {
    return LiveState{ConversationRunState::Running, parser::classify_tool_event(tool),
                     "Finished " + tool, std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "PostToolUseFailure") {
    return LiveState{ConversationRunState::Running, ConversationEventKind::Idle,
                     "Failed while running " + tool, tool, SessionMessageRole::Assistant};
  }
  if (event == "PermissionRequest") {
    return LiveState{ConversationRunState::NeedingUser, ConversationEventKind::Idle,
                     "Waiting for permission", payload.tool_name, SessionMessageRole::Assistant};
  }
  if (event == "Notification") {
    if (payload.notification_type == "idle_prompt") {
      return LiveState{ConversationRunState::NeedingUser, ConversationEventKind::Idle, std::nullopt,
                       std::nullopt, SessionMessageRole::Assistant};
    }
    if (payload.notification_type == "permission_prompt") {
      return LiveState{ConversationRunState::NeedingUser, ConversationEventKind::Idle,
                       "Waiting for permission", payload.tool_name, SessionMessageRole::Assistant};
    }
    // Other notification types carry no live state and only yield a refresh hint.
    return std::nullopt;
  }
  if (event == "SubagentStart") {
    return LiveState{ConversationRunState::Running, ConversationEventKind::Thinking, std::nullopt,
                     std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "SubagentStop") {
    return LiveState{ConversationRunState::Waiting, ConversationEventKind::Idle,
                     "Subagent finished", std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "Stop") {
    return LiveState{ConversationRunState::Waiting, ConversationEventKind::Idle, std::nullopt,
                     std::nullopt, SessionMessageRole::Assistant};
  }
  if (event == "UserPromptSubmit") {
    return LiveState{ConversationRunState::Running, ConversationEventKind::Thinking, std::nullopt,
                     std::nullopt, SessionMessageRole::User};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> parse_unsigned(std::string_view text) {
  // One leading '+' is accepted and a sign of '-' is not. Example: "+12" gives 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // The test keeps value*10+digit within SIZE_MAX; a longer number saturates at SIZE_MAX instead
    // of failing, and that size is then refused as too large.
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  return value;
}

// The headers are decoded lossily first. Repeated equal Content-Length headers are accepted, while
// two different values are an error. With no such header the result is empty, not an error.
base::Result<std::optional<std::size_t>> content_length_of(std::string_view header_block) {
  const std::string text = base::text::decode_utf8_lossy(header_block);
  std::optional<std::size_t> length;
  std::string_view length_text;
  for (const std::string_view line : header_lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!base::text::equals_ignore_ascii_case(line.substr(0, colon), "content-length")) continue;
    const std::string_view value = base::text::trim(line.substr(colon + 1));
    const auto parsed = parse_unsigned(value);
    if (!parsed) {
      return base::Error("hook request Content-Length is not a number: " + shown_value(value));
    }
    if (length && *length != *parsed) {
      return base::Error(
          fmt::format("hook request has two different Content-Length values: {} and {}",
                      shown_value(length_text), shown_value(value)));
    }
    length = parsed;
    length_text = value;
  }
  return length;
}

void RequestReader::scan_headers() {
  // Once the end of the headers is found, further appends do no scanning.
  if (header_end_ || buffer_.size() < kHeaderEnd.size()) return;
  const std::string_view text(buffer_.data(), buffer_.size());
  // Resume where the last search stopped, minus a possibly split marker.
  const std::size_t from = scanned_ >= kHeaderEnd.size() ? scanned_ - (kHeaderEnd.size() - 1) : 0;
  const auto found = text.find(kHeaderEnd, from);
  scanned_ = buffer_.size();
  if (found == std::string_view::npos) return;
  // The end includes the marker, so the body starts right at this offset.
  header_end_ = found + kHeaderEnd.size();
  auto length = content_length_of(text.substr(0, *header_end_));
  if (length.ok()) {
    content_length_ = *length;
  } else {
    length_error_ = std::move(length).error();
  }
}

std::size_t RequestReader::refused_prefix_bytes() const {
  // Called only when a Content-Length is known.
  return std::min(*content_length_, kRefusedBodyPrefixBytes);
}

// True means the body is complete, false means more bytes are wanted, and an error ends the
// request.
base::Result<bool> RequestReader::check_limits() const {
  if (!header_end_) {
    if (buffer_.size() >= kMaxHeaderBytes) {
      return base::Error("hook request headers exceeded 65536 bytes");
    }
    return false;
  }
  if (*header_end_ > kMaxHeaderBytes) {
    return base::Error("hook request headers exceeded 65536 bytes");
  }
  // Where the body ends is not known: waiting for more bytes would help
  // nothing.
  if (length_error_) return *length_error_;
  // This may exceed the declared length; finish cuts the body to it.
  const std::size_t body = buffer_.size() - *header_end_;
  // Without a length the body runs until the client closes, so only its size is checked.
  if (!content_length_) {
    if (body > kMaxBodyBytes) return base::Error("hook request body exceeded 16777216 bytes");
    return false;
  }
  if (*content_length_ > kMaxBodyBytes) {
    // Its first bytes may still say whose transcript to read again.
    if (body >= refused_prefix_bytes()) {
      return base::Error("hook request declared more than 16777216 bytes");
    }
    return false;
  }
  // Complete as soon as the declared length has arrived; any extra bytes are ignored.
  return body >= *content_length_;
}

base::Result<bool> RequestReader::append(std::string_view bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  scan_headers();
  return check_limits();
}

// Checked when the client closes. A missing Content-Length passes here, but a declared length that
// was refused does not.
base::Status RequestReader::close() const {
  if (!header_end_) return base::Error("request was missing HTTP headers");
  if (length_error_) return *length_error_;
  if (content_length_ && *content_length_ > kMaxBodyBytes) {
    return base::Error("hook request declared more than 16777216 bytes");
  }
  return base::ok();
}

std::string_view RequestReader::body_so_far() const {
  if (!header_end_ || *header_end_ > buffer_.size()) return {};
  return std::string_view(buffer_.data() + *header_end_, buffer_.size() - *header_end_);
}

// Growth doubles from kFirstReadBytes and never falls below the capacity already held. The cap is
// the header limit before the headers end, and headers plus kMaxBodyBytes + 1 with no length, so
// one byte past the limit can arrive and be refused. With a length, the exact size is wanted.
std::size_t RequestReader::wanted_capacity() const {
  const std::size_t held = buffer_.capacity();
  const std::size_t grown = std::max(kFirstReadBytes, 2 * held);
  if (!header_end_) return std::max(held, std::min(grown, kMaxHeaderBytes));
  if (!content_length_) {
    return std::max(held, std::min(grown, *header_end_ + kMaxBodyBytes + 1));
  }
  const std::size_t body =
      *content_length_ > kMaxBodyBytes ? refused_prefix_bytes() : *content_length_;
  return std::max(held, *header_end_ + body);
}

void RequestReader::reserve(std::size_t bytes) {
  if (bytes > buffer_.capacity()) buffer_.reserve(bytes);
}

void RequestReader::release() {
  // Assigning an empty list would keep the capacity.
  std::vector<char>().swap(buffer_);
  scanned_ = 0;
}

base::Result<RequestHead> RequestReader::head() const {
  if (!header_end_) return base::Error("request was missing HTTP headers");
  const std::string head_text =
      base::text::decode_utf8_lossy(std::string_view(buffer_.data(), *header_end_));
  const auto lines = header_lines(head_text);
  // A request line with no words fails on the method; with one word it fails on the path.
  const auto words =
      base::text::split_white_space(lines.empty() ? std::string_view() : lines.front());
  if (words.empty()) return base::Error("request method missing");
  if (words.size() < 2) return base::Error("request path missing");

  RequestHead head;
  head.method = std::string(words[0]);
  head.path = std::string(words[1]);
  // Index 0 is the request line. Every Host header is collected so that is_served_host can refuse
  // duplicates.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = base::text::trim(line.substr(0, colon));
    if (base::text::equals_ignore_ascii_case(name, "origin")) head.has_origin = true;
    if (base::text::equals_ignore_ascii_case(name, "host")) {
      head.hosts.emplace_back(base::text::trim(line.substr(colon + 1)));
    }
  }
  return head;
}

base::Result<ParsedHttpRequest> RequestReader::finish() const {
  TRY_STATUS(close());
  ParsedHttpRequest request;
  const std::string_view body = body_so_far();
  // A body shorter than the declared length, or one sent without a length, leaves the default
  // body.
  if (content_length_ && body.size() >= *content_length_) {
    request.body = body.substr(0, *content_length_);
  }
  return request;
}

bool ReadBudget::resize(std::size_t& held, std::size_t wanted) {
  // Shrinking always succeeds and returns the difference to the pool.
  if (wanted <= held) {
    in_use_ -= held - wanted;
    held = wanted;
    return true;
  }
  const std::size_t limit =
      wanted <= small_request_bytes_ ? total_ : total_ - std::min(total_, small_reserve_);
  const std::size_t after = in_use_ + (wanted - held);
  if (after > limit) return false;
  in_use_ = after;
  peak_ = std::max(peak_, in_use_);
  held = wanted;
  return true;
}

bool is_served_host(const std::vector<std::string>& hosts, std::uint16_t port) {
  if (hosts.empty()) return true;
  if (hosts.size() > 1) return false;
  const std::string suffix = fmt::format(":{}", port);
  const std::string_view host = hosts.front();
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || name == "[::1]" ||
         base::text::equals_ignore_ascii_case(name, "localhost");
}

std::optional<std::string_view> answer_before_body(const RequestHead& head, std::uint16_t port) {
  // The host is checked before the route, so a foreign host gets Forbidden even on an unknown
  // path.
  if (head.has_origin || !is_served_host(head.hosts, port)) return kAnswerForbidden;
  if (head.method != "POST" || head.path != "/hooks") return kAnswerNotFound;
  return std::nullopt;
}

std::optional<std::filesystem::path> transcript_path_of_body_prefix(std::string_view prefix) {
  const std::size_t end = complete_members_end(prefix);
  if (end == 0) return std::nullopt;
  std::string object(prefix.substr(0, end));
  object.push_back('}');
  base::json::Document document;
  auto root = document.parse(object);
  if (!root.ok() || !root->is_object()) return std::nullopt;
  // The snake_case key is tried first. Empty values and values over kMaxHookFieldBytes are passed
  // over.
  for (const std::string_view key : {"transcript_path", "transcriptPath"}) {
    const auto value = root->find(key);
    if (value && value->is_string() && !value->as_string().empty() &&
        value->as_string().size() <= kMaxHookFieldBytes) {
      return std::filesystem::path(std::string(value->as_string()));
    }
  }
  return std::nullopt;
}

std::string subagent_key(std::string_view agent_id) {
  // Example: "7" becomes "agent-7", and "agent-7" stays as it is.
  if (starts_with_agent(agent_id)) return std::string(agent_id);
  return "agent-" + std::string(agent_id);
}

HookEffect hook_effect(const HookPayload& payload, const base::OffsetDateTime& now) {
  HookEffect effect;
  const auto state = live_state_of(payload);
  if (!state) {
    // A hook without live state yields only a refresh hint, which is empty when the hook names no
    // transcript.
    effect.refresh_hint = payload.transcript_path;
    return effect;
  }

  const auto stem = transcript_stem(payload.transcript_path);
  std::optional<std::string> key;
  bool is_subagent = false;
  bool keyed_as_subagent = true;
  // The key is taken from agent_id first, then a transcript stem starting with "agent-", then the
  // sidechain flag with the session id, and otherwise the session id or the stem.
  if (payload.agent_id) {
    key = subagent_key(*payload.agent_id);
    is_subagent = true;
  } else if (stem && starts_with_agent(*stem)) {
    key = *stem;
    is_subagent = true;
  } else if (payload.is_sidechain == true) {
    key = payload.session_id ? payload.session_id : stem;
    is_subagent = true;
  } else {
    key = payload.session_id ? payload.session_id : stem;
    // Such a key still marks a subagent, but keyed_as_subagent stays false, so no parent is
    // derived from the session id.
    is_subagent = key && starts_with_agent(*key);
    keyed_as_subagent = false;
  }
  // The turn's last lines are written as it stops: its transcript is worth
  // reading at once.
  if (payload.hook_event_name == "Stop") effect.refresh_hint = payload.transcript_path;
  // With neither a session id nor a transcript stem there is no key, and only a Stop hint can come
  // out.
  if (!key) return effect;

  LiveSessionOverlay overlay;
  overlay.session_id = *key;
  if (payload.parent_session_id) {
    overlay.parent_session_id = payload.parent_session_id;
  } else if (keyed_as_subagent && payload.session_id && *payload.session_id != *key) {
    overlay.parent_session_id = payload.session_id;
  }
  overlay.cwd = payload.cwd;
  // A subagent's hooks name the transcript of the session that started it;
  // that path must not replace the subagent's own transcript.
  if (!payload.agent_id || stem == *key) overlay.transcript_path = payload.transcript_path;
  overlay.updated_at = now;
  if (payload.timestamp) {
    // A sender's clock far ahead of ours would keep the overlay from ever
    // expiring.
    if (auto parsed = base::OffsetDateTime::parse_rfc3339(*payload.timestamp);
        parsed.ok() && *parsed - now <= kHookClockLead) {
      overlay.updated_at = *parsed;
    }
  }
  if (payload.last_assistant_message) {
    std::string summary = parser::summarize_text(*payload.last_assistant_message);
    // A summary that is only white space sets neither the title nor the text. The title stays
    // empty when the sanitizer rejects the candidate.
    if (!base::text::trim(summary).empty()) {
      overlay.title = parser::sanitize_title_candidate(summary);
      overlay.last_message_text = std::move(summary);
    }
  }
  overlay.tool_name = state->tool_name;
  overlay.detail = state->detail;
  overlay.is_subagent = is_subagent;
  overlay.latest_role = state->latest_role;
  overlay.run_state = state->run_state;
  overlay.recent_event = state->recent_event;
  effect.overlay = std::move(overlay);
  return effect;
}

// Any field over kMaxHookFieldBytes makes the whole payload yield nothing.
bool has_short_fields(const HookPayload& payload) {
  const auto short_text = [](const std::optional<std::string>& text) {
    return !text || text->size() <= kMaxHookFieldBytes;
  };
  const auto short_path = [](const std::optional<std::filesystem::path>& path) {
    return !path || path->native().size() <= kMaxHookFieldBytes;
  };
  return payload.hook_event_name.size() <= kMaxHookFieldBytes && short_text(payload.session_id) &&
         short_text(payload.agent_id) && short_text(payload.parent_session_id) &&
         short_text(payload.notification_type) && short_text(payload.tool_name) &&
         short_text(payload.timestamp) && short_path(payload.cwd) &&
         short_path(payload.transcript_path);
}

base::Result<HookEffect> hook_effect_of_body(std::string_view body,
                                             const base::OffsetDateTime& now) {
  // A length longer than what came before the client closed leaves no body.
  if (body.empty()) return HookEffect{};
  // A body that fails to read is returned as an error. No payload, or one with over-long fields,
  // gives an empty effect.
  const auto payload = TRY(read_hook_body(body));
  if (!payload || !has_short_fields(*payload)) return HookEffect{};
  return hook_effect(*payload, now);
}

}  // namespace tracking::claude::hooks
