/*
 * Runs one `codex app-server` child and speaks line-delimited JSON-RPC with it. connect spawns the
 * child with piped stdin and stdout, starts a reader thread on stdout, sends "initialize" and
 * waits for its reply, then sends "initialized". Each request takes the next id, registers a
 * channel sender under that id in the shared PendingResponses, writes one compact line with sorted
 * keys, and waits on the receiver with a time limit. The reader splits stdout into lines, passes
 * messages with "method" to the live runtime and hands replies to the sender with the matching id.
 * When the reader ends, every waiting request fails with its final message.
 */
#include "tracking/codex/client.hpp"

#include <array>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/stop_signal.hpp"

namespace tracking::codex {
namespace {

using base::json::OwnedValue;

// Used both at end of stream and when the stop signal is raised.
constexpr std::string_view kClosedStdout = "Codex app-server closed its stdout";

// What a waiting request receives: the reply's result, or an error text.
struct ReplyOutcome {
  // A present result means success; otherwise `error` holds the text. Replies drained by a dying
  // reader have neither a result nor error_reply.
  std::optional<OwnedValue> result;
  std::string error;
  // The server answered with an "error" key.
  bool error_reply = false;
};

// The codes start at 1 because a std::error_code with value 0 means no error.
enum class ClientFailure : int { ErrorReply = 1, ReplyTimedOut = 2 };

class ClientFailureCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "codex-app-server"; }
  // Every code other than ReplyTimedOut reads as "error reply".
  std::string message(int code) const override {
    return code == static_cast<int>(ClientFailure::ReplyTimedOut) ? "reply timed out"
                                                                  : "error reply";
  }
};

const std::error_category& client_failure_category() {
  // Never destroyed: errors made on the provider's detached thread may be
  // read while the process exits.
  static const auto* const category = new ClientFailureCategory();
  return *category;
}

std::error_code client_failure(ClientFailure failure) {
  return std::error_code(static_cast<int>(failure), client_failure_category());
}

// std::error_code equality compares the category as well as the value, so a code from another
// category with the same number does not match.
bool is_client_failure(const base::Error& error, ClientFailure failure) {
  return error.code() == client_failure(failure);
}

// Shared by the requesting thread and the reader. Once the reader has ended,
// `final_message` says why, and later requests fail with it at once instead
// of waiting for a reply that nothing would read.
struct PendingResponses {
  // Guards both `waiting` (request id to the sender its request waits on) and `final_message`.
  std::mutex lock;
  std::map<std::uint64_t, base::Sender<ReplyOutcome>> waiting;
  std::optional<std::string> final_message;
};

// Setting final_message and taking the map happen under one lock. A request therefore either sees
// final_message and fails at once, or was registered earlier and is in `taken`. The sends happen
// after the lock is released.
void drain_pending_with_error(PendingResponses& pending, const std::string& message) {
  std::map<std::uint64_t, base::Sender<ReplyOutcome>> taken;
  {
    std::lock_guard guard(pending.lock);
    pending.final_message = message;
    taken.swap(pending.waiting);
  }
  // error_reply stays false, so request reports these as plain failures without a ClientFailure
  // code.
  for (auto& [id, sender] : taken) sender.send(ReplyOutcome{std::nullopt, message});
}

void handle_server_message(OwnedValue message, PendingResponses& pending,
                           const CodexLiveRuntime& live_runtime, const base::OffsetDateTime& now) {
  // Server requests carry "method" too: they are notifications to us and
  // get no answer of any kind.
  if (message.find("method") != nullptr) {
    live_runtime.apply_notification(message, now);
    return;
  }
  const OwnedValue* id_value = message.find("id");
  const std::uint64_t* id = id_value ? id_value->as_u64() : nullptr;
  // A message whose "id" is missing or is not an unsigned 64-bit number is dropped.
  if (id == nullptr) return;
  std::optional<base::Sender<ReplyOutcome>> sender;
  {
    std::lock_guard guard(pending.lock);
    auto found = pending.waiting.find(*id);
    // A reply whose id is no longer waiting, for example one that timed out and was forgotten, is
    // dropped.
    if (found == pending.waiting.end()) return;
    // The sender is moved out and erased under the lock, then used after it, so each id is
    // answered at most once.
    sender.emplace(std::move(found->second));
    pending.waiting.erase(found);
  }
  ReplyOutcome outcome;
  // When a reply has both keys, "result" wins. An "error" without a string "message" still counts
  // as an error reply, with a generic text.
  if (OwnedValue* result = message.find("result")) {
    outcome.result = std::move(*result);
  } else if (const OwnedValue* error = message.find("error")) {
    const OwnedValue* text = error->find("message");
    outcome.error = text && text->as_string() ? *text->as_string()
                                              : std::string("unknown Codex app-server error");
    outcome.error_reply = true;
  } else {
    outcome.error = "malformed Codex app-server response";
  }
  sender->send(std::move(outcome));
}

// Handles one complete line; the error text that ends the reader, if any.
std::optional<std::string> handle_line(std::string_view line, base::json::Document& document,
                                       PendingResponses& pending,
                                       const CodexLiveRuntime& live_runtime) {
  // Invalid UTF-8 anywhere in a line ends the reader rather than skipping the line.
  if (!base::text::is_valid_utf8(line)) {
    return "failed reading Codex app-server stdout: stream did not contain valid UTF-8";
  }
  const std::string_view trimmed = base::text::trim(line);
  // Blank or whitespace-only lines are ignored.
  if (trimmed.empty()) return std::nullopt;
  auto root = document.parse(trimmed);
  // A line that is not valid JSON also ends the reader, failing every waiting request.
  if (!root.ok()) {
    return fmt::format("failed to decode Codex app-server line: {:#}", root.error());
  }
  // The parsed root is turned into an OwnedValue before the same Document parses the next line.
  OwnedValue message = OwnedValue::from(*root);
  // A key given twice keeps its last value, as in an ordered map.
  message.sort_keys();
  handle_server_message(std::move(message), pending, live_runtime, base::OffsetDateTime::now_utc());
  return std::nullopt;
}

// Owns stdout until it ends; on every exit path `finish` closes the fd and drains the waiting
// requests with the reason.
void reader_loop(platform::UniqueFd stdout_fd, std::shared_ptr<PendingResponses> pending,
                 CodexLiveRuntime live_runtime, std::shared_ptr<const platform::StopSignal> stop,
                 std::size_t max_line_bytes) {
  base::json::Document document;
  std::string buffered;
  std::size_t scanned = 0;  // bytes of `buffered` known to hold no line end
  std::array<char, 8192> chunk{};
  const auto finish = [&](const std::string& message) {
    stdout_fd.reset();
    drain_pending_with_error(*pending, message);
  };
  for (;;) {
    // The result is an error, an empty optional when the stop signal was raised, or the number of
    // bytes read (0 at end of stream).
    auto got = stop->read_unless_raised(stdout_fd.get(), chunk);
    if (!got.ok()) {
      return finish(fmt::format("failed reading Codex app-server stdout: {:#}", got.error()));
    }
    // Raised only while the client is dropped: nobody waits any more.
    if (!*got) return finish(std::string(kClosedStdout));
    const std::size_t count = **got;
    if (count == 0) {
      // A last line without a trailing newline is still handled at end of stream.
      if (!buffered.empty()) {
        if (auto end = handle_line(buffered, document, *pending, live_runtime)) {
          return finish(*end);
        }
      }
      return finish(std::string(kClosedStdout));
    }
    buffered.append(chunk.data(), count);
    std::size_t line_start = 0;
    for (;;) {
      // The search skips the bytes already known to hold no newline. For example, with "ab"
      // buffered (scanned 2), reading "c\nd" gives "abc\nd": the search from 2 finds the newline
      // at 3, the line is "abc", and after the erase "d" remains with scanned 1.
      const std::size_t newline = buffered.find('\n', std::max(scanned, line_start));
      if (newline == std::string::npos) break;
      const std::string_view line(buffered.data() + line_start, newline - line_start);
      if (auto end = handle_line(line, document, *pending, live_runtime)) return finish(*end);
      line_start = newline + 1;
    }
    buffered.erase(0, line_start);
    scanned = buffered.size();
    // The limit is checked once per chunk, after complete lines are removed, on the unfinished
    // tail only. The buffer can therefore pass max_line_bytes by up to one chunk (8192 bytes)
    // before the reader ends.
    if (buffered.size() > max_line_bytes) {
      return finish(fmt::format("failed reading Codex app-server stdout: line longer than {} bytes",
                                max_line_bytes));
    }
  }
}

// For example, 1500 ms gives "1.5".
std::string format_seconds(std::chrono::milliseconds limit) {
  return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

// `pending` is shared with the reader thread through its own shared_ptr; `stop` is shared the same
// way. Ids start at 1.
struct CodexAppServerClient::Connection {
  platform::ChildProcess child;
  platform::UniqueFd stdin_fd;
  std::shared_ptr<PendingResponses> pending = std::make_shared<PendingResponses>();
  CodexLiveRuntime live_runtime;
  std::shared_ptr<platform::StopSignal> stop;
  std::thread reader;
  CodexAppServerOptions options;
  std::uint64_t next_id = 1;

  Connection(platform::ChildProcess child, CodexLiveRuntime live_runtime,
             const CodexAppServerOptions& options)
      : child(std::move(child)), live_runtime(std::move(live_runtime)), options(options) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ~Connection() {
    // The child is killed and waited for first, so it stops writing and is reaped before the
    // reader is stopped.
    child.kill();
    (void)child.wait();
    // A grandchild may still hold the output pipe open, so end of stream
    // may never come: the reader is woken directly.
    if (stop) stop->raise();
    // Joining is required before the std::thread member is destroyed, since destroying a joinable
    // std::thread terminates the program. stdin is closed last.
    if (reader.joinable()) reader.join();
    stdin_fd.reset();
  }
};

std::optional<std::filesystem::path> find_codex_program() {
  return platform::find_program_on_search_path(kCodexProgramName);
}

bool is_not_installed(const base::Error& error) {
  return error.frames().back().message == kNotInstalledMessage;
}

bool is_error_reply(const base::Error& error) {
  return is_client_failure(error, ClientFailure::ErrorReply);
}

bool is_reply_time_out(const base::Error& error) {
  return is_client_failure(error, ClientFailure::ReplyTimedOut);
}

CodexAppServerClient::CodexAppServerClient(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
CodexAppServerClient::CodexAppServerClient(CodexAppServerClient&&) noexcept = default;
CodexAppServerClient& CodexAppServerClient::operator=(CodexAppServerClient&&) noexcept = default;
CodexAppServerClient::~CodexAppServerClient() = default;

pid_t CodexAppServerClient::child_id() const { return connection_->child.id(); }

base::Result<CodexAppServerClient> CodexAppServerClient::connect(
    const std::optional<std::filesystem::path>& program, CodexLiveRuntime live_runtime,
    const CodexAppServerOptions& options) {
  // Without a program nothing is spawned, and the error carries only kNotInstalledMessage, which
  // is_not_installed matches.
  if (!program) return base::Error(std::string(kNotInstalledMessage));
  platform::Command command;
  command.program = program->string();
  command.args = {"app-server"};
  command.stdin_mode = platform::Stdio::Pipe;
  command.stdout_mode = platform::Stdio::Pipe;
  // stderr is discarded; only stdout is read.
  command.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(command);
  if (!child.ok()) {
    return std::move(child).error().context(
        fmt::format("spawning Codex app-server via {}", program->string()));
  }
  auto connection =
      std::make_unique<Connection>(std::move(*child), std::move(live_runtime), options);
  connection->stdin_fd = connection->child.take_stdin();
  // An early return destroys the connection, which kills and reaps the spawned child; no stop
  // signal or reader exists yet, so those steps are skipped.
  if (!connection->stdin_fd) return base::Error("Codex app-server stdin was unavailable");
  platform::UniqueFd stdout_fd = connection->child.take_stdout();
  if (!stdout_fd) return base::Error("Codex app-server stdout was unavailable");
  auto stop = platform::StopSignal::create();
  if (!stop.ok()) return std::move(stop).error().context("starting the Codex app-server reader");
  connection->stop = std::make_shared<platform::StopSignal>(std::move(*stop));
  try {
    // std::thread copies its arguments, so the reader gets its own copy of the live runtime, owns
    // the stdout fd, and shares pending and stop through shared pointers.
    connection->reader = std::thread(
        reader_loop, std::move(stdout_fd), connection->pending, connection->live_runtime,
        std::shared_ptr<const platform::StopSignal>(connection->stop), options.max_line_bytes);
  } catch (const std::system_error& error) {
    return base::Error(error.what()).context("starting the Codex app-server reader thread");
  }

  // From here on, a failure destroys `client`, which kills the child, raises the stop signal and
  // joins the reader.
  CodexAppServerClient client(std::move(connection));
  OwnedValue::Object client_info{{"name", OwnedValue(std::string(kClientName))},
                                 {"version", OwnedValue(std::string(kClientVersion))}};
  OwnedValue::Object params{{"capabilities", OwnedValue(OwnedValue::Object{})},
                            {"clientInfo", OwnedValue(std::move(client_info))}};
  // "initialize" may have its own time limit, falling back to the ordinary reply limit. Its result
  // is not used; only success matters.
  TRY(client.request_within("initialize", OwnedValue(std::move(params)),
                            options.initialize_time_limit.value_or(options.reply_time_limit)));
  // "initialized" has no id, so no reply is registered or awaited.
  OwnedValue::Object initialized{{"jsonrpc", OwnedValue("2.0")},
                                 {"method", OwnedValue("initialized")},
                                 {"params", OwnedValue(OwnedValue::Object{})}};
  TRY_STATUS(client.write_message(OwnedValue(std::move(initialized))));
  return client;
}

base::Status CodexAppServerClient::write_message(const OwnedValue& message) {
  // A sorted copy gives the written line a fixed key order and leaves the caller's message
  // unchanged.
  OwnedValue ordered = message;
  ordered.sort_keys();
  auto text = base::json::to_string(ordered, base::json::Style::Compact);
  if (!text.ok()) return std::move(text).error().context("encoding Codex app-server request");
  const int fd = connection_->stdin_fd.get();
  TRY_STATUS(platform::write_all(fd, *text).context("encoding Codex app-server request"));
  // Each message ends with a newline, so each one is exactly one line.
  TRY_STATUS(platform::write_all(fd, "\n").context("writing Codex app-server request newline"));
  return base::ok();
}

base::Result<OwnedValue> CodexAppServerClient::request(std::string_view method,
                                                       std::optional<OwnedValue> params) {
  return request_within(method, std::move(params), connection_->options.reply_time_limit);
}

base::Result<OwnedValue> CodexAppServerClient::request_within(std::string_view method,
                                                              std::optional<OwnedValue> params,
                                                              std::chrono::milliseconds limit) {
  Connection& connection = *connection_;
  const std::uint64_t id = connection.next_id;
  // The counter stops at UINT64_MAX instead of wrapping to 0.
  if (connection.next_id != UINT64_MAX) ++connection.next_id;
  const auto failure_text = [&](std::string_view message) {
    return fmt::format("Codex app-server {} failed: {}", method, message);
  };
  const auto failed = [&](std::string_view message) { return base::Error(failure_text(message)); };

  OwnedValue::Object fields{{"id", OwnedValue(id)},
                            {"jsonrpc", OwnedValue("2.0")},
                            {"method", OwnedValue(std::string(method))}};
  if (params) fields.emplace_back("params", std::move(*params));
  auto [sender, receiver] = base::make_channel<ReplyOutcome>();
  {
    std::lock_guard guard(connection.pending->lock);
    if (connection.pending->final_message) return failed(*connection.pending->final_message);
    connection.pending->waiting.insert_or_assign(id, std::move(sender));
  }
  // After removal the reader drops any late reply to this id.
  const auto forget = [&] {
    std::lock_guard guard(connection.pending->lock);
    connection.pending->waiting.erase(id);
  };
  if (auto written = write_message(OwnedValue(std::move(fields))); !written.ok()) {
    forget();
    return std::move(written).error();
  }

  base::RecvStatus status = base::RecvStatus::Empty;
  auto outcome = receiver.recv_timeout(limit, &status);
  if (!outcome && status == base::RecvStatus::Timeout) {
    forget();
    // The reply may have come between the time-out and the removal.
    outcome = receiver.try_recv(&status);
    if (!outcome) {
      return base::Error(failure_text(fmt::format("timed out after {} s", format_seconds(limit))),
                         client_failure(ClientFailure::ReplyTimedOut));
    }
  }
  // Reaching here with no outcome means the receive ended without a time-out and gave nothing.
  if (!outcome) {
    return base::Error(fmt::format(
        "Codex app-server response channel closed while handling {}: receiving on a closed "
        "channel",
        method));
  }
  // Only server error replies carry the ErrorReply code, so callers such as request_page can tell
  // them apart from drained or malformed replies.
  if (!outcome->result) {
    if (!outcome->error_reply) return failed(outcome->error);
    return base::Error(failure_text(outcome->error), client_failure(ClientFailure::ErrorReply));
  }
  return std::move(*outcome->result);
}

}  // namespace tracking::codex
