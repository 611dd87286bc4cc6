#pragma once

// The client of `codex app-server`: a child process spoken to in JSON-RPC
// 2.0, one compact JSON value per line over its standard input and output.
// One reader thread per client routes replies to the request that waits for
// them, and hands notifications and server requests (never answered) to the
// live runtime. Every wait is bounded, so a hung app-server cannot freeze
// the snapshot worker that runs every provider.

#include "platform/process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "tracking/codex/live.hpp"

namespace tracking::codex {

inline constexpr std::string_view kCodexProgramName = "codex";
inline constexpr std::string_view kClientName = "pelorin-raduvuror";
inline constexpr std::string_view kClientVersion = "0.15.7";
inline constexpr std::string_view kNotInstalledMessage =
    "Codex app-server is not installed: no codex program on the search path";

struct CodexAppServerOptions {
  // How long one request waits for its reply.
  std::chrono::milliseconds reply_time_limit{15000};
  // How long the start waits for the answer to "initialize" (the program's
  // own start-up included); nothing: the reply limit.
  std::optional<std::chrono::milliseconds> initialize_time_limit;
  // A line longer than this ends the reader as a read error.
  std::size_t max_line_bytes = std::size_t{256} << 20;
};

// The `codex` program as posix_spawnp would find it on this process's PATH.
std::optional<std::filesystem::path> find_codex_program();

// Whether `error` is the not-installed state rather than a fault.
bool is_not_installed(const base::Error& error);
// Whether `error` is the app-server's own answer (an "error" reply) rather
// than a failure to reach it.
bool is_error_reply(const base::Error& error);
// Whether `error` is a request that got no reply within the client's limit.
// Told by its code, never by its words: a server's own error text may say
// anything.
bool is_reply_time_out(const base::Error& error);

class CodexAppServerClient {
 public:
  // Starts `program app-server`, sends "initialize" and "initialized".
  // Without a program, fails at once with kNotInstalledMessage and starts
  // nothing. A failure after the start kills and reaps the child.
  static base::Result<CodexAppServerClient> connect(
      const std::optional<std::filesystem::path>& program, CodexLiveRuntime live_runtime,
      const CodexAppServerOptions& options = {});

  CodexAppServerClient(CodexAppServerClient&&) noexcept;
  CodexAppServerClient& operator=(CodexAppServerClient&&) noexcept;
  CodexAppServerClient(const CodexAppServerClient&) = delete;
  CodexAppServerClient& operator=(const CodexAppServerClient&) = delete;
  // Kills the child's process group, reaps the child, wakes and joins the
  // reader; returns even while a grandchild holds the output pipe open.
  ~CodexAppServerClient();

  // Sends one request and waits for its outcome: the reply's "result" as it
  // stands. Without params the request has no "params" key.
  base::Result<base::json::OwnedValue> request(
      std::string_view method, std::optional<base::json::OwnedValue> params = std::nullopt);

  // Writes one message as compact JSON with byte-ordered keys and one "\n".
  base::Status write_message(const base::json::OwnedValue& message);

  // The child's process id (its process group id too).
  pid_t child_id() const;

  struct Connection;

 private:
  explicit CodexAppServerClient(std::unique_ptr<Connection> connection);
  base::Result<base::json::OwnedValue> request_within(std::string_view method,
                                                      std::optional<base::json::OwnedValue> params,
                                                      std::chrono::milliseconds limit);
  std::unique_ptr<Connection> connection_;
};

}  // namespace tracking::codex
