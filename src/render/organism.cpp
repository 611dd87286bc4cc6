/*
 * Creates the shared GPU context and a window renderer that draws tree scenes into a transparent
 * surface, plus helpers that read a GPU buffer back as packed RGBA bytes. GraphicsContext bundles
 * instance, adapter, device and queue and drains the device when destroyed. OrganismRenderer
 * configures a surface at logical size times backing scale; each frame it maps the scenes' canvas
 * rectangles to pixel rectangles, bounds them, picks a part of the picture to acquire, sizes the
 * depth target to that part, records the composite scene into it and presents only the covered
 * rectangles. Readback maps a buffer, waits on the device, and strips row padding.
 */
#include "render/organism.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/channel.hpp"

namespace render::organism {

namespace {

// Names for debug_string; the fallback after the switch covers values outside the enum.
const char* kind_name(RenderError::Kind kind) {
  switch (kind) {
    case RenderError::Kind::Surface:
      return "Surface";
    case RenderError::Kind::MissingAdapter:
      return "MissingAdapter";
    case RenderError::Kind::Device:
      return "Device";
    case RenderError::Kind::MissingSurfaceFormat:
      return "MissingSurfaceFormat";
    case RenderError::Kind::Poll:
      return "Poll";
    case RenderError::Kind::BufferMap:
      return "BufferMap";
  }
  return "?";
}

// Said once per process: a window that cannot be transparent covers the
// desktop behind the trees.
void warn_opaque_surface() {
  // exchange returns the previous value, so only the first caller, even among racing threads, sees
  // false and prints.
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr,
               "lumivale: the window surface cannot be transparent: it offers neither "
               "premultiplied nor post-multiplied alpha\n");
}

}  // namespace

std::string RenderError::to_string() const {
  // Kinds without an inner error never use it; for the others an absent inner error formats as an
  // empty string.
  std::string inner = inner_ ? inner_->chain() : std::string();
  switch (kind_) {
    case Kind::Surface:
      return fmt::format("failed to create the GPU surface: {}", inner);
    case Kind::MissingAdapter:
      return "no suitable GPU adapter was found";
    case Kind::Device:
      return fmt::format("failed to request the GPU device: {}", inner);
    case Kind::MissingSurfaceFormat:
      return "surface did not expose a renderable format";
    case Kind::Poll:
      return fmt::format("failed while polling the GPU device: {}", inner);
    case Kind::BufferMap:
      return fmt::format("failed to map render buffer: {}", inner);
  }
  return "?";
}

std::string RenderError::debug_string() const {
  if (!inner_) return kind_name(kind_);
  return fmt::format("{}({:?})", kind_name(kind_), inner_->chain());
}

// ---------------------------------------------------------------------------

RenderResult<std::shared_ptr<GraphicsContext>> GraphicsContext::create() {
  return create(gpu::InstanceDescriptor{});
}

RenderResult<std::shared_ptr<GraphicsContext>> GraphicsContext::create(
    const gpu::InstanceDescriptor& descriptor) {
  auto instance = gpu::Instance::create(descriptor);
  // Without a Vulkan instance there is no adapter to be had.
  if (!instance.ok()) return RenderError::missing_adapter();
  // No instance and no adapter both become MissingAdapter, while a device failure keeps its cause.
  auto adapter = instance->request_adapter(
      gpu::RequestAdapterOptions{gpu::PowerPreference::HighPerformance, false});
  if (!adapter) return RenderError::missing_adapter();
  auto device = adapter->request_device(gpu::DeviceDescriptor{"pelorin-raduvuror-device"});
  if (!device.ok()) return RenderError::device(std::move(device).error());

  // Members are filled only after every step has succeeded, so a returned context always holds a
  // device.
  std::shared_ptr<GraphicsContext> context(new GraphicsContext());
  context->instance_ = std::move(*instance);
  context->adapter_ = std::move(*adapter);
  context->device_ = std::move(device->first);
  context->queue_ = std::move(device->second);
  return context;
}

GraphicsContext::~GraphicsContext() {
  // A context without a device has nothing to drain.
  if (!device_) return;
  // The empty submission sends out any queue writes waiting for the next submission, and the
  // blocking poll lets every submission finish before the members holding the device go; the
  // poll's result is ignored.
  queue_.submit({});
  (void)device_.poll(gpu::Maintain::Wait);
}

// ---------------------------------------------------------------------------

std::uint32_t pixel_extent(std::uint32_t logical, double scale) {
  // Non-positive, NaN or infinite scales fall back to 1. Logical 800 at scale 1.5 gives 1200;
  // results are kept in [1, 4294967295], and a NaN product fails the >= 1 test and gives 1.
  double factor = (scale > 0.0 && std::isfinite(scale)) ? scale : 1.0;
  double pixels = std::round(static_cast<double>(logical) * factor);
  if (!(pixels >= 1.0)) return 1;
  if (pixels >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(pixels);
}

std::optional<gpu::TextureFormat> choose_surface_format(
    std::span<const gpu::TextureFormat> formats) {
  // Takes the first format that is not sRGB, else the first listed; an empty list yields no
  // format.
  if (formats.empty()) return std::nullopt;
  for (gpu::TextureFormat format : formats) {
    if (!gpu::is_srgb(format)) return format;
  }
  return formats.front();
}

gpu::CompositeAlphaMode choose_alpha_mode(std::span<const gpu::CompositeAlphaMode> modes) {
  // Premultiplied wins over post-multiplied when both are offered; Auto means neither was, which
  // alpha_mode_is_transparent reports as opaque.
  for (gpu::CompositeAlphaMode wanted :
       {gpu::CompositeAlphaMode::PreMultiplied, gpu::CompositeAlphaMode::PostMultiplied}) {
    if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
  }
  return gpu::CompositeAlphaMode::Auto;
}

bool alpha_mode_is_transparent(gpu::CompositeAlphaMode mode) {
  return mode == gpu::CompositeAlphaMode::PreMultiplied ||
         mode == gpu::CompositeAlphaMode::PostMultiplied;
}

std::vector<gpu::PixelRect> covered_pixel_rects(std::span<const composite::OrganismScene> scenes,
                                                float logical_width, float logical_height,
                                                std::uint32_t pixel_width,
                                                std::uint32_t pixel_height) {
  std::vector<gpu::PixelRect> rects;
  // Logical sizes below one count as one, so there is no division by zero. With 800 points over
  // 1600 pixels, sx is 2.
  double sx = static_cast<double>(pixel_width) / std::max(1.0, double{logical_width});
  double sy = static_cast<double>(pixel_height) / std::max(1.0, double{logical_height});
  for (const auto& scene : scenes) {
    const auto& r = scene.canvas_rect;
    // The negated tests also skip NaN widths and heights.
    if (!(r[2] > 0.0f) || !(r[3] > 0.0f)) continue;
    // Edges round outward so partly covered pixels count: x 10.3 and width 20 at sx 2 give x0 20
    // and x1 61, a rectangle 41 pixels wide.
    double x0 = std::floor(double{r[0]} * sx);
    double y0 = std::floor(double{r[1]} * sy);
    double x1 = std::ceil((double{r[0]} + r[2]) * sx);
    double y1 = std::ceil((double{r[1]} + r[3]) * sy);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
      continue;
    }
    // Clamping comes after the finiteness check, so the casts below always see values in [0, frame
    // size].
    x0 = std::clamp(x0, 0.0, double(pixel_width));
    x1 = std::clamp(x1, 0.0, double(pixel_width));
    y0 = std::clamp(y0, 0.0, double(pixel_height));
    y1 = std::clamp(y1, 0.0, double(pixel_height));
    // A rectangle wholly outside the frame collapses to zero size here and is dropped.
    if (x1 <= x0 || y1 <= y0) continue;
    rects.push_back(gpu::PixelRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                                   static_cast<std::uint32_t>(x1 - x0),
                                   static_cast<std::uint32_t>(y1 - y0)});
  }
  return rects;
}

std::optional<gpu::PixelRect> draw_area(std::span<const gpu::PixelRect> covered,
                                        std::uint32_t pixel_width, std::uint32_t pixel_height) {
  std::optional<gpu::PixelRect> area;
  // The merged rectangles fold into one bounding box, nullopt when there are none; (0,0,10,10) and
  // (20,5,5,20) give (0,0,25,25).
  for (const gpu::PixelRect& rect : gpu::merge_pixel_rects(covered, pixel_width, pixel_height)) {
    if (!area) {
      area = rect;
      continue;
    }
    std::uint32_t x0 = std::min(area->x, rect.x);
    std::uint32_t y0 = std::min(area->y, rect.y);
    std::uint32_t x1 = std::max(area->x + area->width, rect.x + rect.width);
    std::uint32_t y1 = std::max(area->y + area->height, rect.y + rect.height);
    area = gpu::PixelRect{x0, y0, x1 - x0, y1 - y0};
  }
  return area;
}

gpu::PixelRect picture_part(const gpu::PixelRect& area, gpu::Extent3d current,
                            std::uint32_t pixel_width, std::uint32_t pixel_height) {
  pixel_width = std::max(pixel_width, 1u);
  pixel_height = std::max(pixel_height, 1u);
  auto rounded = [](std::uint32_t extent, std::uint32_t frame) {
    // Each extent rounds up to whole kPicturePartStep steps, kept within [1, frame], so small
    // changes in the area keep the same size.
    std::uint64_t steps = (std::uint64_t{extent} + kPicturePartStep - 1) / kPicturePartStep;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(steps * kPicturePartStep, 1, frame));
  };
  std::uint32_t width = rounded(area.width, pixel_width);
  std::uint32_t height = rounded(area.height, pixel_height);
  // The current size is kept while it still holds the area, fits the frame and has at most four
  // times the rounded pixel count, so the depth target is not rebuilt on every shrink.
  const bool current_serves =
      current.width >= area.width && current.height >= area.height &&
      current.width <= pixel_width && current.height <= pixel_height &&
      std::uint64_t{current.width} * current.height <= 4 * std::uint64_t{width} * height;
  if (current_serves) {
    width = current.width;
    height = current.height;
  }
  // Width and height never exceed the frame, so these minimums move the part left or up just
  // enough to stay inside it; an area inside the frame stays covered.
  return gpu::PixelRect{std::min(area.x, pixel_width - width),
                        std::min(area.y, pixel_height - height), width, height};
}

// ---------------------------------------------------------------------------

RenderResult<OrganismRenderer> OrganismRenderer::create(const GraphicsContext& context,
                                                        std::shared_ptr<gpu::PresentTarget> view,
                                                        std::uint32_t width, std::uint32_t height,
                                                        double backing_scale) {
  // A null target ends the process rather than returning an error.
  if (!view) {
    std::fprintf(stderr, "present target pointer is null\n");
    std::abort();
  }
  auto surface = context.instance().create_surface(std::move(view), "organism-surface");
  if (!surface.ok()) return RenderError::surface(std::move(surface).error());
  gpu::SurfaceCapabilities capabilities = surface->get_capabilities(context.adapter());
  auto format = choose_surface_format(capabilities.formats);
  if (!format) return RenderError::missing_surface_format();
  gpu::CompositeAlphaMode alpha = choose_alpha_mode(capabilities.alpha_modes);
  // An opaque surface is still used; only the one-time warning is printed.
  if (!alpha_mode_is_transparent(alpha)) warn_opaque_surface();

  OrganismRenderer renderer;
  // Clamped to one so pixel_extent and the scene viewport never see zero.
  renderer.logical_width_ = std::max(width, 1u);
  renderer.logical_height_ = std::max(height, 1u);
  renderer.backing_scale_ = backing_scale;
  renderer.configuration_ = gpu::SurfaceConfiguration{
      gpu::TextureUsage::RenderAttachment,
      *format,
      pixel_extent(renderer.logical_width_, backing_scale),
      pixel_extent(renderer.logical_height_, backing_scale),
      gpu::PresentMode::AutoVsync,
      1,
      alpha,
      {},
  };
  renderer.surface_ = std::move(*surface);
  renderer.surface_.configure(context.device(), renderer.configuration_);
  // The depth target takes the size of the part each frame draws.
  renderer.resources_ = resources::create_pipeline_resources(context.device(), *format, 1, 1);
  renderer.buffers_ = resources::create_instance_buffers(
      context.device(), renderer.resources_.uniform_buffer, renderer.resources_.common_layout,
      renderer.resources_.leaf_render_layout, renderer.resources_.leaf_compute_layout);
  return renderer;
}

void OrganismRenderer::set_backing_scale(const GraphicsContext& context, double scale) {
  // Invalid or unchanged scales are ignored, avoiding a needless reconfigure; the logical size
  // stays and only the pixel size follows the scale.
  if (!(scale > 0.0) || !std::isfinite(scale) || scale == backing_scale_) return;
  backing_scale_ = scale;
  configuration_.width = pixel_extent(logical_width_, scale);
  configuration_.height = pixel_extent(logical_height_, scale);
  surface_.configure(context.device(), configuration_);
}

std::optional<gpu::SurfaceTexture> OrganismRenderer::acquire_frame(const GraphicsContext& context,
                                                                   const gpu::PixelRect& area) {
  // The depth target's size stands for the current part size, letting picture_part reuse it.
  gpu::PixelRect part = picture_part(area, resources_.depth.texture.size(), configuration_.width,
                                     configuration_.height);
  const gpu::PixelRect whole{0, 0, configuration_.width, configuration_.height};
  // The window offsets the viewport by the part's origin; when the device limits cannot hold that,
  // the whole frame is acquired instead.
  if (!context.device().supports(
          gpu::AttachmentWindow{part.x, part.y, configuration_.width, configuration_.height})) {
    part = whole;
  }
  gpu::SurfaceTexture frame = surface_.get_current_texture(part);
  switch (frame.status) {
    case gpu::SurfaceStatus::Optimal:
    case gpu::SurfaceStatus::Suboptimal: {
      const gpu::Extent3d depth = resources_.depth.texture.size();
      // Keeps the depth target equal to the acquired part, which the next call's picture_part
      // compares against.
      if (depth.width != part.width || depth.height != part.height) {
        resources_.depth = {};  // its memory goes before the new one comes
        resources_.depth =
            resources::create_depth_target(context.device(), part.width, part.height);
      }
      return frame;
    }
    // Outdated reconfigures with the stored configuration and skips this frame; the other failures
    // skip without reconfiguring.
    case gpu::SurfaceStatus::Outdated:
      surface_.configure(context.device(), configuration_);
      return std::nullopt;
    case gpu::SurfaceStatus::Timeout:
    case gpu::SurfaceStatus::Lost:
    case gpu::SurfaceStatus::Occluded:
    case gpu::SurfaceStatus::Validation:
      return std::nullopt;
  }
  // Reached only for a status outside the listed values.
  return std::nullopt;
}

void OrganismRenderer::clear_surface(const GraphicsContext& context) {
  // Nothing is drawn: the targets shrink to the smallest part. A frame
  // presented without regions is transparent and reads no pixel back, so
  // the texture is left as it is (every draw clears the area it covers).
  auto frame = acquire_frame(context, gpu::PixelRect{0, 0, 1, 1});
  if (!frame) return;
  frame->present({});
  (void)context.device().poll(gpu::Maintain::Poll);
}

void OrganismRenderer::render_many_with_scenes_and_wind_particles(
    const GraphicsContext& context, std::span<const composite::OrganismScene> scenes,
    bool debug_mode, const tuning::RenderTuning& tuning, float time, float hour) {
  // With no scenes no frame is acquired or presented at all, unlike clear_surface.
  if (scenes.empty()) return;
  // The canvas rectangles are in points; the targets have the pixel size.
  float viewport_width = static_cast<float>(std::max(logical_width_, 1u));
  float viewport_height = static_cast<float>(std::max(logical_height_, 1u));
  // Only what is read back is drawn: the view is transparent elsewhere.
  std::vector<gpu::PixelRect> covered = covered_pixel_rects(
      scenes, viewport_width, viewport_height, configuration_.width, configuration_.height);
  // Trees wholly outside the view still move their leaf springs, so the
  // frame is recorded even then, into one pixel nobody reads.
  gpu::PixelRect area = draw_area(covered, configuration_.width, configuration_.height)
                            .value_or(gpu::PixelRect{0, 0, 1, 1});
  // The acquired part can be larger than the area and shifted from it, so the draw below gets the
  // area in part coordinates.
  auto frame = acquire_frame(context, area);
  if (!frame) return;
  const gpu::PixelRect& part = frame->part;
  std::optional<gpu::AttachmentWindow> window;
  // A window is passed only when a sub-part was acquired; it places the part inside the full-size
  // frame.
  if (part != gpu::PixelRect{0, 0, configuration_.width, configuration_.height}) {
    window = gpu::AttachmentWindow{part.x, part.y, configuration_.width, configuration_.height};
  }
  gpu::TextureView view = frame->texture.create_view();
  gpu::CommandEncoder encoder =
      context.device().create_command_encoder("organism-composite-render-encoder");
  // Cannot wrap: picture_part places the part over the area, and the whole-frame fallback starts
  // at zero.
  const gpu::PixelRect area_in_part{area.x - part.x, area.y - part.y, area.width, area.height};
  composite::render_composite_scene(context, encoder, view, resources_, buffers_, scratch_, scenes,
                                    time, hour, viewport_width, viewport_height, debug_mode, tuning,
                                    true, area_in_part, window);
  std::vector<gpu::CommandBuffer> commands;
  commands.push_back(encoder.finish());
  context.queue().submit(std::move(commands));
  // Only the covered rectangles are presented, not the whole bounding area; when no tree is in
  // view the list is empty. A non-blocking poll then retires finished submissions.
  frame->present(covered);
  (void)context.device().poll(gpu::Maintain::Poll);
}

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> unpad_rows(std::span<const std::byte> padded, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t padded_row_length) {
  // Output rows are packed width * 4 bytes apart, with the padding dropped.
  std::size_t row_bytes = std::size_t{width} * 4;
  std::vector<std::uint8_t> rgba(row_bytes * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::size_t from = std::size_t{row} * padded_row_length;
    // Rows past the end of the padded data stay zero, and a row cut short copies only what exists.
    // Width 100, padded row 512: row 2 reads from byte 1024 and writes 400 bytes at byte 800.
    if (from >= padded.size()) break;
    std::size_t count = std::min(row_bytes, padded.size() - from);
    std::memcpy(rgba.data() + std::size_t{row} * row_bytes, padded.data() + from, count);
  }
  return rgba;
}

RenderResult<std::vector<std::uint8_t>> read_rgba_buffer(const GraphicsContext& context,
                                                         const gpu::Buffer& buffer,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t padded_row_length) {
  // The map callback sends its status through the channel; the receiver looks for it only after
  // the blocking poll.
  auto [sender, receiver] = base::make_channel<base::Status>();
  buffer.map_async(
      gpu::MapMode::Read, 0, buffer.size(),
      [sender = std::move(sender)](base::Status status) { sender.send(std::move(status)); });
  // Waiting on the device lets the submitted copy finish and the map request be answered before
  // try_recv.
  auto polled = context.device().poll(gpu::Maintain::Wait);
  if (!polled.ok()) {
    buffer.unmap();
    return RenderError::poll(std::move(polled).error());
  }
  std::optional<base::Status> outcome = receiver.try_recv();
  if (!outcome) {
    buffer.unmap();
    return RenderError::buffer_map(base::Error("the mapping did not complete"));
  }
  if (!outcome->ok()) return RenderError::buffer_map(std::move(*outcome).error());
  // The last row needs no padding: width 100, height 3 and padded row 512 need 1024 + 400 = 1424
  // bytes. A row longer than the padded length would run into the next.
  std::uint64_t needed =
      height == 0 ? 0 : std::uint64_t{padded_row_length} * (height - 1) + std::uint64_t{width} * 4;
  if (needed > buffer.size() || std::uint64_t{width} * 4 > padded_row_length) {
    buffer.unmap();
    return RenderError::buffer_map(base::Error("the buffer is smaller than the picture"));
  }
  // The mapped span is copied out before unmap, which ends access to it.
  std::vector<std::uint8_t> rgba =
      unpad_rows(buffer.get_mapped_range(0, buffer.size()), width, height, padded_row_length);
  buffer.unmap();
  return rgba;
}

}  // namespace render::organism
