/*
 * Records every call of the OrchardSceneRenderer interface in public vectors and a counter, so a
 * test can drive the app and then read back what it was asked to draw. render_scenes copies each
 * scene's plain fields and the sizes of its lists into a RecordedScene, so nothing refers to the
 * caller's span after the call.
 */
#pragma once

// An overlay renderer that records what it was asked to draw.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/tick/render_pass.hpp"

namespace app::test {

// Only the counts of wind instances and water particles are kept, not their contents.
struct RecordedScene {
  std::uint64_t identity = 0;
  std::array<float, 4> canvas_rect{};
  float scale = 0.0f;
  float opacity = 0.0f;
  bool selected = false;
  std::size_t wind_instances = 0;
  std::size_t water_particles = 0;
  float sway = 0.0f;
};

struct RecordedFrame {
  std::vector<RecordedScene> scenes;
  bool debug_mode = false;
  float time = 0.0f;
  float hour = 0.0f;
};

class RecordingRenderer : public OrchardSceneRenderer {
 public:
  void set_backing_scale(double scale) override { backing_scales.push_back(scale); }
  void render_scenes(std::span<const OrchardScene> scenes, bool debug_mode,
                     const tuning::RenderTuning&, float time, float hour) override {
    RecordedFrame frame{{}, debug_mode, time, hour};
    for (const OrchardScene& scene : scenes) {
      frame.scenes.push_back({scene.identity, scene.canvas_rect, scene.scale, scene.opacity,
                              scene.selected, scene.wind_instances.size(),
                              scene.water_particles.size(), scene.visual->sway});
    }
    frames.push_back(std::move(frame));
  }
  void clear_surface() override { ++clears; }
  void set_time_step_limit(std::optional<float> seconds) override {
    // A nullopt is recorded too, so a frame drawn without a limit still has its entry.
    time_step_limits.push_back(seconds);
  }

  // One entry per render_scenes call, in call order.
  std::vector<RecordedFrame> frames;
  // One per drawn frame, set just before it.
  std::vector<std::optional<float>> time_step_limits;
  // Every set_backing_scale call is appended, repeats included.
  std::vector<double> backing_scales;
  int clears = 0;
};

}  // namespace app::test
