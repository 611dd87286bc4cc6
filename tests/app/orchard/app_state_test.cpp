/*
 * Tests building AppState from AppStateParts and keeping it in AppStateSlot, the slot that
 * install_app_state fills and tear_down_app_state empties. Code reaches the state through the
 * slot's borrows or with_app_state, which refuse a second exclusive user, so a nested callback is
 * skipped instead of run. Tear-down closes windows before releasing parts in a fixed order and
 * runs the caller's stop callback last. Closed-window notices that arrive while the state is
 * borrowed wait in a queue until drained. Helpers for notices, the auto-include window and
 * reserved session id prefixes are tested alongside.
 */
#include "app/orchard/app_state.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/orchard_fixture.hpp"
#include "tracking/scripted_provider.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Every test leaves the slot empty for the next.
struct Slot : testing::Test {
  // The slot is reached through AppStateSlot::current(), so each fixture test empties it;
  // otherwise the next test would find a state already there.
  void TearDown() override { tear_down_app_state(); }
  AppStateSlot& slot() { return AppStateSlot::current(); }
};

// Only a display name and a window system are set, and every other part keeps its default.
AppStateParts minimal_parts(const std::shared_ptr<windowing::WindowSystem>& windows) {
  AppStateParts parts;
  parts.display_name = "lumivale";
  parts.window_system = windows;
  return parts;
}

TEST(Notices, MergeText) {
  // Two notices join on a newline, either one alone passes through, and two absent notices stay
  // absent.
  EXPECT_EQ(merge_notice_text("a", "b"), "a\nb");
  EXPECT_EQ(merge_notice_text("a", std::nullopt), "a");
  EXPECT_EQ(merge_notice_text(std::nullopt, "b"), "b");
  EXPECT_EQ(merge_notice_text(std::nullopt, std::nullopt), std::nullopt);
}

TEST(Build, NoticesPreferencesAndStartValues) {
  AppStateParts parts = minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>());
  parts.cua_mode = true;
  parts.tracker_notice = "watcher down";
  parts.tuning_watcher_notice = "static tuning";
  parts.state_store.preferences.visible_tree_count = 99;
  parts.state_store.preferences.auto_include_value = 90;
  parts.state_store.preferences.auto_include_unit = storage::state_store::AutoIncludeUnit::Weeks;
  parts.start_instant = Instant{} + 5s;
  auto state = build_app_state(std::move(parts));
  // Notices join in a fixed order: tracker, then tuning watcher, then the CUA text.
  EXPECT_EQ(state->status_message,
            "watcher down\nstatic tuning\nCUA mode: interactive trees accept mouse events without "
            "waiting for hover detection.");
  // The requested 99 trees are capped at 30, and 90 Weeks is capped at 60 before conversion,
  // giving 60 × 604800 seconds.
  EXPECT_EQ(state->visible_tree_max, 30u);
  EXPECT_EQ(state->auto_include_window, std::chrono::seconds(604800 * 60));
  EXPECT_EQ(state->last_frame_instant, Instant{} + 5s);
  EXPECT_EQ(state->recent_session_limit, 50u);
  EXPECT_EQ(state->next_debug_preview_number, 1u);
  EXPECT_TRUE(state->conversation_list_dirty);
  EXPECT_FALSE(state->debug_mode);
  EXPECT_EQ(state->panel_alpha, 1.0);

  // Only the CUA text when nothing else has something to say.
  AppStateParts quiet = minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>());
  // With cua_mode alone the message is exactly the CUA notice, and with nothing at all there is no
  // message.
  quiet.cua_mode = true;
  EXPECT_EQ(build_app_state(std::move(quiet))->status_message, std::string(kCuaModeNotice));
  EXPECT_FALSE(build_app_state(minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>()))
                   ->status_message);
}

TEST(Build, AutoIncludeWindowOfEachUnit) {
  storage::state_store::AppPreferences prefs;
  // Default preferences give 24 hours. A month counts as 2,592,000 seconds, so 2 months are
  // 5,184,000.
  EXPECT_EQ(auto_include_window_for(prefs), std::chrono::seconds(24 * 3600));
  prefs.auto_include_value = 59;
  prefs.auto_include_unit = storage::state_store::AutoIncludeUnit::Minutes;
  EXPECT_EQ(auto_include_window_for(prefs), std::chrono::seconds(59 * 60));
  prefs.auto_include_value = 2;
  prefs.auto_include_unit = storage::state_store::AutoIncludeUnit::Months;
  EXPECT_EQ(auto_include_window_for(prefs), std::chrono::seconds(2 * 2592000));
}

TEST_F(Slot, BorrowRules) {
  EXPECT_FALSE(slot().has_state());
  // With an empty slot nothing can borrow, and with_app_state returns false without running its
  // callback.
  EXPECT_FALSE(slot().try_borrow_mut());
  EXPECT_FALSE(with_app_state([](AppState&) { FAIL(); }));

  install_app_state(minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>()));
  ASSERT_TRUE(slot().has_state());
  {
    // An exclusive borrow blocks every other borrow until it goes out of scope.
    auto outer = slot().try_borrow_mut();
    ASSERT_TRUE(outer);
    // A nested callback finds the state in use, exclusively or shared.
    EXPECT_FALSE(slot().try_borrow_mut());
    EXPECT_FALSE(slot().try_borrow());
    EXPECT_FALSE(with_app_state([](AppState&) { FAIL(); }));
    EXPECT_EQ((*outer)->display_name, "lumivale");
  }
  {
    // Shared borrows stack, but any one of them blocks an exclusive borrow.
    auto first = slot().try_borrow();
    auto second = slot().try_borrow();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(slot().try_borrow_mut());
  }
  bool ran = false;
  // with_app_state lends exclusively, so the nested call finds the slot taken. The flag it sets is
  // then seen by the later shared read.
  EXPECT_TRUE(with_app_state([&](AppState& state) {
    ran = true;
    // Inside an action, a nested action is skipped.
    EXPECT_FALSE(with_app_state([](AppState&) { FAIL(); }));
    state.debug_mode = true;
  }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(with_app_state_shared([](const AppState& state) { EXPECT_TRUE(state.debug_mode); }));
}

// A window system and renderer that note when they are released.
struct ReleaseLog {
  // Destructors append here, so the vector records the release order.
  std::vector<std::string> events;
};

struct LoggingWindows : windowing::HeadlessWindowSystem {
  explicit LoggingWindows(ReleaseLog* log) : log(log) {}
  ~LoggingWindows() override { log->events.push_back("window system released"); }
  ReleaseLog* log;
};

// Holds a raw pointer to the window system, so that system must outlive the renderer, as the
// expected order below has it.
struct LoggingRenderer : OverlayRenderer {
  LoggingRenderer(ReleaseLog* log, const windowing::HeadlessWindowSystem* windows,
                  windowing::WindowId panel)
      : log(log), windows(windows), panel(panel) {}
  ~LoggingRenderer() override {
    // At destruction, checks whether its own panel was already closed.
    log->events.push_back(windows->overlay(panel)->closed
                              ? "renderer released after its panel closed"
                              : "renderer released before its panel closed");
  }
  void set_backing_scale(double) override {}
  ReleaseLog* log;
  const windowing::HeadlessWindowSystem* windows;
  windowing::WindowId panel;
};

TEST_F(Slot, TearDownClosesWindowsThenReleasesInDeclaredOrder) {
  ReleaseLog log;
  auto windows = std::make_shared<LoggingWindows>(&log);
  const LoggingWindows* raw = windows.get();
  AppStateParts parts = minimal_parts(windows);
  test_support::TempDir dir;
  parts.state_store = storage::state_store::StateStore::defaults(dir / "state.json");
  parts.clock = Clock{[] { return fixed_now(); }, [] { return Instant{} + 1h; }};
  parts.hooks.create_overlay_renderer = [&](windowing::OverlayPanel& panel, double, double,
                                            double) -> std::unique_ptr<OverlayRenderer> {
    return std::make_unique<LoggingRenderer>(&log, raw, panel.id());
  };
  parts.hooks.shutdown_control_windows = [&](AppState& state) {
    log.events.push_back(state.tree_records.empty() && !state.orchard
                             ? "control windows closed after the orchard's"
                             : "control windows closed too early");
  };
  // Dropping the local pointer leaves the state as sole owner, so the window system's release
  // shows up during tear-down and raw stays valid until then.
  windows.reset();
  install_app_state(std::move(parts));
  ASSERT_TRUE(with_app_state([](AppState& state) {
    // Two sessions open two popups and the single orchard overlay.
    apply_snapshot(state, make_snapshot({make_session("a", 1min), make_session("b", 2min)}));
  }));
  ASSERT_EQ(raw->open_popups().size(), 2u);
  ASSERT_EQ(raw->open_overlays().size(), 1u);

  // The passed callback runs after every part is released.
  tear_down_app_state([&] { log.events.push_back("update coordinator stopped"); });
  EXPECT_FALSE(slot().has_state());
  EXPECT_THAT(log.events, ElementsAre("renderer released after its panel closed",
                                      "control windows closed after the orchard's",
                                      "window system released", "update coordinator stopped"));
}

TEST_F(Slot, TearDownOfAnEmptySlotOnlyStopsTheUpdateCoordinator) {
  int stopped = 0;
  // Even with nothing installed, the callback still runs exactly once.
  tear_down_app_state([&] { ++stopped; });
  EXPECT_EQ(stopped, 1);
}

TEST_F(Slot, InstallReleasesTheStateAlreadyThere) {
  auto first_windows = std::make_shared<windowing::HeadlessWindowSystem>();
  install_app_state(minimal_parts(first_windows));
  std::weak_ptr<windowing::HeadlessWindowSystem> first = first_windows;
  first_windows.reset();
  // The installed state keeps the first window system alive. The second install releases the first
  // state and, with it, that system.
  EXPECT_FALSE(first.expired());
  install_app_state(minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>()));
  EXPECT_TRUE(first.expired());
}

TEST_F(Slot, RefreshRequestReachesTheWorker) {
  tracking::test::CallRecorder recorder;
  auto child = recorder.make();
  AppStateParts parts = minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>());
  parts.snapshot_store =
      tracking::snapshot_store::SnapshotStore::spawn(std::move(child.provider), 24h);
  // Install triggers the first Load, which is set up as expected before install happens.
  recorder.expect_call(tracking::test::ProviderCall::Kind::Load);  // the first refresh
  install_app_state(std::move(parts));

  // The refresh request reaches the worker, which loads again.
  request_refresh();
  recorder.expect_call(tracking::test::ProviderCall::Kind::Load);

  // Tear-down drops the store, which stops the worker and its provider.
  tear_down_app_state();
  recorder.expect_call(tracking::test::ProviderCall::Kind::Dropped);
}

TEST_F(Slot, WindowsClosedDuringAnActionAreForgottenAtTheNextDrain) {
  std::vector<std::string> handled;
  AppStateParts parts = minimal_parts(std::make_shared<windowing::HeadlessWindowSystem>());
  parts.hooks.closed_window_handlers = {
      [&](AppState&, windowing::WindowId id) {
        if (id != 7) return false;
        handled.push_back("dashboard 7");
        return true;
      },
      [&](AppState&, windowing::WindowId id) {
        handled.push_back("settings " + std::to_string(id));
        return id == 9 || id == 7;
      },
  };
  install_app_state(std::move(parts));

  // A window closing while an action holds the state waits in the queue.
  ASSERT_TRUE(with_app_state([](AppState&) {
    ASSERT_TRUE(AppStateSlot::current().is_borrowed());
    // Both ids are only queued, because the action still holds the state.
    queue_closed_window(9);
    queue_closed_window(7);
  }));
  EXPECT_TRUE(handled.empty());
  // Draining runs handlers in queue order and stops at the first that returns true. The first
  // handler passes over 9 and the second logs it, while the first claims 7, so the second never
  // sees it.
  ASSERT_TRUE(with_app_state([](AppState& state) { drain_pending_closed_windows(state); }));
  // In queue order; the first handler that owns the window wins.
  EXPECT_THAT(handled, ElementsAre("settings 9", "dashboard 7"));
  handled.clear();
  ASSERT_TRUE(with_app_state([](AppState& state) {
    drain_pending_closed_windows(state);
    // The queue is already empty, and a closed window of nullopt reaches no handler.
    clear_state_refs_for_closed_window(state, std::nullopt);
  }));
  EXPECT_TRUE(handled.empty());
}

TEST(ReservedIds, Prefixes) {
  // The surrounding double underscores are part of the prefix test.
  EXPECT_TRUE(is_saved_orchard_session_id("__saved-orchard-x__"));
  EXPECT_FALSE(is_saved_orchard_session_id("saved-orchard-x"));
  EXPECT_TRUE(is_debug_preview_session_id("__debug-preview-12__"));
  // The tree id is the text between the prefix and the closing underscores; an empty middle or a
  // missing closing pair gives nullopt.
  EXPECT_EQ(saved_tree_id_of_session("__saved-orchard-tree-17-1__"), "tree-17-1");
  EXPECT_EQ(saved_tree_id_of_session("__saved-orchard-"), std::nullopt);
  EXPECT_EQ(saved_tree_id_of_session("__saved-orchard-x"), std::nullopt);
}

}  // namespace
}  // namespace app::test
