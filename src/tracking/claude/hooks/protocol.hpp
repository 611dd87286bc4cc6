#pragma once

// The collector's small HTTP/1.1 dialect (one request per connection, the
// body delimited by Content-Length, fixed answers) and the mapping of one
// hook event to a live overlay update or a refresh hint. Pure: no sockets,
// no clock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "tracking/claude/hook_payload.hpp"
#include "tracking/claude/hooks/overlay.hpp"

namespace tracking::claude::hooks {

// The header block, its blank line included, must end within this many
// bytes; the longest real ones are a few hundred.
inline constexpr std::size_t kMaxHeaderBytes = 65536;
// Bodies up to this many bytes are read and mapped: Claude Code posts a
// tool's whole response, which can run to megabytes.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Of a body refused for its declared size, this many first bytes are read
// before the answer: Claude Code names the session and its transcript first.
inline constexpr std::size_t kRefusedBodyPrefixBytes = 16384;
// The buffer of a request whose size is not known yet starts this large.
inline constexpr std::size_t kFirstReadBytes = 8192;
// Bytes taken from the connection per read.
inline constexpr std::size_t kReadChunkBytes = 65536;

inline constexpr std::string_view kAnswerNoContent =
    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kAnswerNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kAnswerBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// For senders the collector does not serve: web pages (they carry an Origin
// header or name another host) and processes of other users.
inline constexpr std::string_view kAnswerForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// For a request that did not arrive whole within the collector's deadline.
inline constexpr std::string_view kAnswerTimedOut =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// For a request the collector had no memory to read within its deadline.
inline constexpr std::string_view kAnswerBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// What the header block says, known before the body is read.
struct RequestHead {
  // First and second word of the request line (the path with any query).
  std::string method;
  std::string path;
  // The header block names an Origin: the request comes from a web page.
  bool has_origin = false;
  // The value of each Host header, trimmed, in order.
  std::vector<std::string> hosts;
};

struct ParsedHttpRequest {
  // Exactly Content-Length bytes, or empty when they did not all arrive or no
  // length was given. A view into the reader, valid while it lives unchanged.
  std::string_view body;
};

// Gathers one request from the bytes of a connection, in a buffer whose
// capacity its owner grants step by step (see wanted_capacity), so that the
// memory of every open request can be bounded.
class RequestReader {
 public:
  // Adds bytes just read. Returns whether the request is complete (headers
  // and the declared body are in), or the error that ends the request:
  // "hook request headers exceeded 65536 bytes", a Content-Length that
  // delimits no body (see content_length_of), "hook request declared more
  // than 16777216 bytes" (once the first kRefusedBodyPrefixBytes of the body
  // are in, or the whole of a shorter one), "hook request body exceeded
  // 16777216 bytes" (a body without a declared length).
  base::Result<bool> append(std::string_view bytes);
  // The client closed its side: fails with "request was missing HTTP
  // headers" when the header block never ended, with the Content-Length
  // error of a broken length, and with the declared-size error for a body
  // refused for its size.
  base::Status close() const;
  // What the header block says: "request method missing", "request path
  // missing" for a request line without them. Precondition: headers_complete.
  base::Result<RequestHead> head() const;
  // The request, once complete or closed (errors as close). Its head is
  // read by head(), once, before the body.
  base::Result<ParsedHttpRequest> finish() const;

  bool headers_complete() const { return header_end_.has_value(); }
  std::optional<std::size_t> content_length() const { return content_length_; }
  // The bytes of the body read so far.
  std::string_view body_so_far() const;

  // The bytes read so far (none once released).
  std::size_t size() const { return buffer_.size(); }
  // The buffer's capacity, and the bytes it can still take without growing.
  std::size_t capacity() const { return buffer_.capacity(); }
  std::size_t room() const { return buffer_.capacity() - buffer_.size(); }
  // The capacity wanted for the next bytes: the whole request once its
  // length is declared, else twice what is held (at least kFirstReadBytes),
  // never more than the limits allow plus the one byte that shows a body
  // past them. Equals capacity() when nothing more is to be read.
  std::size_t wanted_capacity() const;
  // Grows the buffer to exactly `bytes` (never shrinks it).
  void reserve(std::size_t bytes);
  // Frees the buffer once the request is answered.
  void release();

 private:
  void scan_headers();
  base::Result<bool> check_limits() const;
  // The body bytes read before a body refused for its size is answered.
  std::size_t refused_prefix_bytes() const;

  std::vector<char> buffer_;
  std::size_t scanned_ = 0;
  std::optional<std::size_t> header_end_;
  std::optional<std::size_t> content_length_;
  // Why the Content-Length headers delimit no body.
  std::optional<base::Error> length_error_;
};

// One budget for the bytes held by the buffers of every open request. Small
// requests (whose buffers stay within `small_request_bytes`) may use all of
// it; larger ones leave `small_reserve` of it free, so that a few large or
// stalled senders cannot keep ordinary hooks from being read.
class ReadBudget {
 public:
  ReadBudget(std::size_t total, std::size_t small_request_bytes, std::size_t small_reserve)
      : total_(total), small_request_bytes_(small_request_bytes), small_reserve_(small_reserve) {}

  // Moves a request's holding from `held` to `wanted` bytes when the budget
  // allows it (shrinking always does); false, and `held` unchanged, when not.
  bool resize(std::size_t& held, std::size_t wanted);
  void release(std::size_t& held) { (void)resize(held, 0); }

  std::size_t in_use() const { return in_use_; }
  std::size_t peak() const { return peak_; }

 private:
  std::size_t total_;
  std::size_t small_request_bytes_;
  std::size_t small_reserve_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
};

// Whether a request naming `hosts` (its Host headers) was meant for a
// collector listening on the loopback interface at `port`: no Host header,
// or one that is "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT" (the
// name in any ASCII case). Anything else can come from a web page whose
// name was made to point at this machine.
bool is_served_host(const std::vector<std::string>& hosts, std::uint16_t port);

// The answer given as soon as the header block is read, before the body:
// 403 for a web page (an Origin header, or a Host not served), 404 for any
// request but POST /hooks; nothing for a hook to read on.
std::optional<std::string_view> answer_before_body(const RequestHead& head, std::uint16_t port);

// The transcript named by the first bytes of a hook body that could not be
// read whole: its top-level members that arrived complete are read as a JSON
// object, and the transcript path among them, if any and no longer than
// kMaxHookFieldBytes, is returned.
std::optional<std::filesystem::path> transcript_path_of_body_prefix(std::string_view prefix);

// An unsigned decimal number with an optional "+"; one past the largest
// size counts as the largest, which no limit allows.
std::optional<std::size_t> parse_unsigned(std::string_view text);

// The Content-Length of a header block (none when no header is named
// "content-length", in any ASCII case with nothing around the name). Each
// such value, trimmed, must be an unsigned decimal number with an optional
// "+" (one too large for a size counts as the largest size), and all must
// agree: else the body's end is unknown, and the request fails with "hook
// request Content-Length is not a number: ..." or "hook request has two
// different Content-Length values: ...".
base::Result<std::optional<std::size_t>> content_length_of(std::string_view header_block);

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

// The longest name, identifier or path a hook may carry. Real ones are
// short (a path is at most 4096 bytes); without a bound, one sender could
// fill every overlay and hint with a body's worth of text.
inline constexpr std::size_t kMaxHookFieldBytes = 4096;

// True when every name, identifier and path of `payload` is within
// kMaxHookFieldBytes (the last assistant message is kept only summarized).
bool has_short_fields(const HookPayload& payload);

// Reads a request body as a hook and maps it. A body that is not JSON fails
// with "hook body is not JSON: ..." (no Claude Code sent it); an empty one,
// JSON that is no hook payload (an event of a newer Claude Code may carry
// other shapes), or a payload with a field beyond kMaxHookFieldBytes has no
// effect.
base::Result<HookEffect> hook_effect_of_body(std::string_view body,
                                             const base::OffsetDateTime& now);

// The overlay key of a subagent: "agent-" followed by its id, the stem of its
// transcript file; an id already in that form is kept.
std::string subagent_key(std::string_view agent_id);

}  // namespace tracking::claude::hooks
