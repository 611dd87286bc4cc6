#pragma once

// The hook runtime: the loopback HTTP collector that Claude Code posts its
// hook events to, the live overlays and refresh hints those events leave for
// the Claude provider, and the settings-file operations for the dashboard.
// Copies of a ClaudeHookRuntime share one state; the collector thread runs
// until the last copy is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "tracking/claude/hooks/installer.hpp"
#include "tracking/claude/hooks/overlay.hpp"
#include "tracking/snapshot_store.hpp"

namespace tracking::claude::hooks {

inline constexpr const char* kHookPortVariable = "PELORIN_RADUVUROR_HOOK_PORT";
// The whole of a request must arrive within this, whatever its pace: twice
// the time-out the installer gives Claude Code, past which the sender has
// given up anyway, so that a slow or silent client holds nothing for long.
inline constexpr std::chrono::milliseconds kRequestDeadline{3000};
// After its answer a connection is read, and what comes dropped, until its
// client closes or this long has passed: closing with bytes unread would
// reset the connection, and a reset can cost the client the answer.
inline constexpr std::chrono::milliseconds kLingerAfterAnswer{2000};
// One budget for the buffers of every request being read, whatever their
// number: a request that finds no room waits, unread, until another's
// buffer is freed, and is answered 503 only if its deadline comes first.
inline constexpr std::size_t kRequestMemoryBudget = 64 * 1024 * 1024;
// Requests whose buffer stays within this (every ordinary hook) may use the
// whole budget; larger ones leave kSmallRequestReserve of it to them.
inline constexpr std::size_t kSmallRequestBytes = 65536;
inline constexpr std::size_t kSmallRequestReserve = 16 * 1024 * 1024;
// After a hook asked the worker for a refresh, later hooks within this
// window are gathered into one more refresh when it closes.
inline constexpr std::chrono::milliseconds kHookRefreshWindow{200};

// The collector's times. The program runs with the defaults; a caller that
// exercises one of them (a test of the deadline, say) can make it short while
// keeping the others far out of reach.
struct CollectorTimes {
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds linger_after_answer = kLingerAfterAnswer;
};

// Told, on the collector's thread, of each client connection the collector
// lets go (by the client's port), once its socket is closed. The program
// needs none; a caller that must know when connections end (a test of how
// long they are held) waits on it instead of looking again and again.
using ConnectionLetGo = std::function<void(std::uint16_t client_port)>;

// A port as the environment gives it: decimal, an optional leading "+", at
// most 65535 (0 lets the system choose).
std::optional<std::uint16_t> parse_hook_port(std::string_view text);
// The port of a user without a configured one: 4593 to 5592.
std::uint16_t default_hook_port(std::uint32_t uid);
// The collector's port: `configured` (PELORIN_RADUVUROR_HOOK_PORT's value)
// when it parses, else the default port of `uid`.
std::uint16_t hook_port(const std::optional<std::string>& configured, std::uint32_t uid);
// "http://127.0.0.1:<port>/hooks".
std::string collector_url_for_port(std::uint16_t port);

class ClaudeHookRuntime {
 public:
  // The runtime of the current user: the settings file in Claude Code's
  // folder (config_dir_from_environment), the port
  // from PELORIN_RADUVUROR_HOOK_PORT or from the user id. Fails only with
  // "HOME is not set".
  static base::Result<ClaudeHookRuntime> from_environment();
  // Listens on 127.0.0.1 at `port` and starts the collector. A collector
  // that cannot listen is no failure: its reason is the collector warning.
  static ClaudeHookRuntime create(std::filesystem::path settings_path, std::uint16_t port,
                                  CollectorTimes times = {}, ConnectionLetGo let_go = {});
  // Nothing listens, every read is empty and the installer refuses.
  static ClaudeHookRuntime disabled();

  bool enabled() const;
  const std::string& collector_url() const;
  const std::optional<std::filesystem::path>& settings_path() const;

  // Expires old overlays, then copies the rest.
  std::vector<LiveSessionOverlay> live_overlays(const base::OffsetDateTime& now) const;
  std::uint64_t overlay_generation() const;
  // The overlays and the generation they belong to, taken under one lock, so
  // that a hook can never be counted as seen without being in the overlays.
  struct OverlaysAtGeneration {
    std::vector<LiveSessionOverlay> overlays;
    std::uint64_t generation = 0;
  };
  OverlaysAtGeneration live_overlays_with_generation(const base::OffsetDateTime& now) const;
  // The transcript paths queued by hooks without live state (and by hooks
  // refused before they could be read whole), in arrival order, duplicates
  // included, at most kMaxRefreshHints of the latest; the queue is left
  // empty.
  std::vector<std::filesystem::path> take_refresh_hints() const;
  // From now on, a hook that changes an overlay or queues a hint asks
  // `refresher` for a refresh (a burst of hooks, for one or two).
  void set_refresher(tracking::snapshot_store::SnapshotRefresher refresher) const;
  // Why the collector is not listening.
  std::optional<std::string> collector_warning() const;
  // Accept failures the collector met and went on after (a client that
  // reset early, a signal, descriptors running short).
  std::uint64_t collector_accept_retries() const;
  // The most bytes the buffers of the requests being read held at once.
  std::size_t collector_peak_request_bytes() const;
  // Refresh hints dropped because the queue was full.
  std::uint64_t dropped_refresh_hints() const;

  // The folders the user's Claude Code sessions work in, whose own
  // settings files the status reads too (replaces the earlier list).
  void set_project_folders(std::vector<std::filesystem::path> folders) const;

  base::Result<ClaudeHookInstallationStatus> install_user_hooks() const;
  base::Result<ClaudeHookInstallationStatus> uninstall_user_hooks() const;
  ClaudeHookInstallationStatus installation_status() const;
  std::vector<std::string> warning_messages() const;
  HookInstallTarget install_target() const;

  struct Inner;
  struct Collector;

 private:
  ClaudeHookRuntime(std::shared_ptr<Inner> inner, std::shared_ptr<Collector> collector)
      : inner_(std::move(inner)), collector_(std::move(collector)) {}

  std::shared_ptr<Inner> inner_;
  std::shared_ptr<Collector> collector_;
};

}  // namespace tracking::claude::hooks
