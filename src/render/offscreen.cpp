/*
 * Renders one tree into an offscreen Rgba8Unorm texture, copies it into a host-readable buffer
 * whose rows are padded to 256 bytes, and returns the unpadded bytes or also writes them as PNG.
 * The file also sums and averages stage-timing profiles. The constructor builds the texture, its
 * view and the readback buffer at the picture size, plus the same pipeline resources and instance
 * buffers the window renderer uses. Each picture records the scene draw and the copy into one
 * encoder, submits them, then blocks in read_rgba_buffer until the mapping completes.
 */
#include "render/offscreen.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "bridge/wind_particles.hpp"
#include "render/png.hpp"

namespace render::offscreen {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

[[noreturn]] void overflow() {
  std::fprintf(stderr, "overflow when adding durations\n");
  std::abort();
}

// Assumes each input keeps nanos below one second, so their sum stays under 2e9 and fits in 32
// bits, and at most one carry is needed; 1 s 700 ms plus 500 ms gives 2 s 200 ms.
StageDuration add(StageDuration a, StageDuration b) {
  std::uint64_t seconds = 0;
  if (__builtin_add_overflow(a.seconds, b.seconds, &seconds)) overflow();
  std::uint32_t nanos = a.nanos + b.nanos;
  if (nanos >= kNanosPerSecond) {
    nanos -= static_cast<std::uint32_t>(kNanosPerSecond);
    if (__builtin_add_overflow(seconds, std::uint64_t{1}, &seconds)) overflow();
  }
  return StageDuration{seconds, nanos};
}

StageDuration divide(StageDuration d, std::uint64_t n) {
  // Works in 128-bit nanoseconds so seconds times 1e9 cannot overflow; 3 s over 2 gives 1 s
  // 500000000 ns, truncated. n must not be zero, which averaged_over ensures.
  unsigned __int128 total = static_cast<unsigned __int128>(d.seconds) * kNanosPerSecond + d.nanos;
  total /= n;
  return StageDuration{static_cast<std::uint64_t>(total / kNanosPerSecond),
                       static_cast<std::uint32_t>(total % kNanosPerSecond)};
}

}  // namespace

std::uint32_t padded_row_length(std::uint32_t width) {
  // Four bytes per pixel, so 64 pixels fill one 256-byte step; widening first keeps width + 63
  // from wrapping. Width 100 gives 163 / 64 = 2 steps, 512 bytes for 400 bytes of pixels.
  return static_cast<std::uint32_t>((std::uint64_t{width} + 63) / 64 * 256);
}

void OffscreenFrameProfile::accumulate(OffscreenFrameProfile& total,
                                       const OffscreenFrameProfile& frame) {
  for (std::size_t i = 0; i < total.stages.size(); ++i) {
    total.stages[i] = add(total.stages[i], frame.stages[i]);
  }
  // Counters add with unsigned wraparound, unlike the durations.
  for (std::size_t i = 0; i < total.counters.size(); ++i) total.counters[i] += frame.counters[i];
}

OffscreenFrameProfile OffscreenFrameProfile::averaged_over(const OffscreenFrameProfile& total,
                                                           std::uint64_t count) {
  // A count of zero divides by one, returning the total unchanged.
  std::uint64_t n = std::max<std::uint64_t>(count, 1);
  OffscreenFrameProfile average;
  for (std::size_t i = 0; i < total.stages.size(); ++i) {
    average.stages[i] = divide(total.stages[i], n);
  }
  for (std::size_t i = 0; i < total.counters.size(); ++i)
    average.counters[i] = total.counters[i] / n;
  return average;
}

OffscreenOrganismRenderer::OffscreenOrganismRenderer(
    std::shared_ptr<organism::GraphicsContext> context, std::uint32_t width, std::uint32_t height)
    : context_(std::move(context)),
      width_(std::max(width, 1u)),
      height_(std::max(height, 1u)),
      padded_row_(padded_row_length(std::max(width, 1u))) {
  const gpu::Device& device = context_->device();
  texture_ = device.create_texture(gpu::TextureDescriptor{
      "organism-offscreen-texture",
      gpu::Extent3d{width_, height_, 1},
      1,
      1,
      gpu::TextureFormat::Rgba8Unorm,
      gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc,
  });
  view_ = texture_.create_view();
  // One padded row per picture row, matching the bytes-per-row of the copy below and the row
  // length handed to read_rgba_buffer.
  readback_ = device.create_buffer(
      gpu::BufferDescriptor{"organism-offscreen-readback", std::uint64_t{padded_row_} * height_,
                            gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  // Pipelines target the texture's Rgba8Unorm format; width and height size resources such as the
  // depth target.
  resources_ =
      resources::create_pipeline_resources(device, gpu::TextureFormat::Rgba8Unorm, width_, height_);
  buffers_ = resources::create_instance_buffers(
      device, resources_.uniform_buffer, resources_.common_layout, resources_.leaf_render_layout,
      resources_.leaf_compute_layout);
}

organism::RenderResult<RenderedImage> OffscreenOrganismRenderer::render_image_with_scene_scale(
    const domain::visual::VisualOrganismState& visual, bool selected, bool debug_mode,
    const tuning::RenderTuning& tuning, float time, float hour, float scale) {
  const organism::GraphicsContext& context = *context_;
  gpu::CommandEncoder encoder =
      context.device().create_command_encoder("organism-offscreen-encoder");
  // Resolver and frame are created on the first picture and reused after; the resolve call's
  // result is discarded, only what it writes into *frame_ feeds the scene.
  if (!resolver_) resolver_.emplace();
  if (!frame_) frame_.emplace();
  (void)domain::plant::resolve_cached_frame_core_profiled(
      visual, tuning, *resolver_, domain::plant::PlantResolveFlags{}, *frame_, std::nullopt, time);
  std::vector<bridge::wind_particles::WindInstance> wind =
      bridge::wind_particles::simulate_wind_particle_instances(visual, tuning, time);

  composite::OrganismScene scene;
  scene.visual = &visual;
  scene.frame = &*frame_;
  scene.wind_instances = wind;
  scene.identity = 0;
  // The canvas rectangle is the whole picture and the viewport below uses the same size, so points
  // and pixels coincide.
  scene.canvas_rect = {0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_)};
  scene.scale = scale;
  scene.opacity = 1.0f;
  scene.selected = selected;
  composite::render_composite_scene(context, encoder, view_, resources_, buffers_, scratch_,
                                    std::span<const composite::OrganismScene>(&scene, 1), time,
                                    hour, static_cast<float>(width_), static_cast<float>(height_),
                                    debug_mode, tuning, true);
  // Recorded after the draw in the same encoder, so the copy reads the finished picture; rows land
  // padded_row_ bytes apart.
  encoder.copy_texture_to_buffer(
      gpu::ImageCopyTexture{texture_, 0, gpu::Origin3d{}},
      gpu::ImageCopyBuffer{readback_, gpu::ImageDataLayout{0, padded_row_, height_}},
      gpu::Extent3d{width_, height_, 1});
  std::vector<gpu::CommandBuffer> commands;
  commands.push_back(encoder.finish());
  // No wait here: read_rgba_buffer's blocking poll lets this submission finish before the bytes
  // are read.
  context.queue().submit(std::move(commands));

  auto bytes = organism::read_rgba_buffer(context, readback_, width_, height_, padded_row_);
  if (!bytes.ok()) return bytes.error();
  return RenderedImage{std::move(bytes).value(), width_, height_};
}

base::Result<RenderedImage> OffscreenOrganismRenderer::render_png(
    const domain::visual::VisualOrganismState& visual, bool debug_mode,
    const tuning::RenderTuning& tuning, const std::filesystem::path& path, float time, float hour) {
  auto image = render_image_with_scene_scale(visual, false, debug_mode, tuning, time, hour, 1.0f);
  if (!image.ok()) return image.error().to_error();
  // Width times four times height can exceed 64 bits at the largest sizes; dividing back detects
  // that wrap, and the other tests keep the span within the returned bytes and size_t.
  std::uint64_t needed = std::uint64_t{image->width} * 4 * image->height;
  if (needed / 4 / std::max<std::uint64_t>(image->height, 1) != image->width ||
      needed > image->rgba.size() || needed > std::numeric_limits<std::size_t>::max()) {
    return base::Error("snapshot buffer size did not match image dimensions");
  }
  TRY_STATUS(png::write_rgba_png(path, image->width, image->height,
                                 std::span<const std::uint8_t>(image->rgba.data(), needed))
                 .context(fmt::format("saving {}", path.string())));
  return std::move(image).value();
}

}  // namespace render::offscreen
