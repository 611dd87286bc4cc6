#pragma once

// What the GPU tests share: one graphics context per process with the
// validation layer on, a fixture that fails a test on any validation message,
// a present target that keeps the frames it receives, fixed trees, and
// picture comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/plant/frame.hpp"
#include "domain/plant/structure.hpp"
#include "domain/visual/visual_state.hpp"
#include "render/composite.hpp"
#include "render/gpu/gpu.hpp"
#include "render/organism.hpp"
#include "tuning/tuning.hpp"

namespace render_test {

// The process's context, created on first use with validation on.
std::shared_ptr<render::organism::GraphicsContext> shared_context();
// Validation and driver messages seen so far (and GPU layer errors).
std::vector<std::string> gpu_messages();

// Fails the test when a validation message or GPU error arrives during it.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const render::organism::GraphicsContext& context() const { return *context_; }
  std::shared_ptr<render::organism::GraphicsContext> context_;

 private:
  std::size_t messages_at_start_ = 0;
};

// A window stand-in: keeps every frame and composes them like a view would.
class TestTarget : public render::gpu::PresentTarget {
 public:
  std::vector<render::gpu::TextureFormat> offered_formats{
      render::gpu::TextureFormat::Bgra8UnormSrgb, render::gpu::TextureFormat::Bgra8Unorm};
  std::vector<render::gpu::CompositeAlphaMode> offered_alpha{
      render::gpu::CompositeAlphaMode::Opaque, render::gpu::CompositeAlphaMode::PreMultiplied};
  render::gpu::TargetStatus next_status = render::gpu::TargetStatus::Ready;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  render::gpu::CompositeAlphaMode alpha_mode = render::gpu::CompositeAlphaMode::Auto;
  int configure_count = 0;
  std::vector<render::gpu::PresentedFrame> frames;
  render::gpu::PresentedFrame filling;

  std::vector<render::gpu::TextureFormat> formats() const override { return offered_formats; }
  std::vector<render::gpu::CompositeAlphaMode> alpha_modes() const override {
    return offered_alpha;
  }
  void configure(std::uint32_t w, std::uint32_t h, render::gpu::CompositeAlphaMode alpha) override;
  render::gpu::TargetStatus status() override;
  render::gpu::PresentedFrame& frame_to_fill() override { return filling; }
  void present(const render::gpu::PresentedFrame& frame) override;

  // The last frame as full RGBA pixels (transparent outside its regions).
  std::vector<std::uint8_t> last_picture() const;
};

// Fixed trees. Each has its own seed, hence its own shape.
domain::visual::VisualOrganismState seedling_tree();
domain::visual::VisualOrganismState grown_tree(float seed = 0.0013f);
domain::visual::VisualOrganismState blocked_wilted_tree();
domain::visual::VisualOrganismState working_tree();

// A resolved plant frame for the visual state at `time`.
domain::plant::CachedPlantFrame resolve_frame(const domain::visual::VisualOrganismState& visual,
                                              const tuning::RenderTuning& tuning, float time);

// Copies a buffer (with the copy-source usage) to the CPU.
std::vector<std::byte> read_buffer(const render::organism::GraphicsContext& context,
                                   const render::gpu::Buffer& buffer, std::uint64_t size);

// Counts channel values differing by more than `tolerance`.
std::size_t differing_channels(const std::vector<std::uint8_t>& a,
                               const std::vector<std::uint8_t>& b, int tolerance);

// Writes the picture to the build folder's test output for people to look at.
std::filesystem::path keep_picture(const std::string& name, std::uint32_t width,
                                   std::uint32_t height, const std::vector<std::uint8_t>& rgba);

bool any_pixel_drawn(const std::vector<std::uint8_t>& rgba);

}  // namespace render_test
