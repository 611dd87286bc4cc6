/*
 * Builds Codex session snapshots from rollout files found under the sessions directory. It falls
 * back to a Codex app-server, using thread list and read requests, when that directory can't be
 * resolved, holds no recent rollouts, or none of them yields a session. The entry point is
 * load_snapshot_if_changed: it drains changed transcript paths from the live runtime and remembers
 * them as rollout hints. It returns an empty shared snapshot when the generation, overlays, quiet
 * turns and a rollout file signature all show nothing new; otherwise it runs a full load. Both
 * load paths share thread_cache_, keyed by thread id, and both finish by merging live overlays,
 * settling quiet turns and sorting. Every app-server request passes through guarded, which tracks
 * the server state and, after a time-out or a failed start, blocks calls for a growing back-off
 * and replaces the request object.
 */
#include "tracking/codex/provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "base/utf8_scan.hpp"
#include "platform/read_file.hpp"
#include "tracking/codex/live_merge.hpp"
#include "tracking/codex/stale_turns.hpp"
#include "tracking/codex/thread_reducer.hpp"
#include "tracking/diagnostics.hpp"

namespace tracking::codex {
namespace {

namespace fs = std::filesystem;
using base::json::OwnedValue;
using domain::session::ProviderSnapshot;
using domain::session::SessionEventLogEntry;
using domain::session::SessionKind;
using domain::session::TitleSource;
using domain::session::TrackedSession;
using PathSet = std::set<fs::path, base::path::Less>;
using Links = std::vector<std::pair<std::string, std::string>>;

// Cap on a session's event log when apply_names appends a Title entry; the oldest entries are
// dropped first.
constexpr std::size_t kEventLogLimit = 24;
// Traced both when discovery finds no rollout file and when every discovered file was skipped, so
// the file-first load produced no session.
constexpr std::string_view kNoRolloutSessions =
    "codex file-first discovery found no recent rollout sessions; falling back to app-server";

// Whole milliseconds of a steady-clock span, truncated by duration_cast; a span of 1.9 ms reports
// 1. Used only in trace lines.
long long provider_elapsed_ms(std::chrono::steady_clock::duration span) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// True when any active flag says the thread waits on the user or on an approval. This feeds the
// hydration rank and the choice of whether the listing's status replaces a read thread's status.
bool has_waiting_flag(const CodexThreadStatus& status) {
  return std::any_of(status.active_flags.begin(), status.active_flags.end(),
                     [](const std::string& flag) {
                       return flag == "waitingOnUserInput" || flag == "waitingOnApproval";
                     });
}

// Seconds since the epoch of an RFC 3339 text, else nothing.
std::optional<std::int64_t> rfc3339_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // An unparsable text yields nothing, so callers fall through to their value_or defaults.
  auto parsed = base::OffsetDateTime::parse_rfc3339(*text);
  if (!parsed.ok()) return std::nullopt;
  return parsed->unix_timestamp();
}

// Same parse as rfc3339_seconds but keeps the full time converted to UTC; callers substitute `now`
// when it is absent or unparsable.
std::optional<base::OffsetDateTime> rfc3339_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = base::OffsetDateTime::parse_rfc3339(*text);
  if (!parsed.ok()) return std::nullopt;
  return parsed->to_utc();
}

// A timestamp below 1 counts as unset here. An incomplete thread has a missing path or cwd, a
// blank preview, or an unset timestamp, and it makes the caller request a conversation summary to
// fill the gaps.
bool thread_incomplete(const CodexThread& thread) {
  return !thread.path || !thread.cwd || base::utf8_scan::is_blank(thread.preview) ||
         thread.created_at < 1 || thread.updated_at < 1;
}

// Serialises `payload.raw` to compact text and parses it back into a document so the reducer gets
// a root value. If either step fails, the thread is still reduced, against an empty object. A bad
// raw payload therefore loses only what the reducer would find in that JSON, never the session
// itself.
TrackedSession reduce_payload(const CodexThreadPayload& payload, const base::OffsetDateTime& now) {
  // The reducer searches the thread's own JSON for token usage.
  auto text = base::json::to_string(payload.raw, base::json::Style::Compact);
  base::json::Document document;
  if (text.ok()) {
    if (auto root = document.parse(*text); root.ok()) {
      return reduce_thread_to_session(payload.thread, *root, now);
    }
  }
  base::json::Document empty;
  return reduce_thread_to_session(payload.thread, *empty.parse("{}"), now);
}

// Whether `path` names a rollout file below `sessions_dir`.
bool is_rollout_below(const fs::path& sessions_dir, const fs::path& path) {
  // Rejects paths outside `sessions_dir` and the directory itself; anything below it must also
  // carry a rollout file name. A file in a nested date folder qualifies as long as its name passes
  // that check.
  if (!base::path::starts_with(path, sessions_dir) || base::path::equal(path, sessions_dir)) {
    return false;
  }
  const std::optional<std::string> name = base::path::file_name(path);
  return name && rollout::is_rollout_file_name(*name);
}

}  // namespace

// Trims and lowercases the value; anything non-empty other than "false" or "0" disables the
// app-server. So " FALSE " keeps it enabled, while "yes" and also "no" disable it. An unset or
// blank value keeps it enabled.
bool app_server_disabled_by(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string word = base::text::to_ascii_lower(base::text::trim(*value));
  return !word.empty() && word != "false" && word != "0";
}

// Names used in the state-change trace. Any value outside the four listed states also reads as
// "unknown".
const char* app_server_state_name(CodexAppServerState state) {
  switch (state) {
    case CodexAppServerState::Unknown:
      return "unknown";
    case CodexAppServerState::NotInstalled:
      return "not installed";
    case CodexAppServerState::Running:
      return "running";
    case CodexAppServerState::Failing:
      return "failing";
  }
  return "unknown";
}

// The index lives beside the sessions directory, in its parent. For example, `a/b/sessions` gives
// `a/b/session_index.jsonl`. A path with no parent gets the file inside itself.
fs::path session_index_path(const fs::path& sessions_dir) {
  if (std::optional<fs::path> parent = base::path::parent(sessions_dir)) {
    return base::path::join(*parent, "session_index.jsonl");
  }
  return base::path::join(sessions_dir, "session_index.jsonl");
}

// --- the world outside -----------------------------------------------------

MonotonicInstant CodexProviderServices::monotonic_now() { return std::chrono::steady_clock::now(); }
// These services reach the real clocks, environment, Codex program search, rollout reducer, file
// reads and diagnostics; the provider calls each of them through its services object.
base::OffsetDateTime CodexProviderServices::utc_now() { return base::OffsetDateTime::now_utc(); }
base::Result<fs::path> CodexProviderServices::sessions_dir() {
  return ::tracking::codex::sessions_dir_from_environment();
}
// An unset variable or a non-UTF-8 value reads as absent, which app_server_disabled_by treats as
// not disabled.
std::optional<std::string> CodexProviderServices::disable_app_server_value() {
  const char* value = std::getenv(kDisableAppServerVariable);
  if (value == nullptr || !base::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}
std::optional<fs::path> CodexProviderServices::locate_codex_program() {
  return find_codex_program();
}
base::Result<TrackedSession> CodexProviderServices::reduce_rollout(
    const fs::path& path, const base::OffsetDateTime& now) {
  return rollout::reduce_rollout_path_to_session(path, now);
}
// Follows a final symlink and caps the read at kSessionIndexByteLimit; refresh_session_index_names
// reads the session index through it.
base::Result<std::string> CodexProviderServices::read_text_file(const fs::path& path) {
  return platform::read_whole_file(path, platform::FinalLink::Follow, kSessionIndexByteLimit);
}
void CodexProviderServices::trace(std::string_view message) {
  diagnostics::backend_trace(diagnostics::kTagProvider, message);
}

// --- which threads are read in full ------------------------------------------

unsigned status_hydration_priority(const CodexThreadStatus& status) {
  // Hydration rank, where higher is read first. An active thread with no waiting flag ranks 2, an
  // idle or a waiting active thread ranks 1, and any other status type ranks 0.
  if (status.type == "idle") return 1;
  if (status.type == "active") return has_waiting_flag(status) ? 1 : 2;
  return 0;
}

// Loaded ids always become targets, even beyond `limit`; the set also folds duplicates among them.
// Other listed threads fill the remaining room in order of rank, then newest updated_at, then
// newest created_at, then id. For example, with limit 5, 2 loaded ids and 10 others, the 3
// best-ranked others join. With limit 1 and the same 2 loaded ids, `wanted` is 2 and no other
// thread joins.
std::set<std::string> hydration_target_thread_ids_limited(
    const std::vector<CodexThreadSummary>& threads, const std::vector<std::string>& loaded_ids,
    std::size_t limit) {
  std::set<std::string> targets(loaded_ids.begin(), loaded_ids.end());
  std::vector<const CodexThreadSummary*> others;
  for (const CodexThreadSummary& thread : threads) {
    if (!targets.contains(thread.id)) others.push_back(&thread);
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const CodexThreadSummary* a, const CodexThreadSummary* b) {
                     const unsigned pa = status_hydration_priority(a->status);
                     const unsigned pb = status_hydration_priority(b->status);
                     if (pa != pb) return pa > pb;
                     if (a->updated_at != b->updated_at) return a->updated_at > b->updated_at;
                     if (a->created_at != b->created_at) return a->created_at > b->created_at;
                     return a->id < b->id;
                   });
  const std::size_t wanted = std::max(limit, targets.size());
  for (const CodexThreadSummary* thread : others) {
    if (targets.size() >= wanted) break;
    targets.insert(thread->id);
  }
  return targets;
}

// --- reducers of the app-server load -------------------------------------------

TrackedSession reduce_thread_summary_to_session(const CodexThreadSummary& summary,
                                                const base::OffsetDateTime& now) {
  // A listed summary becomes a session through its thread header alone, with no turns read.
  return reduce_summary_to_session(thread_header_of(summary, now));
}

// Fills only what the read thread lacks: path, cwd, a blank preview, and timestamps below 1. A
// missing or unparsable updated_at falls back to the summary's creation timestamp, then to 0. For
// example, updated_at "bad" with a valid timestamp gives updated_at equal to the creation seconds.
void apply_conversation_summary_to_thread(CodexThread& thread, CodexConversationSummary summary) {
  if (!thread.path) thread.path = std::move(summary.path);
  if (!thread.cwd) thread.cwd = std::move(summary.cwd);
  if (base::utf8_scan::is_blank(thread.preview) && !base::utf8_scan::is_blank(summary.preview)) {
    thread.preview = std::move(summary.preview);
  }
  if (thread.created_at < 1) thread.created_at = rfc3339_seconds(summary.timestamp).value_or(0);
  if (thread.updated_at < 1) {
    thread.updated_at = rfc3339_seconds(summary.updated_at)
                            .value_or(rfc3339_seconds(summary.timestamp).value_or(0));
  }
}

// Gathers (child, parent) pairs from collab agent tool calls: every receiver other than the sender
// becomes a child of the sender. Duplicate pairs stay in the result; fold_thread's try_emplace
// keeps the first parent seen for each child.
Links extract_parent_links(const std::vector<CodexTurn>& turns) {
  Links links;
  for (const CodexTurn& turn : turns) {
    for (const CodexThreadItem& item : turn.items) {
      if (item.type != "collabAgentToolCall" || !item.sender_thread_id) continue;
      for (const std::string& receiver : item.receiver_thread_ids) {
        if (receiver != *item.sender_thread_id)
          links.emplace_back(receiver, *item.sender_thread_id);
      }
    }
  }
  return links;
}

// --- the provider ------------------------------------------------------------

struct CodexProvider::ProgramSearch {
  // The same services object the provider holds, so both search through one locate_codex_program.
  std::shared_ptr<CodexProviderServices> services;
  // Set while `codex` was missing at the last look.
  std::optional<MonotonicInstant> missing_since_look;

  // Skips the search while the last failed look lies within kProgramSearchInterval. Otherwise it
  // searches, clearing the mark on success or restamping it with `now` on failure. A missing
  // program is thus looked for at most once per interval, no matter how many requests ask.
  std::optional<fs::path> locate() {
    const MonotonicInstant now = services->monotonic_now();
    if (missing_since_look && now - *missing_since_look < kProgramSearchInterval) {
      return std::nullopt;
    }
    std::optional<fs::path> found = services->locate_codex_program();
    if (found) {
      missing_since_look.reset();
    } else {
      missing_since_look = now;
    }
    return found;
  }
};

// The request object receives a locator closure that holds only a weak pointer to the program
// search. That closure never keeps the search alive and reports no program once the search is
// gone. refresh_thread_names reads the search's `missing_since_look` directly, so it sees the same
// state the locator updates.
CodexProvider::CodexProvider(CodexLiveRuntime live_runtime,
                             std::shared_ptr<CodexProviderServices> services,
                             CodexAppServerOptions options)
    : live_runtime_(std::move(live_runtime)),
      services_(std::move(services)),
      options_(options),
      program_search_(std::make_shared<ProgramSearch>(ProgramSearch{services_, std::nullopt})),
      status_(std::make_shared<CodexAppServerStatus>()) {
  std::weak_ptr<ProgramSearch> search = program_search_;
  requests_ = std::make_unique<CodexAppServerRequests>(
      live_runtime_,
      [search]() -> std::optional<fs::path> {
        auto held = search.lock();
        return held ? held->locate() : std::nullopt;
      },
      options_);
}

// Builds a provider over the default services object.
std::unique_ptr<CodexProvider> CodexProvider::with_live_runtime(CodexLiveRuntime live_runtime) {
  return with_services(std::move(live_runtime), std::make_shared<CodexProviderServices>());
}

std::unique_ptr<CodexProvider> CodexProvider::with_services(
    CodexLiveRuntime live_runtime, std::shared_ptr<CodexProviderServices> services,
    CodexAppServerOptions options) {
  return std::unique_ptr<CodexProvider>(
      new CodexProvider(std::move(live_runtime), std::move(services), options));
}

base::Result<fs::path> CodexProvider::sessions_dir_from_environment() {
  return ::tracking::codex::sessions_dir_from_environment();
}

// Returns the remembered hint paths in the map's order, without their timestamps.
std::vector<fs::path> CodexProvider::remembered_rollout_hints() const {
  std::vector<fs::path> paths;
  for (const auto& [path, at] : hinted_rollouts_) paths.push_back(path);
  return paths;
}

// Lists up to kRolloutDiscoveryLimit recent rollout files, with the hinted paths passed to
// discovery, and pairs each with its file signature, then adds the session index's signature. When
// discovery finds no file, the result is an empty optional rather than an error; the caller never
// counts an empty optional as unchanged, so it always forces a load.
base::Result<std::optional<CodexRolloutPollSignature>>
CodexProvider::current_rollout_poll_signature(const fs::path& sessions_dir,
                                              const std::vector<fs::path>& hinted) const {
  std::vector<fs::path> files =
      rollout::discover_recent_rollout_files(sessions_dir, hinted, kRolloutDiscoveryLimit);
  if (files.empty()) return std::optional<CodexRolloutPollSignature>();
  CodexRolloutPollSignature signature;
  signature.files.reserve(files.size());
  for (fs::path& path : files) {
    std::optional<TranscriptFileSignature> file = transcript_file_signature(path);
    signature.files.push_back(rollout::CodexRolloutFileSignature{std::move(path), file});
  }
  signature.session_index = transcript_file_signature(session_index_path(sessions_dir));
  return std::optional<CodexRolloutPollSignature>(std::move(signature));
}

// Stale hints older than kHintedRolloutMemory are forgotten first, even when nothing changed. A
// changed path is kept only if it is a rollout below the sessions directory, tested against both
// the configured and the normalised directory, since changed paths arrive normalised. Each kept
// path is stamped with `now`, and a repeated path only gets a fresh stamp.
void CodexProvider::remember_hints(const PathSet& changed, MonotonicInstant now) {
  for (auto it = hinted_rollouts_.begin(); it != hinted_rollouts_.end();) {
    it = now - it->second > kHintedRolloutMemory ? hinted_rollouts_.erase(it) : std::next(it);
  }
  if (changed.empty()) return;
  auto dir = services_->sessions_dir();
  if (!dir.ok()) return;
  const fs::path canonical = normalize_transcript_path(*dir);
  for (const fs::path& path : changed) {
    if (is_rollout_below(*dir, path) || is_rollout_below(canonical, path)) {
      hinted_rollouts_.insert_or_assign(path, now);
    }
  }
  // Each pass removes the entry with the earliest stamp, taking the first in map order on ties,
  // until at most kHintedRolloutLimit remain.
  while (hinted_rollouts_.size() > kHintedRolloutLimit) {
    auto oldest =
        std::min_element(hinted_rollouts_.begin(), hinted_rollouts_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    hinted_rollouts_.erase(oldest);
  }
}

// The union of changed and remembered paths, deduplicated and ordered by the path set's
// comparison.
std::vector<fs::path> CodexProvider::hinted_paths(const PathSet& changed) const {
  PathSet all = changed;
  for (const auto& [path, at] : hinted_rollouts_) all.insert(path);
  return std::vector<fs::path>(all.begin(), all.end());
}

base::Result<provider::SharedSnapshot> CodexProvider::load_snapshot() {
  return provider::load_snapshot_or_last(*this, last_snapshot_,
                                         std::string(kNoChangeBeforeFirstSnapshot));
}

// Returns an empty shared snapshot, meaning nothing new, only when all of these hold: a snapshot
// exists, no transcript path changed, and the live generation equals the stored one. No overlay
// may have expired and no turn gone quiet, and the recomputed rollout signature must equal the
// stored one. If the sessions directory or the signature check fails, it falls through to a full
// load.
base::Result<provider::SharedSnapshot> CodexProvider::load_snapshot_if_changed() {
  const MonotonicInstant started = services_->monotonic_now();
  const base::OffsetDateTime now = services_->utc_now();
  // Stamped before anything that can fail, so it records this attempt even when the load errors.
  last_load_at_ = now;
  PathSet changed;
  for (const fs::path& path : live_runtime_.take_changed_transcript_paths()) {
    changed.insert(normalize_transcript_path(path));
  }
  live_runtime_.acknowledge_refresh();
  // Read after acknowledging the refresh and stored with a successful snapshot as the value the
  // next call compares against.
  const std::uint64_t generation = live_runtime_.generation();
  // Hints are stamped with the monotonic start of this call, not the UTC time.
  remember_hints(changed, started);
  const std::vector<fs::path> hinted = hinted_paths(changed);

  // An overlay that ran out moves no generation, yet the session under it
  // must drop what the overlay said.
  const bool overlay_expired = last_overlay_expiry_ && now >= *last_overlay_expiry_;
  // Likewise a turn that has gone quiet for too long changes no file.
  const bool turn_went_quiet = next_quiet_turn_ && now > *next_quiet_turn_;
  if (last_snapshot_ && changed.empty() && generation == last_snapshot_generation_ &&
      !overlay_expired && !turn_went_quiet) {
    if (auto dir = services_->sessions_dir(); dir.ok()) {
      auto signature = current_rollout_poll_signature(*dir, hinted);
      if (!signature.ok()) {
        services_->trace(fmt::format("codex rollout signature check failed, refreshing: {:#}",
                                     signature.error()));
      } else if (*signature && last_poll_signature_ && **signature == *last_poll_signature_) {
        services_->trace(
            fmt::format("codex unchanged rollout snapshot files={} live_generation={} took={} ms",
                        (*signature)->files.size(), generation,
                        provider_elapsed_ms(services_->monotonic_now() - started)));
        return provider::SharedSnapshot();
      }
    }
  }

  // Taken before the load runs, so a rollout written during the load differs from the stored
  // signature and forces another load next time instead of being missed. A failed signature leaves
  // this empty, and an empty signature never matches.
  std::optional<CodexRolloutPollSignature> new_signature;
  if (auto dir = services_->sessions_dir(); dir.ok()) {
    if (auto signature = current_rollout_poll_signature(*dir, hinted); signature.ok()) {
      new_signature = std::move(*signature);
    }
  }
  auto snapshot = load_snapshot_once_with_changed_paths(now, started, changed);
  // On failure the stored snapshot, signature and generation all stay as they were.
  if (!snapshot.ok()) return std::move(snapshot).error();
  last_snapshot_ = std::make_shared<const ProviderSnapshot>(std::move(*snapshot));
  last_poll_signature_ = std::move(new_signature);
  last_snapshot_generation_ = generation;
  return last_snapshot_;
}

// The cache size is taken before any work so app_server_load can tell a cold start with an empty
// cache from a warm one. The file-first path falls back to the app-server when the sessions
// directory is unresolved, when no rollout is found, or when every rollout was skipped.
base::Result<ProviderSnapshot> CodexProvider::load_snapshot_once_with_changed_paths(
    const base::OffsetDateTime& now, MonotonicInstant started, const PathSet& changed) {
  const std::size_t cached_at_start = thread_cache_.size();
  if (!changed.empty()) {
    services_->trace(fmt::format("codex forcing live hydration for {} changed transcript path(s)",
                                 changed.size()));
  }
  auto dir = services_->sessions_dir();
  if (!dir.ok()) return app_server_load(now, started, changed, cached_at_start);

  std::vector<fs::path> hinted = hinted_paths(changed);
  std::vector<fs::path> files =
      rollout::discover_recent_rollout_files(*dir, hinted, kRolloutDiscoveryLimit);
  if (files.empty()) {
    services_->trace(kNoRolloutSessions);
    return app_server_load(now, started, changed, cached_at_start);
  }

  std::vector<TrackedSession> sessions;
  std::vector<std::string> warnings;
  std::set<std::string> seen;
  for (const fs::path& path : files) {
    // The session id comes from the file's path. A path without one is warned about and skipped,
    // and never reaches the cache.
    std::optional<std::string> id = rollout::rollout_session_id_from_path(path);
    if (!id) {
      warnings.push_back(fmt::format("Failed to read Codex rollout {}: {}",
                                     base::path::display(path),
                                     "deriving session id from rollout path"));
      continue;
    }
    const std::optional<TranscriptFileSignature> signature = transcript_file_signature(path);
    auto cached = thread_cache_.find(*id);
    TrackedSession session;
    // Reuse requires the same signature. Two absent signatures compare equal, so a file whose
    // signature can't be taken is reused only if it lacked one when cached.
    if (cached != thread_cache_.end() && cached->second.signature == signature) {
      session = cached->second.session;
    } else {
      auto reduced = services_->reduce_rollout(path, now);
      if (!reduced.ok()) {
        warnings.push_back(fmt::format("Failed to read Codex rollout {}: {:#}",
                                       base::path::display(path), reduced.error()));
        continue;
      }
      // Only freshly reduced files add to the byte count, which saturates instead of wrapping.
      if (signature) rollout_bytes_read_ = saturating_add(rollout_bytes_read_, signature->length);
      session = std::move(*reduced);
      // Kept under the id the next cycle looks it up by: a rollout whose
      // header names another session would otherwise be read in full every
      // cycle.
      thread_cache_.insert_or_assign(
          *id, CachedCodexThread{
                   signature, session, {}, session.last_updated_at.unix_timestamp(), true});
    }
    // Both the path's id and the session's own id count as seen, so the sweep keeps cache entries
    // stored under either.
    seen.insert(*id);
    seen.insert(session.session_id);
    sessions.push_back(std::move(session));
  }
  // Drops cache entries for rollouts no longer discovered, including entries left by an earlier
  // app-server load whose ids are not seen here.
  std::erase_if(thread_cache_, [&](const auto& entry) { return !seen.contains(entry.first); });

  // Warns only when the index exists and changed but can't be read; the names read before stay in
  // use.
  if (std::optional<std::string> warning = refresh_session_index_names()) {
    warnings.push_back(std::move(*warning));
  }
  // Thread names from the app-server are fetched unless the environment disables it; names already
  // fetched are still applied below.
  if (!app_server_disabled_by(services_->disable_app_server_value())) {
    refresh_thread_names(sessions);
  }
  apply_names(sessions);

  std::size_t merged = 0;
  merge_overlays(sessions, now, &merged);
  settle_quiet_turns(sessions, now);
  if (sessions.empty()) {
    services_->trace(kNoRolloutSessions);
    return app_server_load(now, started, changed, cached_at_start);
  }
  provider::sort_sessions_for_snapshot(sessions);
  services_->trace(fmt::format("codex live overlays merged={}", merged));
  services_->trace(
      fmt::format("codex file-first snapshot sessions={} warnings={} cached={} took={} ms",
                  sessions.size(), warnings.size(), thread_cache_.size(),
                  provider_elapsed_ms(services_->monotonic_now() - started)));
  return ProviderSnapshot{now, std::move(sessions), std::move(warnings)};
}

// The known ids are the ids of the last app-server listing plus every current session, and they
// are handed to the live runtime before overlays are requested. Drop counts are traced only when
// they differ from the last traced counts. last_overlay_expiry_ becomes the earliest updated_at
// plus kLiveOverlayLifetime. For example, overlays updated at 10:00:00 and 10:00:30 with a 60 s
// lifetime give 10:01:00, and a poll at or after that time forces a full load.
void CodexProvider::merge_overlays(std::vector<TrackedSession>& sessions,
                                   const base::OffsetDateTime& now, std::size_t* merged) {
  // Live state is kept for these threads only, so no notification can make
  // a session of a thread that nothing else showed.
  std::unordered_set<std::string> known = listed_thread_ids_;
  for (const TrackedSession& session : sessions) known.insert(session.session_id);
  live_runtime_.set_known_thread_ids(std::move(known));
  if (const CodexLiveDropCounts drops = live_runtime_.drop_counts(); drops != traced_drop_counts_) {
    services_->trace(fmt::format(
        "codex live notifications ignored for unknown threads={} overlays dropped over the "
        "limit={}",
        drops.unknown_thread_notifications, drops.overlays_over_limit));
    traced_drop_counts_ = drops;
  }
  std::vector<CodexLiveOverlay> overlays = live_runtime_.live_overlays(now);
  *merged = overlays.size();
  // Cleared first so that a call with no dated overlay leaves no expiry behind.
  last_overlay_expiry_.reset();
  for (const CodexLiveOverlay& overlay : overlays) {
    // An overlay without updated_at sets no expiry.
    if (!overlay.updated_at) continue;
    const base::OffsetDateTime expiry =
        *overlay.updated_at + std::chrono::seconds(kLiveOverlayLifetime.seconds);
    if (!last_overlay_expiry_ || expiry < *last_overlay_expiry_) last_overlay_expiry_ = expiry;
  }
  merge_live_sessions(sessions, std::move(overlays), now);
}

void CodexProvider::settle_quiet_turns(std::vector<TrackedSession>& sessions,
                                       const base::OffsetDateTime& now) {
  // Keeps the time that settle_quiet_running_sessions returns; load_snapshot_if_changed forces a
  // full load once `now` passes it. Rollout modification times are looked up through
  // rollout::file_modified_at.
  next_quiet_turn_ = settle_quiet_running_sessions(sessions, now, rollout::file_modified_at);
}

// Rereads the index only when its signature differs from the last successful read. A missing index
// clears both the names and the signature. Lines split on LF, lose a trailing CR, are trimmed, and
// are skipped when blank or undecodable. A later line for the same id wins, and a blank name
// erases an earlier one. For example, `a` named "X" followed by `a` with a blank name leaves `a`
// unnamed.
std::optional<std::string> CodexProvider::refresh_session_index_names() {
  auto dir = services_->sessions_dir();
  if (!dir.ok()) return std::nullopt;
  const fs::path index = session_index_path(*dir);
  const std::optional<TranscriptFileSignature> signature = transcript_file_signature(index);
  if (!signature) {
    session_index_signature_.reset();
    session_index_names_.clear();
    return std::nullopt;
  }
  if (session_index_signature_ == signature) return std::nullopt;
  // The names read last stay; the file is tried again at the next load.
  auto text = services_->read_text_file(index);
  if (!text.ok()) {
    services_->trace(fmt::format("codex session index read failed: {:#}", text.error()));
    return fmt::format("Failed to read Codex session index {}: {:#}", base::path::display(index),
                       text.error());
  }
  std::map<std::string, std::string> names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline still gets read: `npos` ends the loop by emptying `rest`.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::text::trim(line);
    if (line.empty()) continue;
    auto record = decode_session_index_line(line);
    if (!record.ok()) continue;
    if (record->thread_name && !base::utf8_scan::is_blank(*record->thread_name)) {
      names.insert_or_assign(record->id, *record->thread_name);
    } else {
      names.erase(record->id);
    }
  }
  session_index_names_ = std::move(names);
  session_index_signature_ = signature;
  return std::nullopt;
}

// Fetches names by listing threads from the app-server. The fetch is skipped while the server is
// marked not installed and the program search failed within kProgramSearchInterval. It waits
// kUnnamedRefreshInterval while any root session lacks a custom title, an AI title and a listed
// name, and kNamedRefreshInterval otherwise.
void CodexProvider::refresh_thread_names(const std::vector<TrackedSession>& sessions) {
  // While `codex` is known to be missing there is nobody to ask.
  if (status_->state.load() == CodexAppServerState::NotInstalled &&
      program_search_->missing_since_look &&
      services_->monotonic_now() - *program_search_->missing_since_look < kProgramSearchInterval) {
    return;
  }
  const bool some_root_unnamed =
      std::any_of(sessions.begin(), sessions.end(), [&](const TrackedSession& session) {
        return session.kind == SessionKind::Root &&
               session.title_source != TitleSource::CustomTitle &&
               session.title_source != TitleSource::AiTitle &&
               !thread_names_.contains(session.session_id);
      });
  const std::chrono::seconds interval =
      some_root_unnamed ? kUnnamedRefreshInterval : kNamedRefreshInterval;
  const MonotonicInstant now = services_->monotonic_now();
  if (last_thread_name_refresh_ && now - *last_thread_name_refresh_ < interval) return;
  // Stamped before the request, so a failed fetch also waits a full interval before the next try.
  last_thread_name_refresh_ = now;
  auto threads =
      guarded<std::vector<CodexThreadSummary>>([&] { return requests_->list_threads(); });
  if (!threads.ok()) {
    // A missing program is expected and goes untraced; other failures are only traced, never
    // returned.
    if (!is_not_installed(threads.error())) {
      services_->trace(fmt::format("codex thread-name refresh failed: {:#}", threads.error()));
    }
    return;
  }
  // Replaces the known listed ids with this listing. Names are only added or overwritten here and
  // never removed.
  remember_listed_threads(*threads);
  for (const CodexThreadSummary& thread : *threads) {
    if (thread.name) thread_names_.insert_or_assign(thread.id, *thread.name);
  }
}

void CodexProvider::remember_listed_threads(const std::vector<CodexThreadSummary>& threads,
                                            const std::vector<std::string>& loaded_ids) {
  listed_thread_ids_.clear();
  for (const CodexThreadSummary& thread : threads) listed_thread_ids_.insert(thread.id);
  listed_thread_ids_.insert(loaded_ids.begin(), loaded_ids.end());
}

// A name from the session index wins over one from the app-server listing. The chosen name is
// sanitised, and it is skipped if rejected, if the session has a custom title, or if it equals the
// current title. Otherwise it replaces the title as an AI title and is logged once as a Title
// entry; an entry with the same detail already in the log is not repeated.
void CodexProvider::apply_names(std::vector<TrackedSession>& sessions) const {
  for (TrackedSession& session : sessions) {
    const std::string* name = nullptr;
    if (auto found = session_index_names_.find(session.session_id);
        found != session_index_names_.end()) {
      name = &found->second;
    } else if (auto listed = thread_names_.find(session.session_id);
               listed != thread_names_.end()) {
      name = &listed->second;
    }
    if (name == nullptr) continue;
    std::optional<std::string> cleaned = sanitize_title_candidate(*name);
    if (!cleaned) continue;
    if (session.title_source == TitleSource::CustomTitle || session.title == *cleaned) continue;
    session.title = *cleaned;
    session.title_source = TitleSource::AiTitle;
    const bool logged = std::any_of(session.event_log.begin(), session.event_log.end(),
                                    [&](const SessionEventLogEntry& entry) {
                                      return entry.label == "Title" && entry.detail == *cleaned;
                                    });
    if (logged) continue;
    session.event_log.push_back(SessionEventLogEntry{std::nullopt, "Title", *cleaned});
    // The log keeps the newest entries only, the title's included.
    if (session.event_log.size() > kEventLogLimit) {
      session.event_log.erase(
          session.event_log.begin(),
          session.event_log.end() - static_cast<std::ptrdiff_t>(kEventLogLimit));
    }
  }
}

// --- the app-server, guarded -------------------------------------------------

void CodexProvider::set_state(CodexAppServerState state) {
  // The exchange returns the previous state, so only real transitions are traced.
  const CodexAppServerState before = status_->state.exchange(state);
  if (before != state) {
    services_->trace(fmt::format("codex app-server state {} -> {}", app_server_state_name(before),
                                 app_server_state_name(state)));
  }
}

std::optional<base::Error> CodexProvider::app_server_blocked() {
  if (!back_off_until_) return std::nullopt;
  const MonotonicInstant now = services_->monotonic_now();
  if (now >= *back_off_until_) {
    back_off_until_.reset();
    return std::nullopt;
  }
  const auto left = std::chrono::ceil<std::chrono::seconds>(*back_off_until_ - now);
  return base::Error(fmt::format("Codex app-server unavailable after {}; next attempt in {} s",
                                 back_off_cause_, left.count()));
}

// Success resets the back-off step to kFirstStartBackOff and marks the server running. A missing
// program marks it not installed and starts no back-off. Any other error marks it failing, but
// only a client time-out or a failed start blocks further calls.
void CodexProvider::note_outcome(const base::Error* error, bool failed_to_start) {
  if (error == nullptr) {
    next_back_off_ = kFirstStartBackOff;
    set_state(CodexAppServerState::Running);
    return;
  }
  if (is_not_installed(*error)) {
    set_state(CodexAppServerState::NotInstalled);
    return;
  }
  set_state(CodexAppServerState::Failing);
  // The reconnect rule already retried: a call that timed out still is
  // hung, and waiting for it again every cycle would hold up every other
  // provider of the worker; a program that cannot start would be started
  // again on every cycle. Only the client's own time-out counts as one: a
  // server's error reply may say anything.
  const bool timed_out = is_reply_time_out(*error);
  if (!timed_out && !failed_to_start) return;
  // A time-out waits at least kFirstTimeOutBackOff, and each back-off doubles the next step up to
  // kLongestBackOff. For example, with a step of 10 s and a floor of 30 s, a time-out blocks for
  // 30 s and the next step becomes 60 s, unless the cap is lower.
  const std::chrono::seconds back_off =
      timed_out ? std::max(next_back_off_, std::chrono::seconds(kFirstTimeOutBackOff))
                : next_back_off_;
  back_off_until_ = services_->monotonic_now() + back_off;
  back_off_cause_ = timed_out ? "a time-out" : "a failed start";
  services_->trace(fmt::format("codex app-server {}; no app-server for {} s",
                               timed_out ? "timed out" : "failed to start", back_off.count()));
  next_back_off_ = std::min(back_off * 2, std::chrono::seconds(kLongestBackOff));
  // Ends the hung process.
  requests_ = std::make_unique<CodexAppServerRequests>(
      live_runtime_,
      [search = std::weak_ptr<ProgramSearch>(program_search_)]() -> std::optional<fs::path> {
        auto held = search.lock();
        return held ? held->locate() : std::nullopt;
      },
      options_);
}

// Returns the blocking error without making the call while a back-off runs. Comparing the
// start-failure count before and after the call tells note_outcome whether this call failed to
// start the server. The count is read before note_outcome can replace requests_.
template <class T, class Call>
base::Result<T> CodexProvider::guarded(Call&& call) {
  if (std::optional<base::Error> blocked = app_server_blocked()) return std::move(*blocked);
  const std::uint64_t start_failures = requests_->start_failures();
  base::Result<T> result = call();
  note_outcome(result.ok() ? nullptr : &result.error(),
               requests_->start_failures() != start_failures);
  return result;
}

void CodexProvider::fold_thread(std::string_view id, TrackedSession session, const Links& links,
                                std::map<std::string, std::string>& link_map,
                                std::vector<TrackedSession>& sessions) {
  (void)id;
  // try_emplace keeps the first parent recorded for a child across all folded threads.
  for (const auto& [child, parent] : links) link_map.try_emplace(child, parent);
  sessions.push_back(std::move(session));
}

// A missing program gives an empty snapshot with no warning, while any other listing failure fails
// the whole load. Failing to list loaded threads only adds a warning.
base::Result<ProviderSnapshot> CodexProvider::app_server_load(const base::OffsetDateTime& now,
                                                              MonotonicInstant started,
                                                              const PathSet& changed,
                                                              std::size_t cached_at_start) {
  auto listed = guarded<std::vector<CodexThreadSummary>>([&] { return requests_->list_threads(); });
  if (!listed.ok()) {
    // No Codex on this machine is no fault: nothing to show, nothing to warn.
    if (is_not_installed(listed.error())) return ProviderSnapshot{now, {}, {}};
    return std::move(listed).error();
  }
  const std::vector<CodexThreadSummary>& threads = *listed;
  std::vector<std::string> warnings;

  std::vector<std::string> loaded_ids;
  auto loaded =
      guarded<std::vector<std::string>>([&] { return requests_->list_loaded_thread_ids(); });
  if (loaded.ok()) {
    loaded_ids = std::move(*loaded);
  } else {
    std::string warning = fmt::format("Failed to list loaded Codex threads: {:#}", loaded.error());
    services_->trace(warning);
    warnings.push_back(std::move(warning));
  }

  // Only reads: loading a thread into our own app-server (resuming it)
  // would start that thread's tools there and keep it loaded long after,
  // and still show nothing of a turn that another process runs.
  remember_listed_threads(threads, loaded_ids);

  // A warm cache reads the ranked targets up to kWarmHydrationLimit. A cold start instead reads
  // the newest kColdHydrationCount threads, preferring roots.
  std::set<std::string> hydration;
  if (cached_at_start > 0) {
    hydration = hydration_target_thread_ids_limited(threads, loaded_ids, kWarmHydrationLimit);
  } else {
    const auto recency = [](const CodexThreadSummary* a, const CodexThreadSummary* b) {
      if (a->updated_at != b->updated_at) return a->updated_at > b->updated_at;
      if (a->created_at != b->created_at) return a->created_at > b->created_at;
      return a->id < b->id;
    };
    std::vector<const CodexThreadSummary*> roots;
    for (const CodexThreadSummary& thread : threads) {
      // A thread with neither an agent nickname nor an agent role counts as a root here.
      if (!thread.agent_nickname && !thread.agent_role) roots.push_back(&thread);
    }
    std::stable_sort(roots.begin(), roots.end(), recency);
    for (const CodexThreadSummary* root : roots) {
      if (hydration.size() >= kColdHydrationCount) break;
      hydration.insert(root->id);
    }
    // Room left after the roots is filled with the newest of the remaining threads.
    if (hydration.size() < kColdHydrationCount) {
      std::vector<const CodexThreadSummary*> rest;
      for (const CodexThreadSummary& thread : threads) {
        if (!hydration.contains(thread.id)) rest.push_back(&thread);
      }
      std::stable_sort(rest.begin(), rest.end(), recency);
      for (const CodexThreadSummary* thread : rest) {
        if (hydration.size() >= kColdHydrationCount) break;
        hydration.insert(thread->id);
      }
    }
    services_->trace(
        fmt::format("codex cold start hydrating {} recent conversation(s)", hydration.size()));
  }
  // Threads whose transcript changed are always read in full, beyond either limit.
  for (const CodexThreadSummary& thread : threads) {
    if (thread.path && changed.contains(normalize_transcript_path(*thread.path))) {
      hydration.insert(thread.id);
    }
  }

  std::set<std::string> seen;
  std::map<std::string, std::string> link_map;
  std::vector<TrackedSession> sessions;
  // Caches the summary-built session marked not hydrated, so a later full read of the same thread
  // is not skipped.
  const auto from_summary = [&](const CodexThreadSummary& t,
                                const std::optional<TranscriptFileSignature>& signature) {
    TrackedSession session = reduce_thread_summary_to_session(t, now);
    thread_cache_.insert_or_assign(t.id,
                                   CachedCodexThread{signature, session, {}, t.updated_at, false});
    return session;
  };

  for (const CodexThreadSummary& t : threads) {
    seen.insert(t.id);
    bool full_read = hydration.contains(t.id);
    const std::optional<TranscriptFileSignature> signature =
        t.path ? transcript_file_signature(*t.path) : std::nullopt;
    // A changed signature forces a full read. The cached session is reused only when updated_at
    // matches and either no full read is wanted or the cached entry was itself a full read. For
    // example, a thread cached from a summary that is now a target gets read again.
    if (auto cached = thread_cache_.find(t.id); cached != thread_cache_.end()) {
      if (cached->second.signature != signature) full_read = true;
      if (cached->second.updated_at == t.updated_at && (!full_read || cached->second.hydrated)) {
        fold_thread(t.id, cached->second.session, cached->second.parent_links, link_map, sessions);
        continue;
      }
    }
    if (!full_read) {
      fold_thread(t.id, from_summary(t, signature), {}, link_map, sessions);
      continue;
    }
    auto payload =
        guarded<CodexThreadPayload>([&] { return requests_->read_thread_payload(t.id); });
    // When the read fails, the thread still appears, built from its listing summary.
    if (!payload.ok()) {
      services_->trace(
          fmt::format("codex thread/read failed for {} ({}), falling back to summary session: {:#}",
                      t.id, display_thread_path(t.path, t.id), payload.error()));
      fold_thread(t.id, from_summary(t, signature), {}, link_map, sessions);
      continue;
    }
    CodexThread& thread = payload->thread;
    const bool thread_waits_or_works =
        has_waiting_flag(thread.status) || thread.status.type == "active";
    const bool list_waits_or_works = has_waiting_flag(t.status) || t.status.type == "active";
    // The listing's status wins only when it shows work or waiting and the read thread shows
    // neither.
    if (!thread_waits_or_works && list_waits_or_works) thread.status = t.status;
    // Gaps in the read thread are filled from the listing before anything is fetched.
    if (!thread.path) thread.path = t.path;
    if (!thread.cwd) thread.cwd = t.cwd;
    if (!thread.name) thread.name = t.name;
    if (base::utf8_scan::is_blank(thread.preview) && !base::utf8_scan::is_blank(t.preview))
      thread.preview = t.preview;
    if (thread.created_at < 1) thread.created_at = t.created_at;
    if (thread.updated_at < 1) thread.updated_at = t.updated_at;
    // Only a thread still incomplete after the listing's values costs a conversation-summary
    // request; a failed summary is ignored.
    if (thread_incomplete(thread)) {
      auto summary = guarded<CodexConversationSummary>(
          [&] { return requests_->read_conversation_summary(t.id); });
      if (summary.ok()) apply_conversation_summary_to_thread(thread, std::move(*summary));
    }
    TrackedSession session = reduce_payload(*payload, now);
    Links links = extract_parent_links(thread.turns);
    // Stores the listing path's signature, or the read thread's own path's when the listing had
    // none.
    std::optional<TranscriptFileSignature> stored = signature;
    if (!stored && thread.path) stored = transcript_file_signature(*thread.path);
    thread_cache_.insert_or_assign(
        t.id,
        CachedCodexThread{stored, session, links, std::max(t.updated_at, thread.updated_at), true});
    fold_thread(t.id, std::move(session), links, link_map, sessions);
  }

  // Loaded threads missing from the listing come next; `seen` skips duplicates and threads already
  // folded.
  for (const std::string& id : loaded_ids) {
    if (!seen.insert(id).second) continue;
    auto cached = thread_cache_.find(id);
    bool full_read = hydration.contains(id);
    // A loaded thread that is not a hydration target is read in full when its cached transcript
    // path changed.
    if (!full_read && cached != thread_cache_.end() &&
        changed.contains(normalize_transcript_path(cached->second.session.transcript_path))) {
      full_read = true;
    }
    if (!full_read && cached != thread_cache_.end()) {
      fold_thread(id, cached->second.session, cached->second.parent_links, link_map, sessions);
      continue;
    }
    auto payload = guarded<CodexThreadPayload>([&] { return requests_->read_thread_payload(id); });
    if (payload.ok()) {
      CodexThread& thread = payload->thread;
      if (thread_incomplete(thread)) {
        auto summary = guarded<CodexConversationSummary>(
            [&] { return requests_->read_conversation_summary(id); });
        if (summary.ok()) apply_conversation_summary_to_thread(thread, std::move(*summary));
      }
      // Only a full read may stand in for another: an entry built from a
      // summary would leave the thread a summary, read again at every load.
      if (cached != thread_cache_.end() && cached->second.updated_at == thread.updated_at &&
          cached->second.hydrated) {
        fold_thread(id, cached->second.session, cached->second.parent_links, link_map, sessions);
        continue;
      }
      TrackedSession session = reduce_payload(*payload, now);
      Links links = extract_parent_links(thread.turns);
      std::optional<TranscriptFileSignature> stored =
          thread.path ? transcript_file_signature(*thread.path) : std::nullopt;
      thread_cache_.insert_or_assign(
          id, CachedCodexThread{stored, session, links, thread.updated_at, true});
      fold_thread(id, std::move(session), links, link_map, sessions);
      continue;
    }
    auto summary =
        guarded<CodexConversationSummary>([&] { return requests_->read_conversation_summary(id); });
    // The thread is left out of the snapshot, and its warning carries both the summary and the
    // read errors; its cache entry survives the sweep because its id was marked seen above.
    if (!summary.ok()) {
      base::Error failed = std::move(summary).error().context(fmt::format(
          "reading Codex summary fallback for loaded thread {} after thread/read failed: {:#}", id,
          payload.error()));
      warnings.push_back(fmt::format("Failed to read loaded Codex thread {}: {:#}", id, failed));
      continue;
    }
    // Missing or unparsable times fall back to `now`, and the update time falls back to the
    // creation time first.
    const base::OffsetDateTime created = rfc3339_time(summary->timestamp).value_or(now);
    const base::OffsetDateTime updated =
        rfc3339_time(summary->updated_at).value_or(rfc3339_time(summary->timestamp).value_or(now));
    ThreadHeader header{id,      std::nullopt, summary->preview, summary->cwd, summary->path,
                        created, updated,      std::nullopt,     false};
    TrackedSession session = reduce_summary_to_session(header);
    std::optional<TranscriptFileSignature> stored =
        summary->path ? transcript_file_signature(*summary->path) : std::nullopt;
    thread_cache_.insert_or_assign(
        id, CachedCodexThread{stored, session, {}, updated.unix_timestamp(), false});
    fold_thread(id, std::move(session), {}, link_map, sessions);
  }

  // Drops cache entries for threads that neither the listing nor the loaded ids mention.
  std::erase_if(thread_cache_, [&](const auto& entry) { return !seen.contains(entry.first); });
  // Every session named as a child by a collab call gets its parent and becomes a subagent.
  for (TrackedSession& session : sessions) {
    if (auto parent = link_map.find(session.session_id); parent != link_map.end()) {
      session.parent_session_id = parent->second;
      session.kind = SessionKind::Subagent;
    }
  }
  std::size_t merged = 0;
  merge_overlays(sessions, now, &merged);
  settle_quiet_turns(sessions, now);
  // Sorting happens after overlays and quiet turns, so it sees the final state of each session.
  provider::sort_sessions_for_snapshot(sessions);
  services_->trace(fmt::format("codex load_snapshot threads={} warnings={} cached={} took={} ms",
                               sessions.size(), warnings.size(), thread_cache_.size(),
                               provider_elapsed_ms(services_->monotonic_now() - started)));
  services_->trace(fmt::format("codex live overlays merged={}", merged));
  return ProviderSnapshot{now, std::move(sessions), std::move(warnings)};
}

}  // namespace tracking::codex
