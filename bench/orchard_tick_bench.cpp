// One whole frame tick of a 30-tree orchard on the headless window system:
// easing, plant resolution, wind streaks, the pointer's brush and watering
// drops, popups and the render pass. The renderer is a recording stand-in
// (the tick's own CPU cost) or the real GPU renderer drawing offscreen into
// a present target that drops the pixels.
//
//   bench_orchard_tick --benchmark_filter=Tick

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/orchard/app_state.hpp"
#include "app/orchard/snapshot_apply.hpp"
#include "app/startup/organism_scene_renderer.hpp"
#include "app/tick/motion_state.hpp"
#include "app/tick/render_pass.hpp"
#include "app/tick/tick.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "render/organism.hpp"

#include "drawing_main.hpp"
#include "offscreen_gpu.hpp"

namespace {

using app::AppState;
using app::Instant;
using app::OrchardScene;

// The orchard asks for this many visible trees, and Tick skips the run unless exactly this many
// tree records exist.
constexpr int kTrees = 30;
// One frame at 30 Hz, in whole nanoseconds: 1,000,000,000 / 30 truncates to 33,333,333 ns, the
// step each tick adds to the clock.
constexpr std::chrono::nanoseconds kFrame = std::chrono::nanoseconds(std::chrono::seconds(1)) / 30;

// A renderer that only counts the scenes it is handed and does no drawing, so the timing holds
// just the tick's own CPU work; DoNotOptimize keeps the scene span from being optimised away.
class CountingRenderer : public app::OrchardSceneRenderer {
 public:
  void set_backing_scale(double) override {}
  void render_scenes(std::span<const OrchardScene> scenes, bool, const tuning::RenderTuning&, float,
                     float) override {
    scenes_drawn += scenes.size();
    benchmark::DoNotOptimize(scenes.data());
  }
  void clear_surface() override {}
  std::size_t scenes_drawn = 0;
};

using bench_support::DroppingTarget;

base::OffsetDateTime bench_now() {
  return base::OffsetDateTime::from_calendar(2026, 2, 2, 12, 0, 0).value();
}

// Gives every tree different but repeatable figures; for i = 2: updated 3 minutes before
// bench_now, created 3 hours before that, 94,000 tokens, 27 tool calls, 2 edits, 6 thinking steps,
// run state and event kind cast from 2.
domain::session::TrackedSession session(int i) {
  using namespace std::chrono;
  domain::session::TrackedSession s;
  s.session_id = "bench-session-" + std::to_string(1000 + i);
  s.project = "bench";
  s.title = "Conversation " + std::to_string(i);
  s.is_visible_candidate = true;
  // Uses i + 1 so no session sits exactly at bench_now; session 0 is the most recent.
  s.last_updated_at = bench_now() - minutes(i + 1);
  s.created_at = s.last_updated_at - hours(3);
  s.first_own_activity_at = s.created_at;
  s.total_tokens = 20'000u + 37'000u * static_cast<unsigned>(i);
  s.event_stats.tool_calls = 5u + 11u * static_cast<unsigned>(i % 9);
  s.event_stats.edit_file_calls = static_cast<unsigned>(i % 5);
  s.event_stats.thinking_steps = static_cast<unsigned>(3 * i);
  s.run_state = static_cast<domain::session::ConversationRunState>(i % 4);
  s.recent_event = static_cast<domain::session::ConversationEventKind>(i % 4);
  s.activity_cursor.last_updated_at = s.last_updated_at;
  s.activity_cursor.last_message_digest = "digest-" + s.session_id;
  return s;
}

// Thirty trees on a two-screen-wide headless desktop, the pointer brushing
// one of them, on a clock the benchmark advances by one frame per tick.
struct Orchard {
  std::shared_ptr<app::windowing::HeadlessWindowSystem> windows =
      std::make_shared<app::windowing::HeadlessWindowSystem>();
  // The monotonic clock below captures `this` and reads this member, so the Orchard has to stay
  // where it was built.
  Instant now = Instant{} + std::chrono::hours(1);
  std::unique_ptr<AppState> state;
  app::OrchardMotion motion;
  app::TickHooks hooks;

  explicit Orchard(std::function<std::unique_ptr<app::OverlayRenderer>()> make_renderer) {
    // One 2880 by 900 screen at scale 1.0, the same size as the GPU renderer's surface below.
    const app::windowing::Screen wide{
        1, {0.0, 0.0, 2880.0, 900.0}, {0.0, 70.0, 2880.0, 805.0}, 1.0};
    windows->set_screens({wide}, 0);
    app::AppStateParts parts;
    parts.display_name = "lumivale";
    parts.state_store = storage::state_store::StateStore::defaults("/nonexistent/state.json");
    parts.state_store.preferences.visible_tree_count = kTrees;
    parts.saved_orchard_store =
        storage::saved_orchard::SavedOrchardStore::fresh("/nonexistent/orchard.json");
    parts.window_system = windows;
    parts.start_instant = now;
    // Wall time stays fixed at bench_now while monotonic time is `now`, so time moves only when
    // tick() adds a frame.
    parts.clock = app::Clock{[] { return bench_now(); }, [this] { return now; }};
    // Every overlay renderer the app state asks for comes from `make_renderer`; the panel and the
    // three numbers are ignored.
    parts.hooks.create_overlay_renderer = [make_renderer](app::windowing::OverlayPanel&, double,
                                                          double,
                                                          double) { return make_renderer(); };
    state = app::build_app_state(std::move(parts));
    std::vector<domain::session::TrackedSession> sessions;
    for (int i = 0; i < kTrees; ++i) sessions.push_back(session(i));
    auto snapshot = std::make_shared<domain::session::ProviderSnapshot>();
    snapshot->generated_at = bench_now();
    snapshot->sessions = std::move(sessions);
    app::apply_snapshot(*state, std::move(snapshot));
    app::refresh_watering_cursors(motion.cursors, state->tuning.interaction);
    // The pointer in the middle of the third tree's canopy.
    const auto& record = std::next(state->tree_records.begin(), 2)->second;
    windows->set_mouse_location({record.visible_origin.x + 180.0, record.visible_origin.y + 200.0});
    // Grow the trees in and let the caches settle.
    for (int i = 0; i < 90; ++i) tick();
  }

  // The clock moves first, so the tick reads the new frame's instant.
  void tick() {
    now += kFrame;
    app::run_orchard_tick(*state, motion, hooks);
  }
};

// Checks the tree count before timing, so a broken setup is reported instead of timed. Reads the
// profile averages only after the loop.
void Tick(benchmark::State& bench, Orchard& orchard) {
  if (orchard.state->tree_records.size() != static_cast<std::size_t>(kTrees)) {
    bench.SkipWithError("the orchard did not get its 30 trees");
    return;
  }
  for (auto _ : bench) orchard.tick();
  bench.counters["trees"] = static_cast<double>(orchard.state->tree_records.size());
  bench.counters["resolve_ms"] = orchard.motion.tick_profile.resolve_cached_frame.average_ms;
  bench.counters["render_ms"] = orchard.motion.tick_profile.render.average_ms;
}

void TickRecordingRenderer(benchmark::State& bench) {
  Orchard orchard([] { return std::make_unique<CountingRenderer>(); });
  Tick(bench, orchard);
}
BENCHMARK(TickRecordingRenderer)->Unit(benchmark::kMillisecond);

void TickRecordingRendererWatering(benchmark::State& bench) {
  Orchard orchard([] { return std::make_unique<CountingRenderer>(); });
  // Waters the first tree in map order. The 60 untimed ticks give two seconds of drops; the drops
  // counter is the particle count after the timed loop.
  orchard.state->watering_session_id = orchard.state->tree_records.begin()->first;
  for (int i = 0; i < 60; ++i) orchard.tick();  // fill the air with drops
  Tick(bench, orchard);
  bench.counters["drops"] = static_cast<double>(orchard.state->watering_particles.particles.size());
}
BENCHMARK(TickRecordingRendererWatering)->Unit(benchmark::kMillisecond);

void TickGpuRenderer(benchmark::State& bench) {
  auto context = bench_support::shared_graphics_context();
  if (!context) {
    bench.SkipWithError("no GPU");
    return;
  }
  // The factory clears this flag when renderer creation fails. It is read only after the Orchard
  // constructor, including its warm-up ticks, has returned.
  bool made = true;
  Orchard orchard([&]() -> std::unique_ptr<app::OverlayRenderer> {
    auto renderer = render::organism::OrganismRenderer::create(
        *context, std::make_shared<DroppingTarget>(), 2880, 900, 1.0);
    if (!renderer.ok()) {
      made = false;
      return nullptr;
    }
    return std::make_unique<app::OrganismSceneRenderer>(context, std::move(renderer).value());
  });
  if (!made) {
    bench.SkipWithError("no window renderer");
    return;
  }
  Tick(bench, orchard);
}
// UseRealTime reports wall-clock time, so time spent waiting on the GPU counts; CPU time would
// leave it out.
BENCHMARK(TickGpuRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Sets the program's heap thresholds before the benchmark library or the GPU starts any thread.
int main(int argc, char** argv) { return bench_support::run_drawing_benchmarks(argc, argv); }
