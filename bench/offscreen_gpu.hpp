#pragma once

// The GPU side the drawing benchmarks share: one graphics context for the
// whole run and a present target that drops every frame, so that only the
// drawing itself is timed.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/gpu/gpu.hpp"
#include "render/organism.hpp"

namespace bench_support {

class DroppingTarget : public render::gpu::PresentTarget {
 public:
  std::vector<render::gpu::TextureFormat> formats() const override {
    return {render::gpu::TextureFormat::Bgra8Unorm};
  }
  std::vector<render::gpu::CompositeAlphaMode> alpha_modes() const override {
    return {render::gpu::CompositeAlphaMode::PreMultiplied};
  }
  void configure(std::uint32_t, std::uint32_t, render::gpu::CompositeAlphaMode) override {}
  render::gpu::TargetStatus status() override { return render::gpu::TargetStatus::Ready; }
  render::gpu::PresentedFrame& frame_to_fill() override { return filling_; }
  void present(const render::gpu::PresentedFrame& frame) override {
    benchmark::DoNotOptimize(frame.regions.data());
    regions_ = frame.regions.size();
    bytes_ = 0;
    for (const auto& region : frame.regions) bytes_ += region.rgba.size();
  }

  // What the last frame handed over: its regions and their pixel bytes.
  std::size_t last_regions() const { return regions_; }
  std::size_t last_bytes() const { return bytes_; }

 private:
  render::gpu::PresentedFrame filling_;
  std::size_t regions_ = 0;
  std::size_t bytes_ = 0;
};

// None when no GPU is there; made once, on first use.
inline std::shared_ptr<render::organism::GraphicsContext> shared_graphics_context() {
  static auto created = render::organism::GraphicsContext::create();
  if (!created.ok()) return nullptr;
  return created.value();
}

}  // namespace bench_support
