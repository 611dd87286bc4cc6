#pragma once

// A session provider for tests that reports every call it receives on a
// channel and answers loads from a script the test feeds. With `gated` set, a
// load waits until the test supplies its answer, so the test decides exactly
// when the worker may go on.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "tracking/provider.hpp"

namespace tracking::test {

using Clock = std::chrono::steady_clock;
using provider::ProviderSnapshot;
using provider::SharedSnapshot;

// Bounds for waiting on the worker: generous enough for a loaded machine.
inline constexpr std::chrono::seconds kPatience{20};

struct ProviderCall {
  enum class Kind { Load, Paths, Limit, Audit, Maintenance, Dropped };
  Kind kind = Kind::Load;
  std::string provider;
  std::vector<std::filesystem::path> paths;
  std::size_t limit = 0;
  Clock::time_point at;
};

inline const char* kind_name(ProviderCall::Kind kind) {
  switch (kind) {
    case ProviderCall::Kind::Load:
      return "Load";
    case ProviderCall::Kind::Paths:
      return "Paths";
    case ProviderCall::Kind::Limit:
      return "Limit";
    case ProviderCall::Kind::Audit:
      return "Audit";
    case ProviderCall::Kind::Maintenance:
      return "Maintenance";
    case ProviderCall::Kind::Dropped:
      return "Dropped";
  }
  return "?";
}

struct ScriptedOptions {
  std::string name = "scripted";
  // When unset, source_name keeps the interface default.
  bool names_itself = false;
  bool gated = false;
  std::optional<std::chrono::nanoseconds> maintenance_interval;
  // What next_load_after answers after every load.
  std::optional<std::chrono::nanoseconds> load_after;

  ScriptedOptions named(std::string n) && {
    name = std::move(n);
    return std::move(*this);
  }
  // source_name returns the name instead of the interface default.
  ScriptedOptions naming_itself() && {
    names_itself = true;
    return std::move(*this);
  }
  ScriptedOptions gated_loads() && {
    gated = true;
    return std::move(*this);
  }
  ScriptedOptions maintained_every(std::optional<std::chrono::nanoseconds> interval) && {
    maintenance_interval = interval;
    return std::move(*this);
  }
  ScriptedOptions asking_for_a_load_after(std::optional<std::chrono::nanoseconds> delay) && {
    load_after = delay;
    return std::move(*this);
  }
};

class ScriptedProvider final : public provider::SessionProvider {
 public:
  ScriptedProvider(ScriptedOptions options, base::Sender<ProviderCall> calls,
                   base::Receiver<base::Result<SharedSnapshot>> replies,
                   base::Receiver<base::Status> maintenance_replies)
      : options_(std::move(options)),
        calls_(std::move(calls)),
        replies_(std::move(replies)),
        maintenance_replies_(std::move(maintenance_replies)) {}
  ~ScriptedProvider() override { report(ProviderCall::Kind::Dropped); }

  std::string source_name() const override {
    return options_.names_itself ? options_.name : SessionProvider::source_name();
  }

  // What a real provider does: the last snapshot when nothing changed.
  base::Result<SharedSnapshot> load_snapshot() override {
    return provider::load_snapshot_or_last(
        *this, last_, options_.name + " provider reported no changes before initial snapshot");
  }

  void note_refresh_paths(std::vector<std::filesystem::path> paths) override {
    ProviderCall call = make_call(ProviderCall::Kind::Paths);
    call.paths = std::move(paths);
    (void)calls_.send(std::move(call));
  }
  void set_recent_session_limit(std::size_t limit) override {
    ProviderCall call = make_call(ProviderCall::Kind::Limit);
    call.limit = limit;
    (void)calls_.send(std::move(call));
  }
  void request_repair_audit() override { report(ProviderCall::Kind::Audit); }
  std::optional<std::chrono::nanoseconds> maintenance_interval() const override {
    return options_.maintenance_interval;
  }
  base::Status run_maintenance() override {
    report(ProviderCall::Kind::Maintenance);
    if (auto reply = maintenance_replies_.try_recv()) return std::move(*reply);
    return base::ok();
  }
  std::optional<std::chrono::nanoseconds> next_load_after() const override {
    return options_.load_after;
  }
  base::Result<SharedSnapshot> load_snapshot_if_changed() override {
    report(ProviderCall::Kind::Load);
    std::optional<base::Result<SharedSnapshot>> reply =
        options_.gated ? replies_.recv() : replies_.try_recv();
    if (!reply) return SharedSnapshot{};
    if (reply->ok() && reply->value()) last_ = reply->value();
    return std::move(*reply);
  }

 private:
  ProviderCall make_call(ProviderCall::Kind kind) const {
    ProviderCall call;
    call.kind = kind;
    call.provider = options_.name;
    call.at = Clock::now();
    return call;
  }
  void report(ProviderCall::Kind kind) { (void)calls_.send(make_call(kind)); }

  ScriptedOptions options_;
  base::Sender<ProviderCall> calls_;
  base::Receiver<base::Result<SharedSnapshot>> replies_;
  base::Receiver<base::Status> maintenance_replies_;
  SharedSnapshot last_;
};

// Paths as texts, which test output can print.
inline std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(path.string());
  return texts;
}

// One provider with the test's ends of its script.
struct ScriptedChild {
  std::unique_ptr<ScriptedProvider> provider;
  base::Sender<base::Result<SharedSnapshot>> replies;
  base::Sender<base::Status> maintenance_replies;

  void reply(base::Result<SharedSnapshot> result) const { (void)replies.send(std::move(result)); }
  void reply_maintenance(base::Status status) const {
    (void)maintenance_replies.send(std::move(status));
  }
};

// Makes scripted providers that all report on one call channel, so a test
// sees the order of every call across them.
class CallRecorder {
 public:
  CallRecorder() : CallRecorder(base::make_channel<ProviderCall>()) {}

  ScriptedChild make(ScriptedOptions options = {}) const {
    auto [reply_tx, reply_rx] = base::make_channel<base::Result<SharedSnapshot>>();
    auto [maint_tx, maint_rx] = base::make_channel<base::Status>();
    auto provider = std::make_unique<ScriptedProvider>(std::move(options), sender_,
                                                       std::move(reply_rx), std::move(maint_rx));
    return ScriptedChild{std::move(provider), std::move(reply_tx), std::move(maint_tx)};
  }

  // The next call, failing the test when none comes in time.
  ProviderCall next_call() {
    auto call = calls_.recv_timeout(kPatience);
    if (!call) {
      ADD_FAILURE() << "no provider call came in time";
      return ProviderCall{ProviderCall::Kind::Dropped, "none", {}, 0, Clock::now()};
    }
    return std::move(*call);
  }
  ProviderCall expect_call(ProviderCall::Kind kind) {
    ProviderCall call = next_call();
    EXPECT_STREQ(kind_name(call.kind), kind_name(kind));
    return call;
  }
  // A call already made, without waiting.
  std::optional<ProviderCall> pending_call() { return calls_.try_recv(); }

 private:
  explicit CallRecorder(std::pair<base::Sender<ProviderCall>, base::Receiver<ProviderCall>> ends)
      : sender_(std::move(ends.first)), calls_(std::move(ends.second)) {}

  base::Sender<ProviderCall> sender_;
  base::Receiver<ProviderCall> calls_;
};

}  // namespace tracking::test
