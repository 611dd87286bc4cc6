// The dashboard's conversation list over 2,000 conversations on Qt's
// offscreen platform: a refresh with nothing changed (the row models and one
// text comparison; budget 1 ms) and a dirty rebuild (seeds, row models,
// signature and the visible rows' widgets; budget one 30 Hz frame, 33 ms).
//
//   bench_conversation_list --benchmark_filter=ConversationList

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/orchard/app_state.hpp"
#include "app/orchard/app_state_slot.hpp"
#include "app/qt/dashboard_window.hpp"
#include "app/qt/shell.hpp"
#include "app/windowing/headless_windowing.hpp"

namespace {

using app::AppState;

constexpr int kConversations = 2000;

base::OffsetDateTime bench_now() {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0).value();
}

domain::session::SharedSnapshot snapshot() {
  auto made = std::make_shared<domain::session::ProviderSnapshot>();
  made->generated_at = bench_now();
  for (int i = 0; i < kConversations; ++i) {
    domain::session::TrackedSession s;
    s.session_id = "bench-session-" + std::to_string(10000 + i);
    s.project = "bench";
    s.title = "Conversation " + std::to_string(i);
    s.is_visible_candidate = true;
    s.created_at = bench_now() - std::chrono::hours(30);
    s.last_updated_at = bench_now() - std::chrono::minutes(i);
    s.total_tokens = 1000 + static_cast<std::uint64_t>(i) * 37;
    s.activity_cursor.last_updated_at = s.last_updated_at;
    made->sessions.push_back(std::move(s));
  }
  return made;
}

// One QApplication, shell and dashboard for the whole run, with the state in
// its slot and the dashboard shown (offscreen).
struct Dashboard {
  Dashboard() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_conversation_list";
    static char* argv[] = {name, nullptr};
    application = std::make_unique<QApplication>(argc, argv);
    shell = std::make_unique<app::qt::QtShell>();
    window = std::make_unique<app::qt::DashboardWindow>(*shell);
    app::AppStateParts parts;
    parts.display_name = "lumivale local";
    parts.state_store = storage::state_store::StateStore::defaults("/nonexistent/state.json");
    parts.state_store.preferences.tutorial_visible = false;
    parts.window_system = std::make_shared<app::windowing::HeadlessWindowSystem>();
    parts.clock = app::Clock{[] { return bench_now(); }, [] { return app::Instant{}; }};
    window->fill_hooks(parts.hooks);
    auto made = app::build_app_state(std::move(parts));
    state = made.get();
    state->last_snapshot = snapshot();
    state->recent_session_limit = kConversations;
    app::AppStateSlot::current().install(std::move(made));
    window->create("lumivale local", state->state_store.preferences, false);
    app::with_app_state([&](AppState& s) { window->show(s); });
  }

  std::unique_ptr<QApplication> application;
  std::unique_ptr<app::qt::QtShell> shell;
  std::unique_ptr<app::qt::DashboardWindow> window;
  AppState* state = nullptr;
};

Dashboard& dashboard() {
  static Dashboard* made = new Dashboard();
  return *made;
}

void BM_ConversationListUnchangedRefresh(benchmark::State& bench) {
  Dashboard& d = dashboard();
  app::with_app_state([&](AppState& s) {
    d.window->refresh(s);
    const auto built = d.window->list_cache().document_builds;
    for (auto _ : bench) d.window->refresh(s);
    if (d.window->list_cache().document_builds != built) bench.SkipWithError("rows were rebuilt");
  });
}
BENCHMARK(BM_ConversationListUnchangedRefresh)->Unit(benchmark::kMicrosecond);

void BM_ConversationListDirtyRebuild(benchmark::State& bench) {
  Dashboard& d = dashboard();
  app::with_app_state([&](AppState& s) {
    for (auto _ : bench) {
      // As after a new snapshot whose rows read differently.
      s.conversation_list_dirty = true;
      d.window->forget_built_rows();
      d.window->refresh(s);
      // The old rows go with the event loop, as they do in the application.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  });
  bench.counters["rows"] = static_cast<double>(d.window->list_cache().render_state
                                                   ? d.window->list_cache().render_state->end -
                                                         d.window->list_cache().render_state->start
                                                   : 0);
}
BENCHMARK(BM_ConversationListDirtyRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
