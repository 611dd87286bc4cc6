#include "tracking/claude/hooks/runtime.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/loopback.hpp"
#include "tracking/claude/hooks/protocol.hpp"

namespace tracking::claude::hooks {

namespace fs = std::filesystem;
namespace loopback = platform::loopback;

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

  std::atomic<std::uint64_t> accept_retries{0};
};

// The collector thread; dropping it stops the thread and waits for it.
struct ClaudeHookRuntime::Collector {
  std::atomic<bool> stop{false};
  std::thread thread;

  Collector() = default;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  ~Collector() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

namespace {

using Inner = ClaudeHookRuntime::Inner;

// How long the accept loop waits for a connection before looking at its
// stop flag again.
constexpr std::chrono::milliseconds kAcceptPoll{30};
// The pause after running short of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// Passing failures in a row after which even those get a pause, so that a
// failure that does not pass cannot spin the thread.
constexpr int kRetriesBeforePause = 8;

void report(const base::Error& error) {
  const std::string line = fmt::format("failed to process Claude hook event: {:#}\n", error);
  ::fwrite(line.data(), 1, line.size(), stderr);
}

void process_hook(Inner& inner, std::string_view body) {
  HookEffect effect = hook_effect_of_body(body, base::OffsetDateTime::now_utc());
  if (effect.overlay) {
    std::lock_guard lock(inner.overlays_lock);
    inner.overlays.apply(std::move(*effect.overlay));
  } else if (effect.refresh_hint) {
    std::lock_guard lock(inner.refresh_hints_lock);
    inner.refresh_hints.push_back(std::move(*effect.refresh_hint));
  }
}

// Reads one request and answers it; an error means the caller answers 400.
base::Status handle_connection(Inner& inner, loopback::TcpConnection& connection,
                               const std::atomic<bool>& stop) {
  TRY_STATUS(connection.set_blocking());
  TRY_STATUS(connection.set_read_timeout(kRequestReadTimeout));
  RequestReader reader;
  char chunk[kReadChunkBytes];
  for (;;) {
    if (stop.load()) return base::Error("collector is stopping");
    const std::size_t received = TRY(connection.read(chunk, sizeof chunk));
    if (received == 0) {
      TRY_STATUS(reader.close());
      break;
    }
    if (TRY(reader.append(std::string_view(chunk, received)))) break;
  }
  const ParsedHttpRequest request = TRY(reader.finish());
  // A web page in the user's browser can post here too; it always names its
  // origin, and Claude Code never does.
  if (request.has_origin) return connection.write_all(kAnswerForbidden);
  if (request.method == "POST" && request.path == "/hooks") {
    process_hook(inner, request.body);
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
  return owner->has_value() && (*owner)->inode != 0 && (*owner)->uid == ::geteuid();
}

void serve(Inner& inner, loopback::SocketOwnerLookup& lookup, loopback::TcpConnection& connection,
           const std::atomic<bool>& stop) {
  if (!sender_is_own_user(lookup, connection)) {
    (void)connection.write_all(kAnswerForbidden);
    return;
  }
  auto served = handle_connection(inner, connection, stop);
  if (!served.ok()) {
    report(served.error());
    (void)connection.write_all(kAnswerBadRequest);
  }
}

void accept_loop(std::shared_ptr<Inner> inner, loopback::TcpListener listener,
                 const std::atomic<bool>* stop) {
  loopback::SocketOwnerLookup lookup;
  int failures_in_a_row = 0;
  while (!stop->load()) {
    auto accepted = listener.accept();
    if (accepted.ok()) {
      failures_in_a_row = 0;
      serve(*inner, lookup, *accepted, *stop);
      continue;
    }
    const int err = accepted.error().code().value();
    switch (loopback::classify_accept_error(err)) {
      case loopback::AcceptFailure::WouldBlock:
        failures_in_a_row = 0;
        listener.wait_for_connection(kAcceptPoll);
        break;
      case loopback::AcceptFailure::Retry:
        inner->accept_retries.fetch_add(1);
        if (++failures_in_a_row > kRetriesBeforePause) std::this_thread::sleep_for(kAcceptPoll);
        break;
      case loopback::AcceptFailure::BackOff:
        inner->accept_retries.fetch_add(1);
        ++failures_in_a_row;
        std::this_thread::sleep_for(kAcceptBackOff);
        break;
      case loopback::AcceptFailure::Fatal: {
        std::lock_guard lock(inner->collector_error_lock);
        inner->collector_error =
            "collector stopped accepting connections: " + accepted.error().chain();
        return;
      }
    }
  }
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
  const char* raw_home = std::getenv("HOME");
  if (!raw_home) return base::Error("environment variable not found").context("HOME is not set");
  if (!base::text::is_valid_utf8(raw_home)) {
    return base::Error("environment variable was not valid unicode").context("HOME is not set");
  }
  const fs::path settings_path =
      base::path::join(base::path::join(raw_home, ".claude"), "settings.json");
  std::optional<std::uint16_t> port;
  if (const auto text = environment_text(kHookPortVariable)) port = parse_hook_port(*text);
  return create(settings_path, port.value_or(default_hook_port(::getuid())));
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
    collector->thread = std::thread(accept_loop, inner, std::move(*listener), &collector->stop);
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
  return target;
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
