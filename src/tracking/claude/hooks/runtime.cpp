#include "tracking/claude/hooks/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/loopback.hpp"
#include "platform/readiness.hpp"
#include "platform/stop_signal.hpp"
#include "platform/user_identity.hpp"
#include "tracking/claude/config_dir.hpp"
#include "tracking/claude/hooks/protocol.hpp"

namespace tracking::claude::hooks {

namespace fs = std::filesystem;
namespace loopback = platform::loopback;
using Clock = std::chrono::steady_clock;

struct ClaudeHookRuntime::Inner {
  std::string collector_url;
  std::optional<fs::path> settings_path;
  bool enabled = false;

  mutable std::mutex collector_error_lock;
  std::optional<std::string> collector_error;

  mutable std::mutex overlays_lock;
  HookOverlayStore overlays;

  mutable std::mutex refresh_hints_lock;
  std::vector<fs::path> refresh_hints;

  mutable std::mutex refresher_lock;
  std::optional<tracking::snapshot_store::SnapshotRefresher> refresher;

  std::atomic<std::uint64_t> accept_retries{0};

  mutable std::mutex project_folders_lock;
  std::vector<fs::path> project_folders;
};

// The collector thread; dropping it stops the thread and waits for it.
struct ClaudeHookRuntime::Collector {
  std::atomic<bool> stop{false};
  // Ends the thread's wait at once, so that it need not wake up to look at
  // `stop`; without it the thread looks every kAcceptPoll.
  std::optional<platform::StopSignal> wake;
  std::thread thread;

  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  ~Collector() {
    stop.store(true);
    if (wake) wake->raise();
    if (thread.joinable()) thread.join();
  }
};

namespace {

using Inner = ClaudeHookRuntime::Inner;

// How long the loop waits for a connection or a byte before looking at its
// stop flag again, when no stop signal can wake it.
constexpr std::chrono::milliseconds kAcceptPoll{30};
// The longest wait when the stop signal wakes the loop: nothing else is due.
constexpr std::chrono::seconds kSignalledWait{60};
// The pause after running short of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// Passing failures in a row after which even those get a pause, so that a
// failure that does not pass cannot spin the thread.
constexpr int kRetriesBeforePause = 8;

void report(const base::Error& error) {
  const std::string line = fmt::format("failed to process Claude hook event: {:#}\n", error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Whether the hook changed what the provider shows (an overlay or a hint).
bool process_hook(Inner& inner, std::string_view body) {
  HookEffect effect = hook_effect_of_body(body, base::OffsetDateTime::now_utc());
  bool changed = false;
  if (effect.overlay) {
    std::lock_guard lock(inner.overlays_lock);
    inner.overlays.apply(std::move(*effect.overlay));
    changed = true;
  }
  if (effect.refresh_hint) {
    std::lock_guard lock(inner.refresh_hints_lock);
    inner.refresh_hints.push_back(std::move(*effect.refresh_hint));
    changed = true;
  }
  return changed;
}

// Answers a request read whole; an error means the caller answers 400.
base::Status answer_request(Inner& inner, loopback::TcpConnection& connection,
                            const RequestReader& reader, bool& changed) {
  const ParsedHttpRequest request = TRY(reader.finish());
  // The answer is a few bytes to a fresh socket: written whole at once.
  TRY_STATUS(connection.set_blocking());
  // A web page in the user's browser can post here too; it always names its
  // origin, and Claude Code never does.
  if (request.has_origin) return connection.write_all(kAnswerForbidden);
  if (request.method == "POST" && request.path == "/hooks") {
    changed = process_hook(inner, request.body) || changed;
    return connection.write_all(kAnswerNoContent);
  }
  return connection.write_all(kAnswerNotFound);
}

// Only the user's own processes may post: a socket of another user, or one
// the kernel can no longer attribute (already closed), is turned away
// unread.
bool sender_is_own_user(loopback::SocketOwnerLookup& lookup,
                        const loopback::TcpConnection& connection) {
  auto owner = lookup.peer_of(connection);
  if (!owner.ok()) {
    report(std::move(owner).error().context("identifying the sending process"));
    return false;
  }
  return owner->has_value() && (*owner)->inode != 0 &&
         (*owner)->uid == platform::effective_user_id();
}

// Closing a socket with unread bytes resets it, which can cost the client
// the answer just written: what has already arrived is read and dropped.
void discard_arrived_bytes(loopback::TcpConnection& connection) {
  if (!connection.set_nonblocking().ok()) return;
  char chunk[kReadChunkBytes];
  for (int reads = 0; reads < 32; ++reads) {
    auto received = connection.read_available(chunk, sizeof chunk);
    if (!received.ok() || !received->has_value() || **received == 0) return;
  }
}

// One connection being read, with the time by which its next bytes must come.
struct PendingRequest {
  loopback::TcpConnection connection;
  RequestReader reader;
  Clock::time_point deadline;
};

// Asks the worker for a refresh at the first hook, then at most once per
// window for the hooks that came within it.
class RefreshGate {
 public:
  void note(Inner& inner, Clock::time_point now) {
    if (!window_end_ || now >= *window_end_) {
      send(inner);
      window_end_ = now + kHookRefreshWindow;
    } else {
      pending_ = true;
    }
  }
  void tick(Inner& inner, Clock::time_point now) {
    if (!pending_ || now < *window_end_) return;
    pending_ = false;
    send(inner);
    window_end_ = now + kHookRefreshWindow;
  }
  std::optional<Clock::time_point> due() const { return pending_ ? window_end_ : std::nullopt; }

 private:
  static void send(Inner& inner) {
    std::optional<tracking::snapshot_store::SnapshotRefresher> refresher;
    {
      std::lock_guard lock(inner.refresher_lock);
      refresher = inner.refresher;
    }
    if (refresher) (*refresher)(tracking::snapshot_store::Refresh{});
  }

  std::optional<Clock::time_point> window_end_;
  bool pending_ = false;
};

// Serves every connection from one thread: each is read as its bytes come,
// with a deadline of its own, so a client that sends nothing holds up no
// other; past the limit of connections a new one is answered 503 at once.
class ConnectionLoop {
 public:
  // `stop_fd` turns readable when the loop must end; -1 when there is none.
  ConnectionLoop(std::shared_ptr<Inner> inner, loopback::TcpListener listener, int stop_fd)
      : inner_(std::move(inner)), listener_(std::move(listener)), stop_fd_(stop_fd) {}

  void run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
      wait();
      if (listening_ && ready_[0] && !accept_pending()) return;
      read_ready();
      const Clock::time_point now = Clock::now();
      expire(now);
      if (changed_) {
        changed_ = false;
        gate_.note(*inner_, now);
      }
      gate_.tick(*inner_, now);
    }
  }

 private:
  void wait() {
    const Clock::time_point now = Clock::now();
    const Clock::duration longest =
        stop_fd_ >= 0 ? Clock::duration(kSignalledWait) : Clock::duration(kAcceptPoll);
    Clock::time_point until = now + longest;
    listening_ = now >= resume_accept_at_;
    if (!listening_) until = std::min(until, resume_accept_at_);
    for (const PendingRequest& request : pending_) until = std::min(until, request.deadline);
    if (auto due = gate_.due()) until = std::min(until, *due);
    fds_.clear();
    fds_.push_back(listening_ ? listener_.fd() : -1);
    for (const PendingRequest& request : pending_) fds_.push_back(request.connection.fd());
    if (stop_fd_ >= 0) fds_.push_back(stop_fd_);
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, {}));
    platform::wait_until_readable(fds_, timeout, ready_);
    // The stop signal is no connection: `ready_` keeps the listener first
    // and the connections after it.
    if (stop_fd_ >= 0) ready_.pop_back();
  }

  // Takes every waiting connection; false when the listener is unusable.
  bool accept_pending() {
    for (;;) {
      auto accepted = listener_.accept();
      if (accepted.ok()) {
        failures_in_a_row_ = 0;
        admit(std::move(*accepted));
        continue;
      }
      const int err = accepted.error().code().value();
      switch (loopback::classify_accept_error(err)) {
        case loopback::AcceptFailure::WouldBlock:
          failures_in_a_row_ = 0;
          return true;
        case loopback::AcceptFailure::Retry:
          inner_->accept_retries.fetch_add(1);
          if (++failures_in_a_row_ > kRetriesBeforePause) {
            resume_accept_at_ = Clock::now() + kAcceptPoll;
            return true;
          }
          break;
        case loopback::AcceptFailure::BackOff:
          inner_->accept_retries.fetch_add(1);
          ++failures_in_a_row_;
          resume_accept_at_ = Clock::now() + kAcceptBackOff;
          return true;
        case loopback::AcceptFailure::Fatal: {
          std::lock_guard lock(inner_->collector_error_lock);
          inner_->collector_error =
              "collector stopped accepting connections: " + accepted.error().chain();
          return false;
        }
      }
    }
  }

  void admit(loopback::TcpConnection connection) {
    if (!sender_is_own_user(lookup_, connection)) {
      (void)connection.write_all(kAnswerForbidden);
      return;
    }
    if (pending_.size() >= kMaxConcurrentConnections) {
      (void)connection.write_all(kAnswerBusy);
      discard_arrived_bytes(connection);
      return;
    }
    if (auto configured = connection.set_nonblocking(); !configured.ok()) {
      report(configured.error());
      (void)connection.write_all(kAnswerBadRequest);
      return;
    }
    pending_.push_back(
        PendingRequest{std::move(connection), RequestReader(), Clock::now() + kRequestReadTimeout});
  }

  void read_ready() {
    // `ready_` names the connections of the wait, which come first in
    // `pending_`; those admitted since are read at the next wait.
    const std::size_t waited = std::min(pending_.size(), ready_.size() - 1);
    std::vector<bool> done(pending_.size(), false);
    for (std::size_t i = 0; i < waited; ++i) {
      if (ready_[i + 1]) done[i] = read_some(pending_[i]);
    }
    std::size_t index = 0;
    std::erase_if(pending_, [&](const PendingRequest&) { return done[index++]; });
  }

  // Reads what has come; true once the request is answered.
  bool read_some(PendingRequest& request) {
    char chunk[kReadChunkBytes];
    for (;;) {
      auto received = request.connection.read_available(chunk, sizeof chunk);
      if (!received.ok()) return fail(request, received.error());
      if (!received->has_value()) return false;
      request.deadline = Clock::now() + kRequestReadTimeout;
      if (**received == 0) {
        if (auto closed = request.reader.close(); !closed.ok())
          return fail(request, closed.error());
        return answer(request);
      }
      auto complete = request.reader.append(std::string_view(chunk, **received));
      if (!complete.ok()) return fail(request, complete.error());
      if (*complete) return answer(request);
    }
  }

  bool answer(PendingRequest& request) {
    auto answered = answer_request(*inner_, request.connection, request.reader, changed_);
    if (!answered.ok()) return fail(request, answered.error());
    return true;
  }

  static bool fail(PendingRequest& request, const base::Error& error) {
    report(error);
    (void)request.connection.set_blocking();
    (void)request.connection.write_all(kAnswerBadRequest);
    return true;
  }

  void expire(Clock::time_point now) {
    std::erase_if(pending_, [&](PendingRequest& request) {
      return request.deadline <= now && fail(request, loopback::read_timed_out());
    });
  }

  std::shared_ptr<Inner> inner_;
  loopback::TcpListener listener_;
  loopback::SocketOwnerLookup lookup_;
  std::vector<PendingRequest> pending_;
  std::vector<int> fds_;
  std::vector<bool> ready_;
  RefreshGate gate_;
  int stop_fd_ = -1;
  Clock::time_point resume_accept_at_{};
  int failures_in_a_row_ = 0;
  bool listening_ = true;
  bool changed_ = false;
};

void serve_connections(std::shared_ptr<Inner> inner, loopback::TcpListener listener,
                       const std::atomic<bool>* stop, int stop_fd) {
  ConnectionLoop(std::move(inner), std::move(listener), stop_fd).run(*stop);
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !base::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::uint16_t> parse_hook_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t default_hook_port(std::uint32_t uid) {
  return static_cast<std::uint16_t>(uid % 1000 + 4593);
}

std::string collector_url_for_port(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/hooks", port);
}

base::Result<ClaudeHookRuntime> ClaudeHookRuntime::from_environment() {
  const fs::path settings_path =
      base::path::join(TRY(config_dir_from_environment()), "settings.json");
  std::optional<std::uint16_t> port;
  if (const auto text = environment_text(kHookPortVariable)) port = parse_hook_port(*text);
  return create(settings_path, port.value_or(default_hook_port(platform::current_user_id())));
}

ClaudeHookRuntime ClaudeHookRuntime::create(fs::path settings_path, std::uint16_t port) {
  loopback::ignore_sigpipe();
  auto inner = std::make_shared<Inner>();
  inner->settings_path = std::move(settings_path);
  inner->enabled = true;

  std::optional<loopback::TcpListener> listener;
  auto bound = loopback::TcpListener::bind(port);
  if (!bound.ok()) {
    inner->collector_error = bound.error().chain();
  } else {
    port = bound->local_port().value_or(port);
    if (auto configured = bound->set_nonblocking(); !configured.ok()) {
      inner->collector_error =
          "failed to configure collector socket: " + configured.error().chain();
    } else {
      listener.emplace(std::move(*bound));
    }
  }
  inner->collector_url = collector_url_for_port(port);

  std::shared_ptr<Collector> collector;
  if (listener) {
    collector = std::make_shared<Collector>();
    if (auto wake = platform::StopSignal::create(); wake.ok())
      collector->wake.emplace(std::move(*wake));
    const int stop_fd = collector->wake ? collector->wake->wait_fd() : -1;
    collector->thread =
        std::thread(serve_connections, inner, std::move(*listener), &collector->stop, stop_fd);
  }
  return ClaudeHookRuntime(std::move(inner), std::move(collector));
}

ClaudeHookRuntime ClaudeHookRuntime::disabled() {
  return ClaudeHookRuntime(std::make_shared<Inner>(), nullptr);
}

bool ClaudeHookRuntime::enabled() const { return inner_->enabled; }

const std::string& ClaudeHookRuntime::collector_url() const { return inner_->collector_url; }

const std::optional<fs::path>& ClaudeHookRuntime::settings_path() const {
  return inner_->settings_path;
}

std::vector<LiveSessionOverlay> ClaudeHookRuntime::live_overlays(
    const base::OffsetDateTime& now) const {
  if (!inner_->enabled) return {};
  std::lock_guard lock(inner_->overlays_lock);
  inner_->overlays.expire(now);
  return inner_->overlays.snapshot();
}

ClaudeHookRuntime::OverlaysAtGeneration ClaudeHookRuntime::live_overlays_with_generation(
    const base::OffsetDateTime& now) const {
  std::lock_guard lock(inner_->overlays_lock);
  if (!inner_->enabled) return {{}, inner_->overlays.generation()};
  inner_->overlays.expire(now);
  return {inner_->overlays.snapshot(), inner_->overlays.generation()};
}

std::uint64_t ClaudeHookRuntime::overlay_generation() const {
  std::lock_guard lock(inner_->overlays_lock);
  return inner_->overlays.generation();
}

std::vector<fs::path> ClaudeHookRuntime::take_refresh_hints() const {
  if (!inner_->enabled) return {};
  std::lock_guard lock(inner_->refresh_hints_lock);
  return std::exchange(inner_->refresh_hints, {});
}

void ClaudeHookRuntime::set_refresher(tracking::snapshot_store::SnapshotRefresher refresher) const {
  std::lock_guard lock(inner_->refresher_lock);
  inner_->refresher = std::move(refresher);
}

std::optional<std::string> ClaudeHookRuntime::collector_warning() const {
  std::lock_guard lock(inner_->collector_error_lock);
  return inner_->collector_error;
}

std::uint64_t ClaudeHookRuntime::collector_accept_retries() const {
  return inner_->accept_retries.load();
}

HookInstallTarget ClaudeHookRuntime::install_target() const {
  HookInstallTarget target;
  target.enabled = inner_->enabled;
  target.collector_url = inner_->collector_url;
  target.settings_path = inner_->settings_path;
  target.collector_error = collector_warning();
  std::lock_guard lock(inner_->project_folders_lock);
  target.project_folders = inner_->project_folders;
  return target;
}

void ClaudeHookRuntime::set_project_folders(std::vector<fs::path> folders) const {
  std::lock_guard lock(inner_->project_folders_lock);
  inner_->project_folders = std::move(folders);
}

base::Result<ClaudeHookInstallationStatus> ClaudeHookRuntime::install_user_hooks() const {
  return hooks::install_user_hooks(install_target());
}

base::Result<ClaudeHookInstallationStatus> ClaudeHookRuntime::uninstall_user_hooks() const {
  return hooks::uninstall_user_hooks(install_target());
}

ClaudeHookInstallationStatus ClaudeHookRuntime::installation_status() const {
  return hooks::installation_status(install_target());
}

std::vector<std::string> ClaudeHookRuntime::warning_messages() const {
  return hooks::warning_messages(install_target());
}

}  // namespace tracking::claude::hooks
