// Surfaces: offscreen frames handed to a present target.

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/gpu/vk_internal.hpp"

namespace render::gpu {

namespace {

// Each region's row pitch and each region's start in the read-back buffer are rounded up to this
// many bytes.
constexpr std::uint64_t kRowAlignment = 256;

// Rounds up to the next multiple: 700 with alignment 256 gives 955 / 256 = 3, times 256 = 768. The
// alignment must be nonzero.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Sums are taken in 64 bits, so x + width cannot wrap. Rectangles that only share an edge, such as
// x 0 width 10 and x 10, do not overlap.
bool overlaps(const PixelRect& a, const PixelRect& b) {
  return std::uint64_t{a.x} < std::uint64_t{b.x} + b.width &&
         std::uint64_t{b.x} < std::uint64_t{a.x} + a.width &&
         std::uint64_t{a.y} < std::uint64_t{b.y} + b.height &&
         std::uint64_t{b.y} < std::uint64_t{a.y} + a.height;
}

PixelRect bounding_box(const PixelRect& a, const PixelRect& b) {
  std::uint32_t x0 = std::min(a.x, b.x);
  std::uint32_t y0 = std::min(a.y, b.y);
  std::uint32_t x1 = std::max(a.x + a.width, b.x + b.width);
  std::uint32_t y1 = std::max(a.y + a.height, b.y + b.height);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// Example: {0,0,10,10} and {5,5,10,10} give {5,5,5,5}. Rectangles that do not overlap, including
// ones that only touch, give no result.
std::optional<PixelRect> intersection(const PixelRect& a, const PixelRect& b) {
  if (!overlaps(a, b)) return std::nullopt;
  const std::uint32_t x0 = std::max(a.x, b.x);
  const std::uint32_t y0 = std::max(a.y, b.y);
  const std::uint64_t x1 = std::min(std::uint64_t{a.x} + a.width, std::uint64_t{b.x} + b.width);
  const std::uint64_t y1 = std::min(std::uint64_t{a.y} + a.height, std::uint64_t{b.y} + b.height);
  return PixelRect{x0, y0, static_cast<std::uint32_t>(x1 - x0),
                   static_cast<std::uint32_t>(y1 - y0)};
}

// Opaque is preferred, then Inherit, then the first mode offered. An empty list falls back to
// Opaque.
CompositeAlphaMode resolve_auto(const std::vector<CompositeAlphaMode>& offered) {
  for (CompositeAlphaMode mode : {CompositeAlphaMode::Opaque, CompositeAlphaMode::Inherit}) {
    if (std::find(offered.begin(), offered.end(), mode) != offered.end()) return mode;
  }
  return offered.empty() ? CompositeAlphaMode::Opaque : offered.front();
}

// The target's frame to fill, with the surface's size and alpha mode.
PresentedFrame& frame_to_fill(detail::SurfaceState& surface) {
  PresentedFrame& frame = surface.target->frame_to_fill();
  frame.width = surface.configuration->width;
  frame.height = surface.configuration->height;
  frame.alpha_mode = surface.effective_alpha;
  return frame;
}

}  // namespace

// Clips each rectangle to width × height and drops those that end up empty. It then replaces
// overlapping pairs with their bounding box until none overlap, so the result may cover pixels
// that no input covered. Example: {0,0,10,10}, {5,5,10,10} and {20,0,5,5} give {0,0,15,15} and
// {20,0,5,5}.
std::vector<PixelRect> merge_pixel_rects(std::span<const PixelRect> rects, std::uint32_t width,
                                         std::uint32_t height) {
  std::vector<PixelRect> merged;
  for (const PixelRect& rect : rects) {
    if (rect.x >= width || rect.y >= height) continue;
    std::uint32_t right = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{rect.x} + rect.width, width));
    std::uint32_t bottom = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{rect.y} + rect.height, height));
    if (right <= rect.x || bottom <= rect.y) continue;
    merged.push_back(PixelRect{rect.x, rect.y, right - rect.x, bottom - rect.y});
  }
  bool changed = true;
  while (changed) {
    changed = false;
    // After each merge the scan starts again from the front, because the grown box may now overlap
    // a rectangle that was checked earlier.
    for (std::size_t i = 0; i < merged.size() && !changed; ++i) {
      for (std::size_t j = i + 1; j < merged.size(); ++j) {
        if (overlaps(merged[i], merged[j])) {
          merged[i] = bounding_box(merged[i], merged[j]);
          merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(j));
          changed = true;
          break;
        }
      }
    }
  }
  return merged;
}

base::Result<Surface> Instance::create_surface(std::shared_ptr<PresentTarget> target,
                                               std::string label) const {
  // A null target is refused here, so every Surface state holds a target that later calls
  // dereference without checking.
  if (!target) return base::Error("the present target is null");
  auto state = std::make_shared<detail::SurfaceState>();
  state->instance = state_;
  state->label = std::move(label);
  state->target = std::move(target);
  Surface surface;
  surface.state_ = std::move(state);
  return surface;
}

SurfaceCapabilities Surface::get_capabilities(const Adapter&) const {
  SurfaceCapabilities capabilities;
  for (TextureFormat format : state_->target->formats()) {
    // Depth formats cannot be presented, so they are removed from what the target offers.
    if (format != TextureFormat::Depth32Float) capabilities.formats.push_back(format);
  }
  capabilities.present_modes = {PresentMode::Fifo, PresentMode::AutoVsync};
  capabilities.alpha_modes = state_->target->alpha_modes();
  return capabilities;
}

void Surface::configure(const Device& device, const SurfaceConfiguration& configuration) const {
  auto& state = *state_;
  SurfaceConfiguration stored = configuration;
  // Zero sizes are raised to 1, so the target and the frames never see a zero dimension.
  stored.width = std::max(stored.width, 1u);
  stored.height = std::max(stored.height, 1u);
  state.device = device;
  CompositeAlphaMode alpha = stored.alpha_mode;
  if (alpha == CompositeAlphaMode::Auto) alpha = resolve_auto(state.target->alpha_modes());
  state.effective_alpha = alpha;

  // The texture follows at the next frame, at the size that frame asks for.
  bool same_texture = state.texture && state.configuration &&
                      state.configuration->format == stored.format &&
                      state.configuration->usage == stored.usage;
  // A texture whose format or usage no longer match is dropped now; a size change alone is handled
  // by get_current_texture.
  if (!same_texture) state.texture = Texture();
  state.configuration = stored;
  state.target->configure(stored.width, stored.height, alpha);
}

// An unconfigured surface reports Validation. A Ready target yields the surface texture sized to
// the part, while any other target status comes back without a texture, so present on such a frame
// does nothing.
SurfaceTexture Surface::get_current_texture(PixelRect part) const {
  SurfaceTexture frame;
  frame.surface_ = state_;
  if (!state_->configuration) {
    frame.status = SurfaceStatus::Validation;
    return frame;
  }
  auto& state = *state_;
  switch (state.target->status()) {
    case TargetStatus::Ready: {
      part.width = std::max(part.width, 1u);
      part.height = std::max(part.height, 1u);
      // Without a texture the size reads as zero, which never equals the part, whose sides were
      // clamped to at least 1, so a texture is always created.
      const Extent3d size = state.texture ? state.texture.size() : Extent3d{0, 0, 0};
      if (size.width != part.width || size.height != part.height) {
        state.texture = Texture();  // its memory goes before the new one comes
        state.texture = state.device.create_texture(TextureDescriptor{
            state.label + "-texture",
            Extent3d{part.width, part.height, 1},
            1,
            1,
            state.configuration->format,
            state.configuration->usage | TextureUsage::CopySrc,
        });
      }
      frame.status = SurfaceStatus::Optimal;
      frame.texture = state.texture;
      frame.part = part;
      break;
    }
    case TargetStatus::Outdated:
      frame.status = SurfaceStatus::Outdated;
      break;
    case TargetStatus::Occluded:
      frame.status = SurfaceStatus::Occluded;
      break;
    case TargetStatus::Lost:
      frame.status = SurfaceStatus::Lost;
      break;
    case TargetStatus::Timeout:
      frame.status = SurfaceStatus::Timeout;
      break;
  }
  return frame;
}

const std::shared_ptr<PresentTarget>& Surface::target() const { return state_->target; }

// Pixels reach the target only through a GPU copy into a mappable buffer, a blocking wait, and a
// CPU copy into the target's frame, with BGRA converted to RGBA on the way.
void SurfaceTexture::present(std::span<const PixelRect> regions) const {
  // Frames from non-Ready statuses carry no texture, so presenting them leaves the target
  // untouched.
  if (!surface_ || !texture) return;
  auto& surface = *surface_;
  const SurfaceConfiguration& configuration = *surface.configuration;
  // Frame pixels outside the part were never drawn.
  std::vector<PixelRect> merged;
  for (const PixelRect& rect :
       merge_pixel_rects(regions, configuration.width, configuration.height)) {
    if (auto inside = intersection(rect, part)) merged.push_back(*inside);
  }
  // With nothing inside the part, the target still receives a frame, with no regions.
  if (merged.empty()) {
    PresentedFrame& frame = frame_to_fill(surface);
    frame.regions.clear();
    surface.target->present(frame);
    return;
  }

  // Each region goes to its own stretch of the read-back buffer.
  std::vector<std::uint64_t> offsets;
  std::uint64_t total = 0;
  // Example: a 100 × 3 region has 400-byte rows padded to 512, so it takes 1536 bytes, and the
  // next region starts at offset 1536.
  for (const PixelRect& rect : merged) {
    offsets.push_back(total);
    total += align_up(std::uint64_t{rect.width} * 4, kRowAlignment) * rect.height;
    total = align_up(total, kRowAlignment);
  }
  const Device& device = surface.device;
  // Regions shrink back after a large one (a tree dragged across the
  // screen): so does the buffer, once it is four times what they need.
  if (!surface.readback || surface.readback.size() < total || surface.readback.size() / 4 > total) {
    std::uint64_t capacity = kRowAlignment;
    while (capacity < total) capacity *= 2;
    surface.readback = device.create_buffer(BufferDescriptor{
        surface.label + "-readback", capacity, BufferUsage::MapRead | BufferUsage::CopyDst});
  }

  CommandEncoder encoder = device.create_command_encoder(surface.label + "-present-encoder");
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const PixelRect& rect = merged[i];
    auto bytes_per_row =
        static_cast<std::uint32_t>(align_up(std::uint64_t{rect.width} * 4, kRowAlignment));
    // The texture covers only the part, so frame coordinates are shifted by the part's origin.
    encoder.copy_texture_to_buffer(
        ImageCopyTexture{texture, 0, Origin3d{rect.x - part.x, rect.y - part.y, 0}},
        ImageCopyBuffer{surface.readback, ImageDataLayout{offsets[i], bytes_per_row, rect.height}},
        Extent3d{rect.width, rect.height, 1});
  }
  CommandBuffer commands = encoder.finish();
  device.state_->submit({commands.state_});

  // The status starts as an error, so a callback that has not run by the check still counts as a
  // failure.
  base::Status mapped = base::Error("the read-back never completed");
  surface.readback.map_async(MapMode::Read, 0, total,
                             [&mapped](base::Status status) { mapped = std::move(status); });
  auto polled = device.poll(Maintain::Wait);
  if (!polled.ok() || !mapped.ok()) {
    device.state_->report_error(
        fmt::format("presenting a frame failed: {}",
                    !polled.ok() ? polled.error().chain() : mapped.error().chain()));
    // The buffer is unmapped on this path as well, so the next present can map it again.
    surface.readback.unmap();
    return;
  }
  auto bytes = surface.readback.get_mapped_range(0, total);
  // The frame is touched only now that its pixels are here: it may be the
  // one the target paints until then.
  PresentedFrame& frame = frame_to_fill(surface);
  bool bgra = configuration.format == TextureFormat::Bgra8Unorm ||
              configuration.format == TextureFormat::Bgra8UnormSrgb;
  // Regions beyond the count are dropped; the others keep their buffers.
  frame.regions.resize(merged.size());
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const PixelRect& rect = merged[i];
    std::uint64_t bytes_per_row = align_up(std::uint64_t{rect.width} * 4, kRowAlignment);
    PresentedRegion& region = frame.regions[i];
    region.rect = rect;
    // Filled row by row, never zero-filled first: regions are megabytes.
    const std::size_t row_bytes = std::size_t{rect.width} * 4;
    const std::size_t needed = row_bytes * rect.height;
    // A buffer that once held a far larger region is let go.
    if (region.rgba.capacity() / 2 > needed) std::vector<std::uint8_t>().swap(region.rgba);
    region.rgba.clear();
    region.rgba.reserve(needed);
    for (std::uint32_t row = 0; row < rect.height; ++row) {
      // The source rows are padded to bytes_per_row, while the copy takes only row_bytes, so the
      // padding is left behind.
      const auto* from =
          reinterpret_cast<const std::uint8_t*>(bytes.data() + offsets[i] + row * bytes_per_row);
      region.rgba.insert(region.rgba.end(), from, from + row_bytes);
      if (bgra) {
        std::uint8_t* to = region.rgba.data() + std::size_t{row} * row_bytes;
        // Swapping bytes 0 and 2 of each texel turns BGRA into the RGBA order the target's regions
        // hold.
        for (std::uint32_t x = 0; x < rect.width; ++x) std::swap(to[x * 4], to[x * 4 + 2]);
      }
    }
  }
  // The frame is handed to the target only after the mapped bytes are released.
  surface.readback.unmap();
  surface.target->present(frame);
}

}  // namespace render::gpu
