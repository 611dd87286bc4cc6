/*
 * Turns the app's orchard scenes into the composite renderer's scene list and draws them in one
 * call. The drops of all scenes are copied into one member buffer, and each output scene gets a
 * span over its own stretch of it. The member vectors are cleared and reused on each call, so
 * those spans stay valid only until the next `render_scenes`.
 */
#include "app/startup/organism_scene_renderer.hpp"

#include <utility>

namespace app {

OrganismSceneRenderer::OrganismSceneRenderer(
    std::shared_ptr<const render::organism::GraphicsContext> context,
    render::organism::OrganismRenderer renderer)
    : context_(std::move(context)), renderer_(std::move(renderer)) {}

void OrganismSceneRenderer::set_backing_scale(double scale) {
  renderer_.set_backing_scale(*context_, scale);
}

void OrganismSceneRenderer::render_scenes(std::span<const OrchardScene> scenes, bool debug_mode,
                                          const tuning::RenderTuning& tuning, float time,
                                          float hour) {
  // The drops of all trees in one list, each scene seeing its own stretch.
  std::size_t drops = 0;
  // Counting first lets the buffer be sized once before copying.
  for (const OrchardScene& scene : scenes) drops += scene.water_particles.size();
  water_.clear();
  water_.reserve(drops);
  for (const OrchardScene& scene : scenes) {
    for (const WaterInfluenceParticle& p : scene.water_particles) {
      render::composite::WaterInfluenceParticle out;
      // Each drop is eight floats: four for position and radius, then four for velocity.
      out.position_radius = {p[0], p[1], p[2], p[3]};
      out.velocity = {p[4], p[5], p[6], p[7]};
      water_.push_back(out);
    }
  }
  scenes_.clear();
  std::size_t offset = 0;
  for (const OrchardScene& scene : scenes) {
    render::composite::OrganismScene out;
    out.visual = scene.visual;
    out.frame = scene.frame;
    out.wind_instances = scene.wind_instances;
    // The offsets follow the copy order. With scenes holding 3 and 2 drops, they get [0,3) and
    // [3,5).
    out.water_particles =
        std::span<const render::composite::WaterInfluenceParticle>(water_).subspan(
            offset, scene.water_particles.size());
    offset += scene.water_particles.size();
    out.identity = scene.identity;
    out.canvas_rect = scene.canvas_rect;
    out.scale = scene.scale;
    out.opacity = scene.opacity;
    out.selected = scene.selected;
    scenes_.push_back(out);
  }
  renderer_.render_many_with_scenes_and_wind_particles(*context_, scenes_, debug_mode, tuning, time,
                                                       hour);
}

void OrganismSceneRenderer::clear_surface() { renderer_.clear_surface(*context_); }

void OrganismSceneRenderer::set_time_step_limit(std::optional<float> seconds) {
  // When no limit is given, the renderer's default maximum leaf-spring time step is used.
  renderer_.set_max_time_step(seconds.value_or(render::composite::kMaxLeafSpringTimeStep));
}

}  // namespace app
