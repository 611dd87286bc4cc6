#pragma once

// The session provider for Codex. It prefers the rollout files the Codex
// agent writes under its sessions folder (the file-first load) and turns to
// the app-server only for thread names and when no rollout yields a
// session (the app-server load). The live runtime's overlays are laid over
// either.
//
// It only reads from the app-server (thread lists, thread reads, the loaded
// list, conversation summaries): a thread another process runs is never
// loaded into ours, which would start its tools there and still show
// nothing of that process's turns.
//
// It is asked for a load every cycle, so an idle cycle must cost next
// to nothing: a cheap fingerprint of the recent rollout files (paths, times
// and lengths, no content) ends the cycle when nothing moved, and a changed
// file is the only one read again.
//
// The app-server may be missing or hung; neither may cost every cycle:
//   - without a `codex` program the app-server load is an empty snapshot
//     without warning, and the search path is looked at once a minute;
//   - after an app-server failed to start or to answer "initialize", or a
//     call got no reply even after its reconnect, no app-server is started
//     for a back-off (from 5 s after a failed start, from 1 min after a
//     time-out, doubling up to 15 min, reset by a success), during which
//     every call fails at once.
//
// Owned and called by one thread alone (the program runs it on a thread of
// its own, beside the snapshot worker); no lock of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "domain/session.hpp"
#include "tracking/codex/app_server_requests.hpp"
#include "tracking/codex/helpers.hpp"
#include "tracking/codex/live.hpp"
#include "tracking/codex/records.hpp"
#include "tracking/codex/rollout.hpp"
#include "tracking/provider.hpp"

namespace tracking::codex {

using MonotonicInstant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kRolloutDiscoveryLimit = 50;
inline constexpr std::chrono::seconds kNamedRefreshInterval{600};
inline constexpr std::chrono::seconds kUnnamedRefreshInterval{120};
inline constexpr std::chrono::seconds kProgramSearchInterval{60};
inline constexpr std::chrono::seconds kFirstStartBackOff{5};
inline constexpr std::chrono::seconds kFirstTimeOutBackOff{60};
inline constexpr std::chrono::seconds kLongestBackOff{900};
// A rollout in an older day folder than discovery reads stays known this
// long after its last change was reported (a resumed old session).
inline constexpr std::chrono::minutes kHintedRolloutMemory{30};
inline constexpr std::size_t kHintedRolloutLimit = 50;
// Threads a warm app-server load reads in full: the loaded ones, topped up
// to this many by rank.
inline constexpr std::size_t kWarmHydrationLimit = 8;
inline constexpr std::size_t kColdHydrationCount = 3;
// Far above the thread names of any real Codex home (a line per thread).
inline constexpr std::uint64_t kSessionIndexByteLimit = std::uint64_t{16} << 20;
inline constexpr const char* kDisableAppServerVariable = "PELORIN_DISABLE_CODEX_APP_SERVER";
inline constexpr std::string_view kNoChangeBeforeFirstSnapshot =
    "Codex provider reported no changes before initial snapshot";

// Whether the value of PELORIN_DISABLE_CODEX_APP_SERVER (nothing: unset or
// not UTF-8) turns the thread-name refresh off.
bool app_server_disabled_by(const std::optional<std::string>& value);

// What the dashboard may tell about the app-server.
enum class CodexAppServerState : std::uint8_t {
  Unknown,       // not needed yet
  NotInstalled,  // no `codex` on the search path
  Running,       // the last call succeeded
  Failing,       // the last call failed (or a back-off runs)
};
const char* app_server_state_name(CodexAppServerState state);

// Readable from any thread while the provider writes it on the worker.
struct CodexAppServerStatus {
  std::atomic<CodexAppServerState> state{CodexAppServerState::Unknown};
};

struct CachedCodexThread {
  std::optional<TranscriptFileSignature> signature;
  domain::session::TrackedSession session;
  std::vector<std::pair<std::string, std::string>> parent_links;  // (child, parent)
  std::int64_t updated_at = 0;
  bool hydrated = false;
};

struct CodexRolloutPollSignature {
  std::vector<rollout::CodexRolloutFileSignature> files;
  std::optional<TranscriptFileSignature> session_index;

  friend bool operator==(const CodexRolloutPollSignature&,
                         const CodexRolloutPollSignature&) = default;
};

// `session_index.jsonl` beside the sessions folder (in it, without a parent).
std::filesystem::path session_index_path(const std::filesystem::path& sessions_dir);

// Everything the provider asks of the world outside itself. Tests put
// stand-ins in to drive it on a fake clock and to see its trace lines.
class CodexProviderServices {
 public:
  virtual ~CodexProviderServices() = default;
  virtual MonotonicInstant monotonic_now();
  virtual base::OffsetDateTime utc_now();
  virtual base::Result<std::filesystem::path> sessions_dir();
  // PELORIN_DISABLE_CODEX_APP_SERVER, nothing when unset or not UTF-8.
  virtual std::optional<std::string> disable_app_server_value();
  virtual std::optional<std::filesystem::path> locate_codex_program();
  virtual base::Result<domain::session::TrackedSession> reduce_rollout(
      const std::filesystem::path& path, const base::OffsetDateTime& now);
  // Refuses what is not a regular file, and a file over kSessionIndexByteLimit.
  virtual base::Result<std::string> read_text_file(const std::filesystem::path& path);
  // One provider trace line (shown only when backend tracing is on).
  virtual void trace(std::string_view message);
};

// The rank of a thread when choosing which to read in full: 2 working, 1
// idle or waiting on the user, 0 anything else.
unsigned status_hydration_priority(const CodexThreadStatus& status);
// The loaded threads, topped up to `limit` with the best ranked others.
std::set<std::string> hydration_target_thread_ids_limited(
    const std::vector<CodexThreadSummary>& threads, const std::vector<std::string>& loaded_ids,
    std::size_t limit);

domain::session::TrackedSession reduce_thread_summary_to_session(const CodexThreadSummary& summary,
                                                                 const base::OffsetDateTime& now);
void apply_conversation_summary_to_thread(CodexThread& thread, CodexConversationSummary summary);
std::vector<std::pair<std::string, std::string>> extract_parent_links(
    const std::vector<CodexTurn>& turns);

class CodexProvider final : public provider::SessionProvider {
 public:
  static std::unique_ptr<CodexProvider> with_live_runtime(CodexLiveRuntime live_runtime);
  // The same with stand-ins for the world and for the app-server's start.
  static std::unique_ptr<CodexProvider> with_services(
      CodexLiveRuntime live_runtime, std::shared_ptr<CodexProviderServices> services,
      CodexAppServerOptions options = {});

  static base::Result<std::filesystem::path> sessions_dir_from_environment();

  // Nothing when no rollout file is found.
  base::Result<std::optional<CodexRolloutPollSignature>> current_rollout_poll_signature(
      const std::filesystem::path& sessions_dir,
      const std::vector<std::filesystem::path>& hinted) const;

  std::string source_name() const override { return "codex"; }
  base::Result<provider::SharedSnapshot> load_snapshot() override;
  base::Result<provider::SharedSnapshot> load_snapshot_if_changed() override;
  // Just after the earliest instant a session that reads as running goes
  // quiet.
  std::optional<std::chrono::nanoseconds> next_load_after() const override {
    // One the latest load already had behind it and left standing (a load
    // that found no rollout, or failed) is the poll's to retry: asking for
    // it would load again at once, and again.
    if (next_quiet_turn_ && *next_quiet_turn_ < last_load_at_) return std::nullopt;
    return provider::delay_past(last_load_at_, next_quiet_turn_);
  }

  base::Result<domain::session::ProviderSnapshot> load_snapshot_once_with_changed_paths(
      const base::OffsetDateTime& now, MonotonicInstant started,
      const std::set<std::filesystem::path, base::path::Less>& changed);

  // Shared with the dashboard.
  std::shared_ptr<const CodexAppServerStatus> app_server_status() const { return status_; }
  CodexAppServerState app_server_state() const { return status_->state.load(); }

  // Read-only views, for tests and benchmarks.
  std::uint64_t rollout_bytes_read() const { return rollout_bytes_read_; }
  const std::map<std::string, CachedCodexThread>& thread_cache() const { return thread_cache_; }
  const std::map<std::string, std::string>& thread_names() const { return thread_names_; }
  const std::map<std::string, std::string>& session_index_names() const {
    return session_index_names_;
  }
  const std::optional<CodexRolloutPollSignature>& last_poll_signature() const {
    return last_poll_signature_;
  }
  std::vector<std::filesystem::path> remembered_rollout_hints() const;

 private:
  CodexProvider(CodexLiveRuntime live_runtime, std::shared_ptr<CodexProviderServices> services,
                CodexAppServerOptions options);

  base::Result<domain::session::ProviderSnapshot> app_server_load(
      const base::OffsetDateTime& now, MonotonicInstant started,
      const std::set<std::filesystem::path, base::path::Less>& changed,
      std::size_t cached_at_start);
  // A warning naming the file when it could not be read.
  std::optional<std::string> refresh_session_index_names();
  void refresh_thread_names(const std::vector<domain::session::TrackedSession>& sessions);
  void apply_names(std::vector<domain::session::TrackedSession>& sessions) const;
  // Replaces the listed threads with those of a list reply and the loaded ids.
  void remember_listed_threads(const std::vector<CodexThreadSummary>& threads,
                               const std::vector<std::string>& loaded_ids = {});
  // Overlays, sort and the earliest overlay expiry.
  void merge_overlays(std::vector<domain::session::TrackedSession>& sessions,
                      const base::OffsetDateTime& now, std::size_t* merged);
  // Running sessions whose turn went quiet for too long settle as waiting.
  void settle_quiet_turns(std::vector<domain::session::TrackedSession>& sessions,
                          const base::OffsetDateTime& now);
  std::vector<std::filesystem::path> hinted_paths(
      const std::set<std::filesystem::path, base::path::Less>& changed) const;
  void remember_hints(const std::set<std::filesystem::path, base::path::Less>& changed,
                      MonotonicInstant now);

  // Every app-server call goes through here: the back-off, the state and
  // its trace line, the client kept or dropped.
  template <class T, class Call>
  base::Result<T> guarded(Call&& call);
  // Whether the app-server may be asked now (no back-off running, and the
  // program may be there).
  std::optional<base::Error> app_server_blocked();
  void note_outcome(const base::Error* error, bool failed_to_start);
  void set_state(CodexAppServerState state);
  void fold_thread(std::string_view id, domain::session::TrackedSession session,
                   const std::vector<std::pair<std::string, std::string>>& links,
                   std::map<std::string, std::string>& link_map,
                   std::vector<domain::session::TrackedSession>& sessions);

  CodexLiveRuntime live_runtime_;
  std::shared_ptr<CodexProviderServices> services_;
  CodexAppServerOptions options_;
  // Shared with the requests' program locator, which must not look at the
  // search path more than once a minute while `codex` is missing.
  struct ProgramSearch;
  std::shared_ptr<ProgramSearch> program_search_;
  std::unique_ptr<CodexAppServerRequests> requests_;
  std::shared_ptr<CodexAppServerStatus> status_;

  std::optional<MonotonicInstant> last_thread_name_refresh_;
  std::map<std::string, CachedCodexThread> thread_cache_;
  provider::SharedSnapshot last_snapshot_;
  std::uint64_t last_snapshot_generation_ = 0;
  std::optional<CodexRolloutPollSignature> last_poll_signature_;
  // When the first overlay merged into the last snapshot runs out.
  std::optional<base::OffsetDateTime> last_overlay_expiry_;
  // After this a session of the last snapshot that reads as running has gone quiet.
  std::optional<base::OffsetDateTime> next_quiet_turn_;
  // The time the latest load started at.
  base::OffsetDateTime last_load_at_;
  std::map<std::string, std::string> thread_names_;
  // The threads of the app-server's last list replies.
  std::unordered_set<std::string> listed_thread_ids_;
  // The live runtime's drop counts as last traced.
  CodexLiveDropCounts traced_drop_counts_;
  std::map<std::string, std::string> session_index_names_;
  std::optional<TranscriptFileSignature> session_index_signature_;
  // Rollout paths reported as changed, with when they last were.
  std::map<std::filesystem::path, MonotonicInstant, base::path::Less> hinted_rollouts_;
  std::optional<MonotonicInstant> back_off_until_;
  // What set the back-off off: "a time-out" or "a failed start".
  std::string_view back_off_cause_;
  std::chrono::seconds next_back_off_ = kFirstStartBackOff;
  std::uint64_t rollout_bytes_read_ = 0;
};

}  // namespace tracking::codex
