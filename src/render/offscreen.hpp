#pragma once

// One tree, alone, rendered into an RGBA picture of a fixed size and saved as
// a PNG file: the same pipelines and buffers as the window renderer around a
// texture, with the tree's plant frame and wind streaks resolved here. Also
// the stage-timing record that the soak mode's profiler sums and averages.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "domain/plant/frame.hpp"
#include "domain/plant/structure.hpp"
#include "domain/visual/visual_state.hpp"
#include "render/composite.hpp"
#include "render/organism.hpp"
#include "render/resources.hpp"
#include "tuning/tuning.hpp"

namespace render::offscreen {

// RGBA bytes, rows top to bottom without gaps, colour premultiplied by alpha;
// transparent where no tree is drawn.
struct RenderedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// width * 4 rounded up to a multiple of 256 bytes.
std::uint32_t padded_row_length(std::uint32_t width);

// A duration as whole seconds and nanoseconds.
struct StageDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const StageDuration&, const StageDuration&) = default;
};

// Four counters and 27 stage durations; what each holds is the profiler's
// business.
struct OffscreenFrameProfile {
  std::array<std::uint64_t, 4> counters{};
  std::array<StageDuration, 27> stages{};

  // Adds a frame into the total: durations exactly (a sum that overflows
  // ends the process), counters wrapping.
  static void accumulate(OffscreenFrameProfile& total, const OffscreenFrameProfile& frame);
  // Each value divided by max(count, 1).
  static OffscreenFrameProfile averaged_over(const OffscreenFrameProfile& total,
                                             std::uint64_t count);

  friend bool operator==(const OffscreenFrameProfile&, const OffscreenFrameProfile&) = default;
};

class OffscreenOrganismRenderer {
 public:
  // A picture of max(width, 1) x max(height, 1) pixels.
  OffscreenOrganismRenderer(std::shared_ptr<organism::GraphicsContext> context, std::uint32_t width,
                            std::uint32_t height);

  // Renders the tree (not selected, scale 1) and writes it to `path` as PNG.
  base::Result<RenderedImage> render_png(const domain::visual::VisualOrganismState& visual,
                                         bool debug_mode, const tuning::RenderTuning& tuning,
                                         const std::filesystem::path& path, float time, float hour);

  organism::RenderResult<RenderedImage> render_image_with_scene_scale(
      const domain::visual::VisualOrganismState& visual, bool selected, bool debug_mode,
      const tuning::RenderTuning& tuning, float time, float hour, float scale);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t padded_row() const { return padded_row_; }
  const resources::InstanceBuffers& instance_buffers() const { return buffers_; }

 private:
  std::shared_ptr<organism::GraphicsContext> context_;
  gpu::Texture texture_;
  gpu::TextureView view_;
  gpu::Buffer readback_;
  resources::OrganismPipelineResources resources_;
  resources::InstanceBuffers buffers_;
  composite::InstanceScratch scratch_;
  // Empty until the first picture, then one entry reused for every picture.
  std::optional<domain::plant::PlantStructureResolver> resolver_;
  std::optional<domain::plant::CachedPlantFrame> frame_;
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  std::uint32_t padded_row_ = 256;
};

}  // namespace render::offscreen
