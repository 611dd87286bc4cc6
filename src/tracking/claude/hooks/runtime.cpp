#include "tracking/claude/hooks/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/path.hpp"
#include "platform/loopback.hpp"
#include "platform/readiness.hpp"
#include "platform/stop_signal.hpp"
#include "platform/user_identity.hpp"
#include "tracking/claude/config_dir.hpp"
#include "tracking/claude/hooks/protocol.hpp"
#include "tracking/diagnostics.hpp"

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
  RefreshHintQueue refresh_hints;

  mutable std::mutex refresher_lock;
  std::optional<tracking::snapshot_store::SnapshotRefresher> refresher;

  std::atomic<std::uint64_t> accept_retries{0};
  std::atomic<std::size_t> peak_request_bytes{0};

  mutable std::mutex project_folders_lock;
  std::vector<fs::path> project_folders;
  std::vector<FolderSettingsFiles> project_settings_files;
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

// Reads per connection and turn, so that one fast sender of a large body
// cannot keep the others waiting.
constexpr int kReadsPerTurn = 16;

void print_line(std::string_view text) {
  const std::string line = fmt::format("{}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void report(const base::Error& error) {
  print_line(fmt::format("failed to process Claude hook event: {:#}", error));
}

void queue_refresh_hint(Inner& inner, fs::path path) {
  std::lock_guard lock(inner.refresh_hints_lock);
  inner.refresh_hints.push(std::move(path));
}

// Whether the hook changed what the provider shows (an overlay or a hint);
// fails for a body that is not JSON.
base::Result<bool> process_hook(Inner& inner, std::string_view body) {
  HookEffect effect = TRY(hook_effect_of_body(body, base::OffsetDateTime::now_utc()));
  bool changed = false;
  if (effect.overlay) {
    std::lock_guard lock(inner.overlays_lock);
    inner.overlays.apply(std::move(*effect.overlay));
    changed = true;
  }
  if (effect.refresh_hint) {
    queue_refresh_hint(inner, std::move(*effect.refresh_hint));
    changed = true;
  }
  return changed;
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

// One connection: read as its bytes come, answered, then held until its
// client closes.
struct Connection {
  loopback::TcpConnection socket;
  RequestReader reader;
  // While reading: when the whole request must be in. Once answered: when
  // the connection is closed, whether or not its client closed first.
  Clock::time_point deadline;
  // Bytes of the budget that the reader's buffer holds.
  std::size_t held = 0;
  bool head_checked = false;
  bool answered = false;
  // The budget had no room for the next bytes: not read until it has.
  bool waiting_for_memory = false;
  bool closed = false;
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
// within one deadline for its whole request, so a slow or silent client
// holds up no other. Connections are not counted; the bytes their requests
// hold are, in one budget.
class ConnectionLoop {
 public:
  // `stop_fd` turns readable when the loop must end; -1 when there is none.
  ConnectionLoop(std::shared_ptr<Inner> inner, loopback::TcpListener listener, CollectorTimes times,
                 ConnectionLetGo let_go, int stop_fd)
      : inner_(std::move(inner)),
        listener_(std::move(listener)),
        times_(times),
        let_go_(std::move(let_go)),
        stop_fd_(stop_fd),
        chunk_(kReadChunkBytes) {}

  void run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
      // A listener that failed leaves the requests in flight to finish.
      if (!listener_ && connections_.empty() && !gate_.due()) return;
      wait();
      if (listening_ && ready_[0] && !accept_pending()) stop_listening();
      serve_ready();
      const Clock::time_point now = Clock::now();
      expire(now);
      let_closed_go();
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
    listening_ = listener_ && now >= resume_accept_at_;
    if (listener_ && !listening_) until = std::min(until, resume_accept_at_);
    fds_.clear();
    fds_.push_back(listening_ ? listener_->fd() : -1);
    for (Connection& c : connections_) {
      until = std::min(until, c.deadline);
      // Room freed since the last turn goes to the longest waiting first.
      if (c.waiting_for_memory) c.waiting_for_memory = !grant_room(c);
      fds_.push_back(c.waiting_for_memory ? -1 : c.socket.fd());
    }
    if (auto due = gate_.due()) until = std::min(until, *due);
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
      auto accepted = listener_->accept();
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
        case loopback::AcceptFailure::Fatal:
          accept_error_ = accepted.error().chain();
          return false;
      }
    }
  }

  // New connections are refused from now on; those being read are still
  // read and answered within their deadlines.
  void stop_listening() {
    const std::string why = "collector stopped accepting connections: " + accept_error_;
    {
      std::lock_guard lock(inner_->collector_error_lock);
      inner_->collector_error = why;
    }
    listener_.reset();
    listening_ = false;
    const auto in_flight = std::count_if(connections_.begin(), connections_.end(),
                                         [](const Connection& c) { return !c.answered; });
    tracking::diagnostics::backend_trace_lazy("hooks", [&] {
      return fmt::format("{}; answering the {} requests in flight before the collector ends", why,
                         in_flight);
    });
  }

  void admit(loopback::TcpConnection connection) {
    if (!sender_is_own_user(lookup_, connection)) {
      (void)connection.write_all(kAnswerForbidden);
      return;
    }
    if (auto configured = connection.set_nonblocking(); !configured.ok()) {
      report(configured.error());
      (void)connection.write_all(kAnswerBadRequest);
      return;
    }
    connections_.push_back(Connection{.socket = std::move(connection),
                                      .reader = RequestReader(),
                                      .deadline = Clock::now() + times_.request_deadline});
  }

  void serve_ready() {
    // `ready_` names the connections of the wait, which come first in
    // `connections_`; those admitted since are read at the next wait.
    const std::size_t waited = std::min(connections_.size(), ready_.size() - 1);
    for (std::size_t i = 0; i < waited; ++i) {
      if (!ready_[i + 1]) continue;
      Connection& c = connections_[i];
      if (c.answered) {
        drain(c);
      } else {
        read_some(c);
      }
    }
  }

  // Gives the reader room for its next bytes, within the budget; false when
  // the budget has none now.
  bool grant_room(Connection& c) {
    if (c.reader.room() > 0) return true;
    const std::size_t wanted = c.reader.wanted_capacity();
    if (wanted <= c.reader.capacity() || !budget_.resize(c.held, wanted)) return false;
    c.reader.reserve(wanted);
    inner_->peak_request_bytes.store(budget_.peak());
    return true;
  }

  void read_some(Connection& c) {
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      if (!grant_room(c)) {
        c.waiting_for_memory = true;
        return;
      }
      const std::size_t size = std::min(c.reader.room(), chunk_.size());
      auto received = c.socket.read_available(chunk_.data(), size);
      if (!received.ok()) {
        report(received.error());
        close(c);
        return;
      }
      if (!received->has_value()) {
        // A body refused for its size is answered once what has arrived of
        // it is read, not when its declared bytes would be.
        if (c.reader.content_length() > kMaxBodyBytes) {
          return refuse(c, kAnswerBadRequest, c.reader.close().error());
        }
        return;
      }
      if (**received == 0) {
        if (auto ended = c.reader.close(); !ended.ok()) {
          return refuse(c, kAnswerBadRequest, ended.error());
        }
        return conclude(c);
      }
      auto complete = c.reader.append(std::string_view(chunk_.data(), **received));
      // The head is judged first even when the same bytes broke a limit: a
      // request the collector does not serve is turned away, its body unread.
      if (!c.head_checked && c.reader.headers_complete() && answer_head(c)) return;
      if (!complete.ok()) return refuse(c, kAnswerBadRequest, complete.error());
      if (*complete) return conclude(c);
    }
  }

  // Answers at once what the header block alone decides; true when it did.
  bool answer_head(Connection& c) {
    c.head_checked = true;
    auto head = c.reader.head();
    if (!head.ok()) {
      // Not known to be a hook, so its body names no transcript to read.
      report(head.error());
      answer(c, kAnswerBadRequest);
      return true;
    }
    if (auto early = answer_before_body(*head, c.socket.local().port)) {
      answer(c, *early);
      return true;
    }
    return false;
  }

  // The request is in (or its client closed): served.
  void conclude(Connection& c) {
    if (!c.head_checked && answer_head(c)) return;
    auto request = c.reader.finish();
    if (!request.ok()) return refuse(c, kAnswerBadRequest, request.error());
    auto changed = process_hook(*inner_, request->body);
    if (!changed.ok()) {
      // Read whole, and no hook: nothing in it to read again.
      report(changed.error());
      return answer(c, kAnswerBadRequest);
    }
    changed_ = *changed || changed_;
    answer(c, kAnswerNoContent);
  }

  // Answers a request that could not be read whole. If its first bytes name
  // a transcript, that transcript is read again in place of the lost hook.
  void refuse(Connection& c, std::string_view bytes, const base::Error& why) {
    report(why);
    refuse(c, bytes);
  }
  void refuse(Connection& c, std::string_view bytes) {
    if (auto path = transcript_path_of_body_prefix(c.reader.body_so_far())) {
      queue_refresh_hint(*inner_, std::move(*path));
      changed_ = true;
    }
    answer(c, bytes);
  }

  void answer(Connection& c, std::string_view bytes) {
    // A few bytes into a fresh socket's empty send buffer: written whole.
    (void)c.socket.write_all(bytes);
    (void)c.socket.shutdown_sending();
    c.reader.release();
    budget_.release(c.held);
    c.answered = true;
    c.waiting_for_memory = false;
    c.deadline = Clock::now() + times_.linger_after_answer;
    drain(c);
  }

  // Drops what the client still sends after its answer; closes once it
  // closed its side.
  void drain(Connection& c) {
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      auto received = c.socket.read_available(chunk_.data(), chunk_.size());
      if (!received.ok() || (received->has_value() && **received == 0)) return close(c);
      if (!received->has_value()) return;
    }
  }

  // Drops the connections closed; their sockets close with them.
  void let_closed_go() {
    std::vector<std::uint16_t> gone;
    if (let_go_) {
      for (const Connection& c : connections_) {
        if (c.closed) gone.push_back(c.socket.peer().port);
      }
    }
    std::erase_if(connections_, [](const Connection& c) { return c.closed; });
    for (const std::uint16_t port : gone) let_go_(port);
  }

  void close(Connection& c) {
    c.reader.release();
    budget_.release(c.held);
    c.closed = true;
  }

  void expire(Clock::time_point now) {
    const auto seconds = std::chrono::duration<double>(times_.request_deadline).count();
    for (Connection& c : connections_) {
      if (c.closed || c.deadline > now) continue;
      if (c.answered) {
        close(c);
      } else if (c.waiting_for_memory) {
        print_line(fmt::format(
            "Claude hook request refused: no memory free to read it within {} s ({} bytes arrived)",
            seconds, c.reader.size()));
        refuse(c, kAnswerBusy);
      } else {
        print_line(fmt::format(
            "Claude hook request timed out: not received whole within {} s ({} bytes arrived)",
            seconds, c.reader.size()));
        refuse(c, kAnswerTimedOut);
      }
    }
  }

  std::shared_ptr<Inner> inner_;
  std::optional<loopback::TcpListener> listener_;
  CollectorTimes times_;
  ConnectionLetGo let_go_;
  loopback::SocketOwnerLookup lookup_;
  std::vector<Connection> connections_;
  ReadBudget budget_{kRequestMemoryBudget, kSmallRequestBytes, kSmallRequestReserve};
  std::vector<int> fds_;
  std::vector<bool> ready_;
  RefreshGate gate_;
  int stop_fd_ = -1;
  std::vector<char> chunk_;
  Clock::time_point resume_accept_at_{};
  int failures_in_a_row_ = 0;
  std::string accept_error_;
  bool listening_ = true;
  bool changed_ = false;
};

void serve_connections(std::shared_ptr<Inner> inner, loopback::TcpListener listener,
                       CollectorTimes times, ConnectionLetGo let_go, const std::atomic<bool>* stop,
                       int stop_fd) {
  ConnectionLoop(std::move(inner), std::move(listener), times, std::move(let_go), stop_fd)
      .run(*stop);
}

}  // namespace

std::optional<std::uint16_t> parse_hook_port(std::string_view text) {
  const std::optional<std::size_t> value = parse_unsigned(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::uint16_t default_hook_port(std::uint32_t uid) {
  return static_cast<std::uint16_t>(uid % 1000 + 4593);
}

std::uint16_t hook_port(const std::optional<std::string>& configured, std::uint32_t uid) {
  std::optional<std::uint16_t> port;
  if (configured) port = parse_hook_port(*configured);
  return port.value_or(default_hook_port(uid));
}

std::string collector_url_for_port(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/hooks", port);
}

base::Result<ClaudeHookRuntime> ClaudeHookRuntime::from_environment() {
  const fs::path settings_path =
      base::path::join(TRY(config_dir_from_environment()), "settings.json");
  return create(settings_path,
                hook_port(base::utf8_env(kHookPortVariable), platform::current_user_id()));
}

ClaudeHookRuntime ClaudeHookRuntime::create(fs::path settings_path, std::uint16_t port,
                                            CollectorTimes times, ConnectionLetGo let_go) {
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
    collector->thread = std::thread(serve_connections, inner, std::move(*listener), times,
                                    std::move(let_go), &collector->stop, stop_fd);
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
  return inner_->refresh_hints.take();
}

std::uint64_t ClaudeHookRuntime::dropped_refresh_hints() const {
  std::lock_guard lock(inner_->refresh_hints_lock);
  return inner_->refresh_hints.dropped();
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

std::size_t ClaudeHookRuntime::collector_peak_request_bytes() const {
  return inner_->peak_request_bytes.load();
}

HookInstallTarget ClaudeHookRuntime::install_target() const {
  HookInstallTarget target;
  target.enabled = inner_->enabled;
  target.collector_url = inner_->collector_url;
  target.settings_path = inner_->settings_path;
  target.collector_error = collector_warning();
  std::lock_guard lock(inner_->project_folders_lock);
  target.project_folders = inner_->project_folders;
  target.project_settings_files = inner_->project_settings_files;
  return target;
}

void ClaudeHookRuntime::set_project_folders(std::vector<fs::path> folders) const {
  // The status is asked for often; the repository roots are looked for once.
  std::vector<FolderSettingsFiles> files = project_settings_files(folders);
  std::lock_guard lock(inner_->project_folders_lock);
  inner_->project_folders = std::move(folders);
  inner_->project_settings_files = std::move(files);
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
