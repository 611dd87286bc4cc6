#pragma once

// The collector's small HTTP/1.1 dialect (one request per connection, the
// body delimited by Content-Length, fixed answers) and the mapping of one
// hook event to a live overlay update or a refresh hint. Pure: no sockets,
// no clock.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "tracking/claude/hook_payload.hpp"
#include "tracking/claude/hooks/overlay.hpp"

namespace tracking::claude::hooks {

// Requests and declared bodies beyond this many bytes are refused.
inline constexpr std::size_t kMaxRequestBytes = 1048576;
// Bytes taken from the connection per read.
inline constexpr std::size_t kReadChunkBytes = 2048;

inline constexpr std::string_view kAnswerNoContent =
    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kAnswerNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kAnswerBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// For senders the collector does not serve: web pages (they carry an Origin
// header) and processes of other users.
inline constexpr std::string_view kAnswerForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// For a connection beyond the collector's limit of connections read at once.
inline constexpr std::string_view kAnswerBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct ParsedHttpRequest {
  // First and second word of the request line (the path with any query).
  std::string method;
  std::string path;
  // Exactly Content-Length bytes, or empty when they did not all arrive or no
  // length was given.
  std::string body;
  // The header block names an Origin: the request comes from a web page.
  bool has_origin = false;
};

// Gathers one request from the bytes of a connection.
class RequestReader {
 public:
  // Adds bytes just read. Returns whether the request is complete (headers
  // and the declared body are in), or the error that ends the request:
  // "hook request exceeded 1048576 bytes", "hook request declared more than
  // 1048576 bytes".
  base::Result<bool> append(std::string_view bytes);
  // The client closed its side: fails with "request was missing HTTP
  // headers" when the header block never ended.
  base::Status close();
  // The request, once complete or closed: "request method missing",
  // "request path missing" for a request line without them.
  base::Result<ParsedHttpRequest> finish() const;

  bool headers_complete() const { return header_end_.has_value(); }
  std::optional<std::size_t> content_length() const { return content_length_; }

 private:
  void scan_headers();

  std::string buffer_;
  std::size_t scanned_ = 0;
  std::optional<std::size_t> header_end_;
  std::optional<std::size_t> content_length_;
};

// The Content-Length of a header block: the first header named
// "content-length" (any ASCII case, nothing around the name) whose value,
// trimmed, is an unsigned decimal number with an optional "+".
std::optional<std::size_t> content_length_of(std::string_view header_block);

// What one hook event does: update a session's overlay, queue a transcript as
// a refresh hint, or nothing.
struct HookEffect {
  std::optional<LiveSessionOverlay> overlay;
  std::optional<std::filesystem::path> refresh_hint;
};

// How far a hook's own time may run ahead of the clock; a later time counts
// as the time of receipt.
inline constexpr base::SignedDuration kHookClockLead{60, 0};

// Maps a hook to its effect; `now` dates a hook without a readable timestamp
// or one more than a minute ahead.
HookEffect hook_effect(const HookPayload& payload, const base::OffsetDateTime& now);

// Reads a request body as a hook and maps it; a body that is no hook payload
// has no effect.
HookEffect hook_effect_of_body(std::string_view body, const base::OffsetDateTime& now);

// The overlay key of a subagent: "agent-" followed by its id, the stem of its
// transcript file; an id already in that form is kept.
std::string subagent_key(std::string_view agent_id);

}  // namespace tracking::claude::hooks
