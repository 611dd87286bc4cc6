#pragma once

// A desktop without a display: the headless window system, the GPU drawing
// into frames that nobody shows, and an event loop that runs the frame tick
// back to back (soak runs are on virtual time, so nothing waits for a
// timer). Tests and the scripted soak binary run the whole start-up
// sequence on it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/startup/organism_scene_renderer.hpp"
#include "app/startup/startup.hpp"
#include "app/tick/render_pass.hpp"
#include "app/windowing/headless_windowing.hpp"
#include "render/composite.hpp"
#include "render/gpu/gpu.hpp"
#include "render/organism.hpp"

namespace app {

// Takes the frames of a surface and keeps only how many came and the last
// frame's size and covered pixels.
class CountingPresentTarget : public render::gpu::PresentTarget {
 public:
  std::vector<render::gpu::TextureFormat> formats() const override;
  std::vector<render::gpu::CompositeAlphaMode> alpha_modes() const override;
  void configure(std::uint32_t width, std::uint32_t height,
                 render::gpu::CompositeAlphaMode alpha_mode) override;
  render::gpu::TargetStatus status() override { return render::gpu::TargetStatus::Ready; }
  render::gpu::PresentedFrame& frame_to_fill() override { return filling_; }
  void present(const render::gpu::PresentedFrame& frame) override;

  std::uint64_t frames_presented() const { return frames_presented_; }
  // Pixels with any alpha in the last frame.
  std::uint64_t last_frame_covered_pixels() const { return last_covered_pixels_; }

 private:
  std::uint64_t frames_presented_ = 0;
  std::uint64_t last_covered_pixels_ = 0;
  render::gpu::PresentedFrame filling_;
};

// The orchard drawn by the GPU renderer into a CountingPresentTarget.
class HeadlessOrchardRenderer : public OrganismSceneRenderer {
 public:
  // None (with a line) when the GPU refuses the surface.
  static std::unique_ptr<HeadlessOrchardRenderer> create(
      std::shared_ptr<render::organism::GraphicsContext> context,
      std::shared_ptr<CountingPresentTarget> target, double width, double height,
      double backing_scale, const std::function<void(std::string_view)>& error_line);

  const CountingPresentTarget& target() const { return *target_; }

 private:
  HeadlessOrchardRenderer(std::shared_ptr<render::organism::GraphicsContext> context,
                          std::shared_ptr<CountingPresentTarget> target,
                          render::organism::OrganismRenderer renderer);

  std::shared_ptr<CountingPresentTarget> target_;
};

struct HeadlessShellOptions {
  // Without a GPU the context is empty and nothing is drawn.
  bool use_gpu = true;
  // The executable path the display name is taken from; the real one when unset.
  std::optional<std::optional<std::filesystem::path>> executable_path;
  // Start-up lines also go to standard error.
  bool echo_error_lines = true;
  // end_process really ends the process (the soak binary); otherwise the
  // loop ends and app::run returns after its tear-down.
  bool exit_for_real = false;
  // The loop ends after this many ticks at the latest.
  std::uint64_t max_ticks = std::numeric_limits<std::uint64_t>::max();
  // Runs after every tick with the state borrowed (tests look and may quit).
  std::function<void(AppState&, OrchardMotion&)> after_tick;
};

class HeadlessShellPlatform : public ShellPlatform {
 public:
  explicit HeadlessShellPlatform(HeadlessShellOptions options = {});

  void declare_classes() override;
  std::optional<std::filesystem::path> executable_path() const override;
  void set_process_name(const std::string& display_name) override;
  render::organism::RenderResult<std::shared_ptr<render::organism::GraphicsContext>>
  create_graphics_context() override;
  std::shared_ptr<windowing::WindowSystem> window_system() override;
  AppHooks app_hooks(const std::shared_ptr<render::organism::GraphicsContext>& context) override;
  std::optional<std::string> install_delegate(const DelegateSetup& setup) override;
  void start_timers(std::chrono::nanoseconds tick_interval,
                    std::chrono::nanoseconds particle_interval) override;
  bool create_control_windows(const std::string& display_name,
                              const storage::state_store::AppPreferences& preferences) override;
  void order_out_dashboard() override;
  void activate() override;
  void run_event_loop() override;
  void shutdown_update_coordinator() override;
  void end_process(int status) override;
  void write_error_line(std::string_view line) override;

  // Ends the loop after the tick under way.
  void quit() { quit_ = true; }

  // What the sequence asked of the desktop, in order ("set_process_name
  // lumivale local", "start_timers 33333333 16666667", ...).
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<std::string>& error_lines() const { return error_lines_; }
  // The status a soak run ended with.
  std::optional<int> exit_status() const { return exit_status_; }
  std::uint64_t ticks_run() const { return ticks_run_; }
  // What start-up handed the delegate.
  const DelegateSetup& delegate_setup() const { return delegate_; }
  std::chrono::nanoseconds tick_interval() const { return tick_interval_; }
  const std::shared_ptr<windowing::HeadlessWindowSystem>& headless_window_system() const {
    return window_system_;
  }
  // Where the overlay made last presents its frames; null before one.
  const CountingPresentTarget* overlay_target() const { return last_target_.get(); }

 private:
  HeadlessShellOptions options_;
  std::shared_ptr<windowing::HeadlessWindowSystem> window_system_;
  std::vector<std::string> calls_;
  std::vector<std::string> error_lines_;
  std::optional<int> exit_status_;
  DelegateSetup delegate_;
  std::chrono::nanoseconds tick_interval_{0};
  std::uint64_t ticks_run_ = 0;
  bool quit_ = false;
  std::shared_ptr<CountingPresentTarget> last_target_;
};

}  // namespace app
