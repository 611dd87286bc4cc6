// The delegate and the shell: the main menu (model and Qt menu bar), the
// shell's commands through their keys, the Quit item, windows closed while
// an action runs, the appearance observer, the tree context menu and the
// cursors.

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/orchard/app_state_slot.hpp"
#include "app/orchard/overlay.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/shell.hpp"
#include "app/shell/main_menu.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/tick/frame_pace.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "base/channel.hpp"
#include "qt_test_support.hpp"
#include "storage/state_store.hpp"
#include "support/test_support.hpp"
#include "tracking/provider.hpp"
#include "tracking/snapshot_store.hpp"

namespace {

using app::ActionId;
using app::AppState;
using app::AppStateSlot;
using app::qt::PelorinRaduvurorControlWindow;
using app::qt::QtShell;

// Lines the shell wrote as failures, and dashboard refreshes.
struct Reports {
  // Each line handed to the write_error_line hook, in the order written; the failed-save test
  // reads index 0 as the single failure.
  std::vector<std::string> error_lines;
  // Counts calls to the update_manager_summary hook over the whole test, so a test that may
  // already have refreshed compares against a count taken before its own action.
  int summaries = 0;
  // Ids passed to the closed-window handler, one entry per call, so a window forgotten twice would
  // show up twice.
  std::vector<app::windowing::WindowId> forgotten_windows;
};

// Installs a state whose state file lives in `folder` and whose windows are
// headless; removed again when dropped.
class InstalledState {
 public:
  // The hooks capture `reports` by reference, so the Reports must outlive the installed state; in
  // ShellTest reports_ is a fixture member while the InstalledState is local to the test body, so
  // it is gone first.
  InstalledState(const std::filesystem::path& state_file, Reports& reports) {
    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    // The saved-orchard file goes beside the state file: for temp_/"blocked"/"state.json" it is
    // temp_/"blocked"/"orchard.json", so a folder that cannot be made blocks both files.
    parts.state_store = storage::state_store::StateStore::defaults(state_file);
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh(state_file.parent_path() / "orchard.json");
    // Tests cast window_system back to HeadlessWindowSystem with static_cast, which holds only
    // because this line makes it that type.
    parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
    parts.hooks.write_error_line = [&reports](std::string_view line) {
      reports.error_lines.emplace_back(line);
    };
    parts.hooks.update_manager_summary = [&reports](AppState&) { ++reports.summaries; };
    // Records every id it is given and returns true for each one.
    parts.hooks.closed_window_handlers.push_back(
        [&reports](AppState&, app::windowing::WindowId id) {
          reports.forgotten_windows.push_back(id);
          return true;
        });
    // The raw pointer is taken before the state moves into the slot; after that the slot owns it,
    // and state_ stays valid only while the slot holds it.
    auto state = app::build_app_state(std::move(parts));
    state_ = state.get();
    AppStateSlot::current().install(std::move(state));
  }
  // The slot may already be empty, because Ctrl+Q tears the state down, and it is left alone while
  // borrowed; otherwise the state is taken out and the returned value dropped.
  ~InstalledState() {
    if (AppStateSlot::current().has_state() && !AppStateSlot::current().is_borrowed()) {
      AppStateSlot::current().take();
    }
  }
  // Tests read the state between actions, never inside one.
  AppState& state() { return *state_; }

 private:
  // Null until the constructor runs; only state() dereferences it.
  AppState* state_ = nullptr;
};

// SetUp makes sure the Qt application exists before any test creates a widget; each test gets its
// own temporary folder for state files.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { qt_test::application(); }
  test_support::TempDir temp_;
  Reports reports_;
};

// --- The menu model ---------------------------------------------------------

TEST(MainMenuModel, HoldsTheFourMenusWithTheirTitlesActionsAndKeys) {
  // Each menu is a bracketed title, optionally followed by "manual enabling"; each item reads
  // title | action | key | flags, where "-" means no key, "delegate" marks a delegate method, and
  // a submenu's items are indented under its own bracketed title.
  std::string described = app::describe_menu_model(app::build_main_menu_model("lumivale local"));
  EXPECT_EQ(described,
            "[lumivale local]\n"
            "  About Lumivale | showAboutPanel: | - | delegate\n"
            "  Check for Updates… | noop: | -\n"
            "  ---\n"
            "  Open Dashboard | openDashboard: | - | delegate\n"
            "  Open Orchard | openSavedOrchard: | - | delegate\n"
            "  Settings… | openPreferences: | , | delegate | icon gearshape\n"
            "  ---\n"
            "  Close Current Window | performClose: | w\n"
            "  Quit lumivale local | terminate: | q\n"
            "[File] manual enabling\n"
            "  Refresh | refreshNow: | r | delegate\n"
            "  Interactive Mode | toggleInteractableTrees: | i | delegate\n"
            "  Hide Trees From Screenshots | toggleHideTreesInScreenCapture: | - | delegate\n"
            "  ---\n"
            "  Hide Tutorial | toggleTutorial: | t | delegate\n"
            "  Install Hooks | installClaudeHooks: | - | delegate\n"
            "  Uninstall Hooks | uninstallClaudeHooks: | - | delegate\n"
            "  ---\n"
            "  Organize Trees By Date | organizeVisibleTrees: | o | delegate\n"
            "  Screenshot Trees to PNG | exportVisibleSnapshots: | - | delegate\n"
            "[Edit]\n"
            "  Cut | cut: | x\n"
            "  Copy | copy: | c\n"
            "  Paste | paste: | v\n"
            "  ---\n"
            "  Select All | selectAll: | a\n"
            "[Developer]\n"
            "  Toggle Debug Panel | toggleDebugMode: | d | delegate\n"
            "  Advanced | noop: | - | delegate\n"
            "    [Advanced]\n"
            "      Clear Hidden/Pinned Flags | clearHiddenPinnedFlags: | - | delegate\n"
            "      Clear Settings/Tutorial | clearLocalStorageState: | - | delegate\n");
}

TEST(MainMenuModel, QuitFollowsTheDisplayName) {
  // The Quit title is built from the display name and is the last item of the first menu, whose
  // title is the display name itself.
  auto menus = app::build_main_menu_model("lumivale");
  EXPECT_EQ(menus[0].title, "lumivale");
  EXPECT_EQ(menus[0].items.back().title, "Quit lumivale");
}

// The name lookup must round-trip for every id from 0 to kActionCount - 1; a failure prints the
// name. The number of ids that count as delegate methods must equal kDelegateMethodCount, and an
// unknown name gives nullopt.
TEST(ActionTable, NamesEveryDelegateMethodOnceAndReadsBack) {
  EXPECT_EQ(app::action_name(ActionId::ApplicationShouldHandleReopen),
            "applicationShouldHandleReopen:hasVisibleWindows:");
  EXPECT_EQ(app::action_name(ActionId::RefreshNow), "refreshNow:");
  std::size_t delegate_methods = 0;
  for (std::size_t i = 0; i < app::kActionCount; ++i) {
    auto id = static_cast<ActionId>(i);
    EXPECT_EQ(app::action_from_name(app::action_name(id)), id) << app::action_name(id);
    if (app::is_delegate_method(id)) ++delegate_methods;
  }
  EXPECT_EQ(delegate_methods, app::kDelegateMethodCount);
  EXPECT_EQ(app::action_from_name("noSuchAction:"), std::nullopt);
}

// --- The Qt menu bar -----------------------------------------------------------

TEST_F(ShellTest, MenuBarsShareOneActionPerCommandWithCtrlKeys) {
  // Both windows are built on the same delegate, so any action they show comes from that one
  // delegate.
  QtShell shell;
  shell.delegate().set_display_name("lumivale local");
  PelorinRaduvurorControlWindow first(shell.delegate());
  PelorinRaduvurorControlWindow second(shell.delegate());
  QMenuBar* bar = first.menuBar();
  // Four top-level menus, in the order of the menu model.
  ASSERT_EQ(bar->actions().size(), 4);
  EXPECT_EQ(bar->actions()[0]->text(), "lumivale local");
  EXPECT_EQ(bar->actions()[1]->text(), "File");

  // The model's key "r" becomes Ctrl+R, and "," becomes Ctrl+Comma below.
  QAction* refresh = shell.delegate().action(ActionId::RefreshNow);
  EXPECT_EQ(refresh->text(), "Refresh");
  EXPECT_EQ(refresh->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
  EXPECT_EQ(shell.delegate().action(ActionId::OpenPreferences)->shortcut(),
            QKeySequence(Qt::CTRL | Qt::Key_Comma));
  QAction* quit = shell.delegate().action(ActionId::Terminate);
  EXPECT_EQ(quit->text(), "Quit lumivale local");
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Both windows' File menus hold the very same Refresh action.
  EXPECT_TRUE(first.menuBar()->actions()[1]->menu()->actions().contains(refresh));
  EXPECT_TRUE(second.menuBar()->actions()[1]->menu()->actions().contains(refresh));

  // Each of these titles must map to a kept QAction whose text is exactly that title.
  for (auto title :
       {app::kCheckForUpdatesTitle, app::kInteractiveModeTitle, app::kHideTreesFromScreenshotsTitle,
        app::kHideTutorialTitle, app::kInstallHooksTitle, app::kUninstallHooksTitle}) {
    QAction* kept = shell.delegate().kept_menu_item(title);
    ASSERT_NE(kept, nullptr) << title;
    EXPECT_EQ(kept->text().toStdString(), title);
  }
  // Every menu that holds the screenshot item shows its tool tip, from the start.
  QAction* screenshots = shell.delegate().kept_menu_item(app::kHideTreesFromScreenshotsTitle);
  int menus = 0;
  // associatedObjects() can hold objects other than menus, so qobject_cast keeps only the QMenus.
  // With two windows open, each holding its own File menu, the count comes to two.
  for (QObject* holder : screenshots->associatedObjects()) {
    if (auto* menu = qobject_cast<QMenu*>(holder)) {
      EXPECT_TRUE(menu->toolTipsVisible()) << menu->title().toStdString();
      ++menus;
    }
  }
  EXPECT_EQ(menus, 2);
  // "Check for Updates…" and "Advanced" share no action.
  EXPECT_NE(shell.delegate().kept_menu_item(app::kCheckForUpdatesTitle),
            bar->actions()[3]->menu()->actions()[1]);
}

// --- Shell commands ---------------------------------------------------------

TEST_F(ShellTest, InteractiveModeToggleSavesReportsAndFlipsBack) {
  // The defaults start with interactable_trees on, so the first toggle turns it off.
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  ASSERT_TRUE(installed.state().state_store.preferences.interactable_trees);

  // perform returns true when the action ran. Reloading the file shows the new value was written
  // to disk at once, not only held in memory.
  ASSERT_TRUE(shell.delegate().perform(ActionId::ToggleInteractableTrees));
  EXPECT_EQ(installed.state().status_message, "Interactive mode is now disabled.");
  auto saved = storage::state_store::StateStore::load(temp_ / "state.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved.value().preferences.interactable_trees);

  // The second toggle flips the value back and saves it again.
  ASSERT_TRUE(shell.delegate().perform(ActionId::ToggleInteractableTrees));
  EXPECT_EQ(installed.state().status_message, "Interactive mode is now enabled.");
  EXPECT_TRUE(storage::state_store::StateStore::load(temp_ / "state.json")
                  .value()
                  .preferences.interactable_trees);
  EXPECT_TRUE(reports_.error_lines.empty());
}

// Both actions start from their defaults. The first message is the one for "disabled" or false, so
// each setting starts enabled; the second press restores it.
TEST_F(ShellTest, ToggleTextsFollowTheNewValues) {
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  struct Case {
    ActionId action;
    std::string first;
    std::string second;
  };
  for (const Case& c : {
           Case{ActionId::ToggleAlignTreesWithBottomOfWindow,
                "Bottom alignment while dragging is now disabled.",
                "Bottom alignment while dragging is now enabled."},
           Case{ActionId::ToggleHideTreesInScreenCapture, app::screenshot_hiding_message(false),
                app::screenshot_hiding_message(true)},
       }) {
    // Two presses per case leave each setting at its default for the next case.
    ASSERT_TRUE(shell.delegate().perform(c.action));
    EXPECT_EQ(installed.state().status_message, c.first);
    ASSERT_TRUE(shell.delegate().perform(c.action));
    EXPECT_EQ(installed.state().status_message, c.second);
  }
}

// Because temp_/"blocked" is a file, the state file's folder cannot be created, so the save fails.
TEST_F(ShellTest, AFailedSaveIsReportedAndTheNewValueStaysInMemory) {
  // The state file's folder cannot be made: a file stands where it should be.
  test_support::write_file(temp_ / "blocked", "not a folder");
  InstalledState installed(temp_ / "blocked" / "state.json", reports_);
  QtShell shell;
  ASSERT_TRUE(shell.delegate().perform(ActionId::ToggleInteractableTrees));
  // Exactly one error line is expected, and it is also the status message.
  ASSERT_EQ(reports_.error_lines.size(), 1u);
  const std::string& line = reports_.error_lines[0];
  // rfind with position 0 returns 0 only if the line starts with the prefix; the length check
  // below requires some reason text after it.
  EXPECT_EQ(line.rfind("Failed to update interactable-trees preference: ", 0), 0u) << line;
  EXPECT_GT(line.size(), std::string("Failed to update interactable-trees preference: ").size());
  EXPECT_EQ(installed.state().status_message, line);
  // The save failed, yet the flag in memory is already off.
  EXPECT_FALSE(installed.state().state_store.preferences.interactable_trees);
  EXPECT_GE(reports_.summaries, 1);
}

// ensure_orchard_window_for_screen creates the orchard panel on the headless main screen, and the
// panel's id looks up its overlay record. Sharing starts at None, becomes ReadOnly after one
// toggle and goes back to None after a second.
TEST_F(ShellTest, HidingFromScreenshotsSetsTheSharingOfTheOverlayAndPopups) {
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  auto* headless =
      static_cast<app::windowing::HeadlessWindowSystem*>(installed.state().window_system.get());
  app::ensure_orchard_window_for_screen(installed.state(), headless->main_screen());
  auto panel_id = installed.state().orchard->panel->id();
  ASSERT_EQ(headless->overlay(panel_id)->sharing, app::windowing::SharingType::None);

  ASSERT_TRUE(shell.delegate().perform(ActionId::ToggleHideTreesInScreenCapture));
  EXPECT_EQ(headless->overlay(panel_id)->sharing, app::windowing::SharingType::ReadOnly);
  ASSERT_TRUE(shell.delegate().perform(ActionId::ToggleHideTreesInScreenCapture));
  EXPECT_EQ(headless->overlay(panel_id)->sharing, app::windowing::SharingType::None);
}

// A provider that reports each repair audit it is asked for.
class AuditRecorder : public tracking::provider::SessionProvider {
 public:
  // Each requested audit sends one value on the channel; only its arrival matters, not the 1
  // itself.
  explicit AuditRecorder(base::Sender<int> audits) : audits_(std::move(audits)) {}
  base::Result<domain::session::SharedSnapshot> load_snapshot() override {
    // Returns a fresh, empty ProviderSnapshot on every call.
    return std::make_shared<const domain::session::ProviderSnapshot>();
  }
  base::Result<domain::session::SharedSnapshot> load_snapshot_if_changed() override {
    // Returns a default-constructed SharedSnapshot.
    return domain::session::SharedSnapshot();
  }
  void request_repair_audit() override { audits_.send(1); }

 private:
  base::Sender<int> audits_;
};

// The environment variable is set for this test's scope only.
TEST_F(ShellTest, CtrlRTracesAsksTheWorkerForARepairAuditAndSaysSo) {
  // The process's trace switch is read on first use, which is this test's.
  test_support::ScopedEnv trace("PELORIN_BACKEND_TRACE", "1");
  InstalledState installed(temp_ / "state.json", reports_);
  auto [audit_sender, audits] = base::make_channel<int>();
  // The store's interval is one hour, so within the test the only audit expected is the one Ctrl+R
  // requests.
  installed.state().snapshot_store.emplace(tracking::snapshot_store::SnapshotStore::spawn(
      std::make_unique<AuditRecorder>(std::move(audit_sender)), std::chrono::hours(1)));

  QtShell shell;
  PelorinRaduvurorControlWindow window(shell.delegate());
  // The key click below reaches the window's shortcuts only once it is active, so the test waits
  // for that first.
  window.make_key_and_order_front();
  ASSERT_TRUE(qt_test::process_events_until([&] { return window.isActiveWindow(); }));
  int summaries_before = reports_.summaries;

  // The trace goes to stderr, captured only around the key click; on the console the line carries
  // the "[pelorin/backend:app] " prefix.
  testing::internal::CaptureStderr();
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
  std::string traced = testing::internal::GetCapturedStderr();

  EXPECT_NE(traced.find("[pelorin/backend:app] manual repair refresh requested\n"),
            std::string::npos)
      << traced;
  EXPECT_EQ(installed.state().status_message,
            "Refreshing conversations and running an on-demand filesystem audit.");
  // One key press refreshes the summary exactly once.
  EXPECT_EQ(reports_.summaries, summaries_before + 1);
  // The audit request reaches the recorder on the store's worker, so the test waits up to 30
  // seconds for the value.
  EXPECT_TRUE(audits.recv_timeout(std::chrono::seconds(30)).has_value());
}

// No snapshot store is installed here, yet the trace line still reaches the sink (without the
// console prefix), the status is set and the summary is refreshed once.
TEST_F(ShellTest, RefreshWithoutAWorkerStillSetsTheStatusLine) {
  InstalledState installed(temp_ / "state.json", reports_);
  std::vector<std::string> lines;
  app::refresh_with_repair_audit(installed.state(),
                                 [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, std::vector<std::string>{"manual repair refresh requested"});
  EXPECT_EQ(installed.state().status_message, std::string(app::kManualRefreshStatus));
  EXPECT_EQ(reports_.summaries, 1);
}

// The hook records whether the slot was already empty when the coordinator stopped; the test
// expects the state to be taken down first.
TEST_F(ShellTest, CtrlQTearsTheStateDownAndLeavesTheEventLoopWithStatusZero) {
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  bool coordinator_stopped = false;
  bool state_gone_when_coordinator_stopped = false;
  shell.delegate().shutdown_update_coordinator = [&] {
    coordinator_stopped = true;
    state_gone_when_coordinator_stopped = !AppStateSlot::current().has_state();
  };
  PelorinRaduvurorControlWindow window(shell.delegate());
  window.make_key_and_order_front();
  ASSERT_TRUE(qt_test::process_events_until([&] { return window.isActiveWindow(); }));

  // singleShot(0) delivers the key only once exec() below is running its loop, so Quit can end
  // that loop.
  QTimer::singleShot(0, &window, [&] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
  // A safety net: a key that never arrives must not hang the test.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
  // A normal Quit returns 0; the safety net's 7 would show the key never took effect. Afterwards
  // the slot is empty, so InstalledState's destructor takes nothing.
  int status = QApplication::exec();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(AppStateSlot::current().has_state());
  EXPECT_TRUE(coordinator_stopped);
  EXPECT_TRUE(state_gone_when_coordinator_stopped);
}

// --- Windows closed during an action --------------------------------------------

TEST_F(ShellTest, AWindowClosedDuringAnActionIsForgottenAtTheNextTick) {
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  PelorinRaduvurorControlWindow window(shell.delegate());
  window.show();
  // 99 stands apart from any real count, so a body that never ran would show.
  std::size_t forgotten_during_action = 99;
  // The window is closed while the action holds the state, so its handler cannot run yet; a count
  // of 0 inside the body proves it was put off.
  shell.delegate().set_body(ActionId::OpenDashboard, [&](app::qt::ActionContext&) {
    window.close();
    forgotten_during_action = reports_.forgotten_windows.size();
  });
  int ticks = 0;
  shell.delegate().tick_body = [&](AppState&, app::OrchardMotion&) { ++ticks; };

  ASSERT_TRUE(shell.delegate().perform(ActionId::OpenDashboard));
  EXPECT_EQ(forgotten_during_action, 0u);
  EXPECT_TRUE(reports_.forgotten_windows.empty());

  // The next tick runs the tick body and then forgets the window closed during the action.
  shell.delegate().tick();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(reports_.forgotten_windows, std::vector<app::windowing::WindowId>{window.window_id()});
  // Forgotten once only.
  shell.delegate().tick();
  EXPECT_EQ(reports_.forgotten_windows.size(), 1u);

  // Closed while nothing holds the state: forgotten at once.
  window.show();
  window.close();
  EXPECT_EQ(reports_.forgotten_windows.size(), 2u);
}

TEST_F(ShellTest, ActionsDoNothingInsideAnotherActionOrWithoutState) {
  // No state is installed yet, so perform returns false and the body does not run.
  QtShell shell;
  int runs = 0;
  shell.delegate().set_body(ActionId::OpenDashboard, [&](app::qt::ActionContext&) { ++runs; });
  EXPECT_FALSE(shell.delegate().perform(ActionId::OpenDashboard));
  // The state can be installed after the shell is built; actions pick it up from then on.
  InstalledState installed(temp_ / "state.json", reports_);
  shell.delegate().set_body(ActionId::OpenPreferences, [&](app::qt::ActionContext&) {
    // A nested event loop delivering another action while this one runs.
    EXPECT_FALSE(shell.delegate().perform(ActionId::OpenDashboard));
  });
  EXPECT_TRUE(shell.delegate().perform(ActionId::OpenPreferences));
  EXPECT_EQ(runs, 0);
  // An id that has a state but no body still returns false.
  EXPECT_FALSE(shell.delegate().perform(ActionId::ShowAboutPanel));  // no body yet
}

// --- The timers' pace --------------------------------------------------------------

TEST_F(ShellTest, TheTickRestsWhileNothingMovesAndAnInputEventWakesIt) {
  using namespace std::chrono_literals;
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  app::qt::PelorinRaduvurorAppDelegate& delegate = shell.delegate();
  int ticks = 0;
  delegate.tick_body = [&](AppState&, app::OrchardMotion&) { ++ticks; };
  // Before the timers start a wake starts nothing.
  delegate.wake();
  EXPECT_FALSE(delegate.tick_timer().isActive());

  // Right after starting, the tick runs at the frame rate; the particle timer stays off until
  // watering starts.
  delegate.start_timers(33ms, 17ms);
  EXPECT_TRUE(delegate.at_frame_rate());
  EXPECT_FALSE(delegate.particle_timer().isActive());

  // Showing a window wakes the tick too: it is shown before the wait so that
  // only the key press below can bring the full rate back.
  PelorinRaduvurorControlWindow window(delegate);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // A scripted run keeps the frame rate past the start's wake.
  delegate.keep_frame_rate(true);
  // The wait exceeds kWakeLinger by 200 ms, so any wake from the start or the window has expired
  // and only keep_frame_rate holds the full rate; ticks > 0 shows the timer fired during the wait.
  QTest::qWait(static_cast<int>((app::kWakeLinger + 200ms).count()));
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(delegate.at_frame_rate());

  // Otherwise an orchard without trees ticks slowly...
  delegate.keep_frame_rate(false);
  // With no trees and no keep flag, a tick drops the timer to kIdleTickInterval.
  delegate.tick();
  ASSERT_FALSE(delegate.at_frame_rate());
  EXPECT_EQ(std::chrono::milliseconds(delegate.tick_timer().interval()), app::kIdleTickInterval);

  // ...until a key press in one of our windows.
  QTest::keyClick(&window, Qt::Key_Shift);
  EXPECT_TRUE(delegate.at_frame_rate());

  // The drops' redraw runs while the can waters a tree, and only then.
  AppState& state = installed.state();
  // operator[] inserts a default record under "a", so a tree now exists for the watering id to
  // name.
  state.tree_records["a"];
  state.orchard.emplace();
  state.watering_session_id = "a";
  // A tick starts the particle timer while watering_session_id is set, and the tick after it is
  // cleared stops it.
  delegate.tick();
  EXPECT_TRUE(delegate.particle_timer().isActive());
  state.watering_session_id.reset();
  delegate.tick();
  EXPECT_FALSE(delegate.particle_timer().isActive());
  EXPECT_TRUE(delegate.at_frame_rate());

  // Stopped for good (the Quit item): neither a wake nor a tick restarts it.
  delegate.tick_timer().stop();
  delegate.wake();
  delegate.tick();
  EXPECT_FALSE(delegate.tick_timer().isActive());
}

TEST_F(ShellTest, OnACpuAdapterTreesThatOnlySwayTickAtTheAmbientPace) {
  using namespace std::chrono_literals;
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  app::qt::PelorinRaduvurorAppDelegate& delegate = shell.delegate();
  AppState& state = installed.state();
  // operator[] inserts a default record for "a".
  state.tree_records["a"];  // at rest: its look is its target
  delegate.tick_body = [](AppState&, app::OrchardMotion&) {};
  delegate.set_adapter(app::AdapterKind::Cpu);
  delegate.start_timers(33ms, 17ms);
  // Showing a window wakes the tick too: it is shown before the waits so that
  // only the key press below can bring the full rate back.
  PelorinRaduvurorControlWindow window(delegate);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The start's wake keeps the full rate for a while.
  delegate.tick();
  EXPECT_EQ(delegate.pace(), app::TickPace::Frames);
  QTest::qWait(static_cast<int>((app::kWakeLinger + 200ms).count()));

  // Past the linger, one swaying tree on a CPU adapter drops to the Ambient pace with a 66 ms
  // interval.
  delegate.tick();
  EXPECT_EQ(delegate.pace(), app::TickPace::Ambient);
  EXPECT_EQ(std::chrono::milliseconds(delegate.tick_timer().interval()), 66ms);
  EXPECT_FALSE(delegate.at_frame_rate());

  // The pointer over a tree: the full rate at the next tick.
  state.hovered_session_id = "a";
  delegate.tick();
  EXPECT_EQ(delegate.pace(), app::TickPace::Frames);
  EXPECT_TRUE(delegate.at_frame_rate());
  state.hovered_session_id.reset();
  delegate.tick();
  EXPECT_TRUE(delegate.at_frame_rate());  // lingers after the pointer left

  // A key press from the ambient pace brings the full rate at once.
  QTest::qWait(static_cast<int>((app::kWakeLinger + 200ms).count()));
  delegate.tick();
  ASSERT_EQ(delegate.pace(), app::TickPace::Ambient);
  ASSERT_FALSE(delegate.at_frame_rate());
  QTest::keyClick(&window, Qt::Key_Shift);
  EXPECT_TRUE(delegate.at_frame_rate());

  // On a GPU the same trees keep the full rate.
  delegate.set_adapter(app::AdapterKind::Gpu);
  QTest::qWait(static_cast<int>((app::kWakeLinger + 200ms).count()));
  delegate.tick();
  EXPECT_EQ(delegate.pace(), app::TickPace::Frames);
  EXPECT_TRUE(delegate.at_frame_rate());
  // The timer is stopped before the window and state are destroyed at the end of the test.
  delegate.tick_timer().stop();
}

// --- Appearance -------------------------------------------------------------------

TEST_F(ShellTest, AnAppearanceChangeRebuildsTheThemedWindowsOnce) {
  // The application palette is made light before the state is installed, and system_prefers_dark
  // is set to false to match it.
  QPalette light = QApplication::palette();
  light.setColor(QPalette::Window, QColor(240, 240, 240));
  light.setColor(QPalette::WindowText, QColor(20, 20, 20));
  QApplication::setPalette(light);
  InstalledState installed(temp_ / "state.json", reports_);
  installed.state().system_prefers_dark = false;
  QtShell shell;
  std::vector<bool> rebuilds;
  // The hook records the dark flag of each rebuild, so both the number of rebuilds and their
  // direction can be checked.
  shell.delegate().rebuild_themed_windows = [&](AppState&, bool dark) { rebuilds.push_back(dark); };

  QPalette dark = light;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  QApplication::setPalette(dark);
  // Palette changes arrive as events, so each change is followed by 50 ms of event processing
  // before anything is checked.
  qt_test::process_events_for(std::chrono::milliseconds(50));
  // A second notice of the same appearance changes nothing.
  dark.setColor(QPalette::Base, QColor(35, 35, 35));
  QApplication::setPalette(dark);
  qt_test::process_events_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rebuilds, std::vector<bool>{true});
  EXPECT_TRUE(installed.state().system_prefers_dark);

  // Going back to light gives exactly one more rebuild, with false.
  QApplication::setPalette(light);
  qt_test::process_events_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rebuilds, (std::vector<bool>{true, false}));
}

// --- Context menu and cursors ----------------------------------------------------

TEST_F(ShellTest, TheContextMenuOpensWithoutANestedLoopAndSendsItsChoiceToTheDelegate) {
  InstalledState installed(temp_ / "state.json", reports_);
  QtShell shell;
  std::vector<ActionId> performed;
  // Each body captures its id by value and records it, and checks that the context carries the
  // installed state.
  for (ActionId id : {ActionId::PinConversation, ActionId::HideConversation,
                      ActionId::SaveToOrchard, ActionId::ExportSnapshot}) {
    shell.delegate().set_body(id, [&performed, id](app::qt::ActionContext& c) {
      performed.push_back(id);
      EXPECT_EQ(c.state.display_name, "lumivale local");
    });
  }
  app::ContextMenuModel model{"Session",
                              {{"Pin", app::ContextMenuAction::Pin},
                               {"Hide", app::ContextMenuAction::Hide},
                               {"Save to Orchard", app::ContextMenuAction::SaveToOrchard},
                               {"Screenshot to PNG", app::ContextMenuAction::ExportSnapshot}}};
  // show_context_menu returns the QMenu it opened at the given point; the test then waits until
  // the menu is actually visible.
  QMenu* menu = shell.show_context_menu(model, app::Point{200, 300});
  // popup() returned at once: the state is free while the menu is open.
  EXPECT_FALSE(AppStateSlot::current().is_borrowed());
  ASSERT_TRUE(qt_test::process_events_until([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->title(), "Session");
  // The menu's items keep the model's titles and order.
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Pin", "Hide", "Save to Orchard", "Screenshot to PNG"}));

  // Triggering "Hide" runs the HideConversation body and no other body, which shows each menu
  // entry maps to its own action.
  menu->actions()[1]->trigger();
  EXPECT_EQ(performed, std::vector<ActionId>{ActionId::HideConversation});
}

TEST_F(ShellTest, CursorsAreSetOnTheOverlay) {
  // No state is installed; the cursor path runs through the shell's window system and motion
  // alone.
  QtShell shell;
  app::windowing::OverlayPanelSpec spec;
  spec.frame = app::Rect{0, 0, 400, 300};
  // The panel is kept in scope for the whole test, so the overlay whose view is read stays
  // current.
  auto panel = shell.window_system()->create_overlay_panel(spec);
  auto* view = shell.window_system()->current_overlay()->view();

  app::CursorChoice hand;
  hand.kind = app::CursorKind::ClosedHand;
  shell.motion().set_cursor(hand);
  EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);

  auto picture = std::make_shared<app::CursorImage>();
  picture->width = 32;
  picture->height = 32;
  // 32 × 32 pixels × 4 bytes, all zero, so every pixel starts fully transparent.
  picture->rgba.assign(32 * 32 * 4, 0);
  // Pixel (x = 7, y = 5) in row-major RGBA: (5 * 32 + 7) * 4 + 3 = 671, its alpha byte. The check
  // below reads pixel (7, 5), confirming row order and axes.
  picture->rgba[(5 * 32 + 7) * 4 + 3] = 255;
  picture->hot_spot_x = 16;
  picture->hot_spot_y = 16;
  app::CursorChoice can;
  can.kind = app::CursorKind::WateringFrame;
  can.image = picture;
  shell.motion().set_cursor(can);
  EXPECT_EQ(view->cursor().shape(), Qt::BitmapCursor);
  // The hot spot from the image, (16, 16), is passed through unchanged.
  EXPECT_EQ(view->cursor().hotSpot(), QPoint(16, 16));
  EXPECT_EQ(view->cursor().pixmap().toImage().pixelColor(7, 5).alpha(), 255);

  app::CursorChoice arrow;
  // A default CursorChoice gives the arrow.
  shell.motion().set_cursor(arrow);
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
