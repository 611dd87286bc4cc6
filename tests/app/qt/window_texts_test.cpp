// Every fixed text of every window shows whole at this desktop's default
// font: the dashboard with its tutorial card, Settings, About, the debug
// preview and the debug tuning window with every group open. The orchard
// window's check lives with its own test (it needs the GPU).

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/orchard/app_state_slot.hpp"
#include "app/qt/control_window.hpp"
#include "app/qt/qt_platform.hpp"
#include "app/updater/update_coordinator.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "qt_test_support.hpp"
#include "support/test_support.hpp"

namespace {

using app::AppState;
using app::AppStateSlot;
using app::qt::QtShellPlatform;

struct WindowCase {
  const char* name;
  // Opens the window and answers the widget whose texts are checked.
  std::function<QWidget*(QtShellPlatform&)> open;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class WindowTexts : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    qt_test::application();
    platform_ = std::make_unique<QtShellPlatform>();
    app::DelegateSetup setup;
    setup.display_name = "lumivale local";
    (void)platform_->install_delegate(setup);
    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    parts.state_store = storage::state_store::StateStore::defaults(temp_.path() / "state.json");
    parts.state_store.preferences.tutorial_visible = true;
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh(temp_.path() / "orchard.json");
    parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
    parts.tuning_path = temp_.path() / "render-tuning.toml";
    parts.hooks = platform_->app_hooks(nullptr);
    parts.hooks.write_error_line = [](std::string_view) {};
    platform_->create_control_windows("lumivale local", parts.state_store.preferences);
    auto state = app::build_app_state(std::move(parts));
    // Every group of the tuning window open, so each row is checked.
    state->collapsed_tuning_accordions.clear();
    AppStateSlot::current().install(std::move(state));
  }
  void TearDown() override {
    app::updater::pelorin_updater_shutdown();
    if (AppStateSlot::current().has_state() && !AppStateSlot::current().is_borrowed()) {
      AppStateSlot::current().take();
    }
    platform_.reset();
  }

  test_support::TempDir temp_;
  std::unique_ptr<QtShellPlatform> platform_;
};

QWidget* shown(QWidget* window) {
  EXPECT_NE(window, nullptr);
  if (window == nullptr) return nullptr;
  EXPECT_TRUE(qt_test::process_events_until([&] { return window->isVisible(); }));
  qt_test::process_events_for(std::chrono::milliseconds(100));
  auto* main = qobject_cast<QMainWindow*>(window);
  return main != nullptr ? main->centralWidget() : window;
}

void turn_debug_on(QtShellPlatform& platform) {
  platform.shell().delegate().perform(app::ActionId::ToggleDebugMode);
}

TEST_P(WindowTexts, ShowWhole) {
  QWidget* content = GetParam().open(*platform_);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(qt_test::clipped_texts(content), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    EveryWindow, WindowTexts,
    ::testing::Values(WindowCase{"Dashboard",
                                 [](QtShellPlatform& p) {
                                   app::with_app_state(
                                       [&](AppState& state) { p.dashboard().show(state); });
                                   return shown(p.dashboard().window());
                                 }},
                      WindowCase{"Settings",
                                 [](QtShellPlatform& p) {
                                   p.shell().delegate().perform(app::ActionId::OpenPreferences);
                                   return shown(p.settings().window());
                                 }},
                      WindowCase{"About",
                                 [](QtShellPlatform& p) {
                                   p.shell().delegate().perform(app::ActionId::ShowAboutPanel);
                                   return shown(p.about().dialog());
                                 }},
                      WindowCase{"DebugPreview",
                                 [](QtShellPlatform& p) {
                                   turn_debug_on(p);
                                   return shown(p.debug_windows().preview_window());
                                 }},
                      WindowCase{"DebugTuning",
                                 [](QtShellPlatform& p) {
                                   turn_debug_on(p);
                                   return shown(p.debug_windows().tuning_window());
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
