#pragma once

// The orchard's scene renderer drawn by the GPU organism renderer: every
// surface (the Qt overlay, the headless desktop, the benchmarks) hands its
// scenes over the same way.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/tick/render_pass.hpp"
#include "render/composite.hpp"
#include "render/organism.hpp"

namespace app {

class OrganismSceneRenderer : public OrchardSceneRenderer {
 public:
  OrganismSceneRenderer(std::shared_ptr<const render::organism::GraphicsContext> context,
                        render::organism::OrganismRenderer renderer);

  void set_backing_scale(double scale) override;
  void render_scenes(std::span<const OrchardScene> scenes, bool debug_mode,
                     const tuning::RenderTuning& tuning, float time, float hour) override;
  void clear_surface() override;
  void set_time_step_limit(std::optional<float> seconds) override;

  render::organism::OrganismRenderer& renderer() { return renderer_; }
  const render::organism::GraphicsContext& context() const { return *context_; }

 private:
  std::shared_ptr<const render::organism::GraphicsContext> context_;
  render::organism::OrganismRenderer renderer_;
  // Kept from frame to frame so that drawing allocates nothing once grown.
  std::vector<render::composite::OrganismScene> scenes_;
  std::vector<render::composite::WaterInfluenceParticle> water_;
};

}  // namespace app
