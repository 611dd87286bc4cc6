#pragma once

// A Codex provider's outside world for tests: a fake monotonic and UTC
// clock, a chosen sessions folder and `codex` program, counted rollout
// reductions and program searches, and the trace lines it wrote.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/test_support.hpp"
#include "tracking/codex/provider.hpp"

namespace codex_test {

class FakeWorld : public tracking::codex::CodexProviderServices {
 public:
  tracking::codex::MonotonicInstant monotonic =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(100);
  base::OffsetDateTime utc = test_support::at("2026-03-01T00:00:00Z");
  std::filesystem::path sessions;
  std::optional<std::string> disable_value;
  std::optional<std::filesystem::path> program;  // nothing: not installed
  bool fail_reductions = false;
  // Changes each reduced session (what no real rollout gives).
  std::function<void(domain::session::TrackedSession&)> adjust;
  int reductions = 0;
  int program_searches = 0;
  std::vector<std::string> traces;

  tracking::codex::MonotonicInstant monotonic_now() override { return monotonic; }
  base::OffsetDateTime utc_now() override { return utc; }
  base::Result<std::filesystem::path> sessions_dir() override { return sessions; }
  std::optional<std::string> disable_app_server_value() override { return disable_value; }
  std::optional<std::filesystem::path> locate_codex_program() override {
    ++program_searches;
    return program;
  }
  base::Result<domain::session::TrackedSession> reduce_rollout(
      const std::filesystem::path& path, const base::OffsetDateTime& now) override {
    ++reductions;
    if (fail_reductions) return base::Error("reading failed on purpose");
    auto session = CodexProviderServices::reduce_rollout(path, now);
    if (session.ok() && adjust) adjust(*session);
    return session;
  }
  void trace(std::string_view message) override { traces.emplace_back(message); }

  void advance(std::chrono::nanoseconds span) {
    monotonic += span;
    utc = utc + span;
  }
  bool traced(std::string_view prefix) const {
    for (const std::string& line : traces) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  std::size_t traced_count(std::string_view prefix) const {
    std::size_t count = 0;
    for (const std::string& line : traces) count += line.starts_with(prefix) ? 1 : 0;
    return count;
  }
};

// A rollout file name for a session id ending in `tail` (12 hex digits).
inline std::string rollout_name(const std::string& tail) {
  return "rollout-2026-02-23T10-00-00-019c8a4c-ed82-79a1-aa28-" + tail + ".jsonl";
}

inline std::string rollout_line(int second, std::string_view type, std::string_view payload) {
  return fmt::format(R"({{"timestamp":"2026-02-23T10:{:02}:{:02}.000Z","type":"{}","payload":{}}})",
                     second / 60, second % 60, type, payload) +
         "\n";
}

// A rollout with a working folder and `prompts` user messages.
inline std::string small_rollout(int prompts = 1, int first_second = 0) {
  std::string text = rollout_line(first_second, "turn_context", R"({"cwd":"/w/proj"})");
  for (int i = 0; i < prompts; ++i) {
    text += rollout_line(first_second + i + 1, "event_msg",
                         fmt::format(R"({{"type":"user_message","message":"prompt {}"}})", i));
  }
  return text;
}

inline void set_modified(const std::filesystem::path& path, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace codex_test
