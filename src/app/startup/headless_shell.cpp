/*
 * Stands in for a desktop shell with no display. It records each start-up request as a text line
 * in `calls_`, keeps every error line, and runs the event loop by calling the installed delegate
 * back to back. Each loop iteration runs the frame tick with the state borrowed exclusively, then
 * the particle redraw with shared access, then the optional `after_tick` hook. When a GPU context
 * exists, overlay panels get a GPU renderer that draws into a `CountingPresentTarget`. That target
 * keeps only the frame count and the covered-pixel count of the last frame.
 */
#include "app/startup/headless_shell.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "app/orchard/app_state_slot.hpp"

namespace app {

namespace gpu = render::gpu;

std::vector<gpu::TextureFormat> CountingPresentTarget::formats() const {
  return {gpu::TextureFormat::Rgba8Unorm, gpu::TextureFormat::Bgra8Unorm};
}

std::vector<gpu::CompositeAlphaMode> CountingPresentTarget::alpha_modes() const {
  return {gpu::CompositeAlphaMode::PreMultiplied};
}

void CountingPresentTarget::configure(std::uint32_t, std::uint32_t, gpu::CompositeAlphaMode) {}

void CountingPresentTarget::present(const gpu::PresentedFrame& frame) {
  ++frames_presented_;
  std::uint64_t covered = 0;
  for (const gpu::PresentedRegion& region : frame.regions) {
    // Pixels are four bytes each, and byte 3 is alpha. For an 8-byte region, only indices 3 and 7
    // are tested.
    for (std::size_t i = 3; i < region.rgba.size(); i += 4) {
      if (region.rgba[i] != 0) ++covered;
    }
  }
  // Replaced rather than added to, so the count describes the last presented frame only.
  last_covered_pixels_ = covered;
}

namespace {

// Turns a logical size into a surface extent between 1 and 65535. NaN, infinities and sizes below
// 1 become 1, and values are rounded half away from zero: 0.4 gives 1, 799.5 gives 800, 1e6 gives
// 65535.
std::uint32_t logical_extent(double points) {
  if (!std::isfinite(points) || points < 1.0) return 1;
  if (points > 65535.0) return 65535;
  return static_cast<std::uint32_t>(std::lround(points));
}

}  // namespace

HeadlessOrchardRenderer::HeadlessOrchardRenderer(
    std::shared_ptr<render::organism::GraphicsContext> context,
    std::shared_ptr<CountingPresentTarget> target, render::organism::OrganismRenderer renderer)
    : OrganismSceneRenderer(std::move(context), std::move(renderer)), target_(std::move(target)) {}

std::unique_ptr<HeadlessOrchardRenderer> HeadlessOrchardRenderer::create(
    std::shared_ptr<render::organism::GraphicsContext> context,
    std::shared_ptr<CountingPresentTarget> target, double width, double height,
    double backing_scale, const std::function<void(std::string_view)>& error_line) {
  auto renderer = render::organism::OrganismRenderer::create(
      *context, target, logical_extent(width), logical_extent(height), backing_scale);
  if (!renderer.ok()) {
    if (error_line) {
      error_line(
          fmt::format("failed to create the orchard renderer: {}", renderer.error().to_string()));
    }
    return nullptr;
  }
  // Plain `new` is used because the constructor is private, which `std::make_unique` cannot reach.
  return std::unique_ptr<HeadlessOrchardRenderer>(
      new HeadlessOrchardRenderer(std::move(context), std::move(target), std::move(*renderer)));
}

HeadlessShellPlatform::HeadlessShellPlatform(HeadlessShellOptions options)
    : options_(std::move(options)),
      window_system_(std::make_shared<windowing::HeadlessWindowSystem>()) {}

void HeadlessShellPlatform::declare_classes() { calls_.emplace_back("declare_classes"); }

std::optional<std::filesystem::path> HeadlessShellPlatform::executable_path() const {
  // The outer optional decides whether the option applies at all. When it is set, its inner value
  // is returned even when empty, so a caller can force "no path". The real path is used only when
  // the outer optional is unset.
  if (options_.executable_path) return *options_.executable_path;
  return ShellPlatform::executable_path();
}

void HeadlessShellPlatform::set_process_name(const std::string& display_name) {
  calls_.push_back("set_process_name " + display_name);
}

render::organism::RenderResult<std::shared_ptr<render::organism::GraphicsContext>>
HeadlessShellPlatform::create_graphics_context() {
  calls_.emplace_back("create_graphics_context");
  // Without a GPU, an empty pointer is returned as a success. `app_hooks` then leaves
  // `create_overlay_renderer` unset, so nothing is drawn.
  if (!options_.use_gpu) {
    return std::shared_ptr<render::organism::GraphicsContext>();
  }
  return ShellPlatform::create_graphics_context();
}

std::shared_ptr<windowing::WindowSystem> HeadlessShellPlatform::window_system() {
  return window_system_;
}

AppHooks HeadlessShellPlatform::app_hooks(
    const std::shared_ptr<render::organism::GraphicsContext>& context) {
  AppHooks hooks;
  hooks.write_error_line = [this](std::string_view line) { write_error_line(line); };
  if (context) {
    hooks.create_overlay_renderer = [this, context](
                                        windowing::OverlayPanel&, double width, double height,
                                        double backing_scale) -> std::unique_ptr<OverlayRenderer> {
      auto target = std::make_shared<CountingPresentTarget>();
      auto renderer = HeadlessOrchardRenderer::create(
          context, target, width, height, backing_scale,
          [this](std::string_view line) { write_error_line(line); });
      // Updated only when the renderer was built, so `overlay_target()` keeps the last overlay
      // that actually renders.
      if (renderer) last_target_ = std::move(target);
      return renderer;
    };
  }
  return hooks;
}

std::optional<std::string> HeadlessShellPlatform::install_delegate(const DelegateSetup& setup) {
  calls_.emplace_back("install_delegate");
  delegate_ = setup;
  return std::nullopt;
}

void HeadlessShellPlatform::start_timers(std::chrono::nanoseconds tick_interval,
                                         std::chrono::nanoseconds particle_interval) {
  calls_.push_back(
      fmt::format("start_timers {} {}", tick_interval.count(), particle_interval.count()));
  // The particle interval is kept only in the recorded call line.
  tick_interval_ = tick_interval;
}

bool HeadlessShellPlatform::create_control_windows(
    const std::string& display_name, const storage::state_store::AppPreferences& preferences) {
  (void)preferences;
  calls_.push_back("create_control_windows " + display_name);
  return false;
}

void HeadlessShellPlatform::order_out_dashboard() { calls_.emplace_back("order_out_dashboard"); }

void HeadlessShellPlatform::activate() { calls_.emplace_back("activate"); }

void HeadlessShellPlatform::run_event_loop() {
  calls_.emplace_back("run_event_loop");
  // A tick counts toward `max_ticks` even when the delegate has no tick or motion set.
  while (!quit_ && ticks_run_ < options_.max_ticks) {
    with_app_state([&](AppState& state) {
      if (delegate_.tick && delegate_.motion) delegate_.tick(state, *delegate_.motion);
    });
    ++ticks_run_;
    // When the tick called `end_process` (or `quit`), the particle redraw and `after_tick` are
    // skipped for that tick.
    if (quit_) break;
    with_app_state_shared([&](const AppState& state) {
      if (delegate_.particle_redraw && delegate_.motion) {
        delegate_.particle_redraw(state, *delegate_.motion);
      }
    });
    if (options_.after_tick) {
      with_app_state([&](AppState& state) {
        if (delegate_.motion) options_.after_tick(state, *delegate_.motion);
      });
    }
  }
}

void HeadlessShellPlatform::shutdown_update_coordinator() {
  calls_.emplace_back("shutdown_update_coordinator");
}

void HeadlessShellPlatform::end_process(int status) {
  calls_.push_back(fmt::format("end_process {}", status));
  // The status is recorded and `quit_` set so that, when the process keeps running, the loop stops
  // after the tick under way.
  if (options_.exit_for_real) ShellPlatform::end_process(status);
  exit_status_ = status;
  quit_ = true;
}

void HeadlessShellPlatform::write_error_line(std::string_view line) {
  // Lines are always kept for inspection; echoing to standard error is optional.
  error_lines_.emplace_back(line);
  if (options_.echo_error_lines) ShellPlatform::write_error_line(line);
}

}  // namespace app
