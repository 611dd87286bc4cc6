#pragma once

// Drawing trees with the GPU: the one GraphicsContext of the process, the
// OrganismRenderer that draws into one window view's present target, the
// read-back of a colour buffer into RGBA bytes, and RenderError.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "render/composite.hpp"
#include "render/gpu/gpu.hpp"
#include "render/resources.hpp"
#include "tuning/tuning.hpp"

namespace render::organism {

// The renderer's error. Its display text is what users see.
class RenderError {
 public:
  enum class Kind { Surface, MissingAdapter, Device, MissingSurfaceFormat, Poll, BufferMap };

  static RenderError surface(base::Error inner) { return {Kind::Surface, std::move(inner)}; }
  static RenderError missing_adapter() { return {Kind::MissingAdapter, std::nullopt}; }
  static RenderError device(base::Error inner) { return {Kind::Device, std::move(inner)}; }
  static RenderError missing_surface_format() { return {Kind::MissingSurfaceFormat, std::nullopt}; }
  static RenderError poll(base::Error inner) { return {Kind::Poll, std::move(inner)}; }
  static RenderError buffer_map(base::Error inner) { return {Kind::BufferMap, std::move(inner)}; }

  Kind kind() const { return kind_; }
  const std::optional<base::Error>& inner() const { return inner_; }
  // "no suitable GPU adapter was found", "failed to map render buffer: ...", ...
  std::string to_string() const;
  // The variant name, with the inner error in parentheses when there is one.
  std::string debug_string() const;
  // The display text as an error value, for callers that chain contexts.
  base::Error to_error() const { return base::Error(to_string()); }

  friend bool operator==(const RenderError& a, const RenderError& b) {
    return a.kind_ == b.kind_ && a.to_string() == b.to_string();
  }

 private:
  RenderError(Kind kind, std::optional<base::Error> inner)
      : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  std::optional<base::Error> inner_;
};

// A value or a RenderError.
template <class T>
class [[nodiscard]] RenderResult {
 public:
  RenderResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  RenderResult(RenderError error) : storage_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return storage_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(storage_); }
  const T& value() const& { return std::get<0>(storage_); }
  T&& value() && { return std::get<0>(std::move(storage_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const RenderError& error() const { return std::get<1>(storage_); }

 private:
  std::variant<T, RenderError> storage_;
};

// The GPU instance, adapter, device and queue of the process, shared by every
// renderer.
class GraphicsContext {
 public:
  // A high-performance adapter and its device; MissingAdapter or Device when
  // there is none.
  static RenderResult<std::shared_ptr<GraphicsContext>> create();
  // The same with instance options: tests turn validation on with it.
  static RenderResult<std::shared_ptr<GraphicsContext>> create(
      const gpu::InstanceDescriptor& descriptor);

  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;
  // Flushes queued writes and waits for the GPU, so nothing is left in flight.
  ~GraphicsContext();

  const gpu::Instance& instance() const { return instance_; }
  const gpu::Adapter& adapter() const { return adapter_; }
  const gpu::Device& device() const { return device_; }
  const gpu::Queue& queue() const { return queue_; }

 private:
  GraphicsContext() = default;
  gpu::Instance instance_;
  gpu::Adapter adapter_;
  gpu::Device device_;
  gpu::Queue queue_;
};

// ---------------------------------------------------------------------------
// Pure rules of the window renderer.

// max(round(logical x scale), 1), halves away from zero; a scale that is not
// positive and finite counts as 1.
std::uint32_t pixel_extent(std::uint32_t logical, double scale);

// The first format that is not sRGB, else the first; none for an empty list.
std::optional<gpu::TextureFormat> choose_surface_format(
    std::span<const gpu::TextureFormat> formats);

// Premultiplied when offered, else post-multiplied, else automatic.
gpu::CompositeAlphaMode choose_alpha_mode(std::span<const gpu::CompositeAlphaMode> modes);

// Whether the chosen alpha mode lets the desktop show through.
bool alpha_mode_is_transparent(gpu::CompositeAlphaMode mode);

// The pixel rectangles the scenes' canvases cover in a target of
// pixel_width x pixel_height whose logical size is logical_width x
// logical_height points; clipped to the target, empty ones (and canvases
// without area) dropped.
std::vector<gpu::PixelRect> covered_pixel_rects(std::span<const composite::OrganismScene> scenes,
                                                float logical_width, float logical_height,
                                                std::uint32_t pixel_width,
                                                std::uint32_t pixel_height);

// The one rectangle a frame draws and clears: the smallest that holds every
// region read back for `covered` (merged as the present merges them), so
// each pixel read back is drawn exactly as if the whole target were; none
// when nothing is covered.
std::optional<gpu::PixelRect> draw_area(std::span<const gpu::PixelRect> covered,
                                        std::uint32_t pixel_width, std::uint32_t pixel_height);

// Trees cover a strip of the screen, so the colour and depth targets hold
// only the part of the frame a frame draws, in steps of this many pixels.
inline constexpr std::uint32_t kPicturePartStep = 128;

// The part of a pixel_width x pixel_height frame the targets hold to draw
// `area` (which lies inside the frame). Its extent is the one the targets
// have (`current`) while that holds the area and is at most four times the
// pixels needed, else the area's rounded up to whole steps (within the
// frame): targets are not made again as trees sway and move. It starts at
// the area's corner, moved back as far as it must to stay inside the frame.
gpu::PixelRect picture_part(const gpu::PixelRect& area, gpu::Extent3d current,
                            std::uint32_t pixel_width, std::uint32_t pixel_height);

// ---------------------------------------------------------------------------

// Draws the trees of one window view. Its logical size is fixed; a view of
// another size gets a new renderer. Main thread only.
class OrganismRenderer {
 public:
  // A null view ends the process. Fails with Surface or MissingSurfaceFormat.
  static RenderResult<OrganismRenderer> create(const GraphicsContext& context,
                                               std::shared_ptr<gpu::PresentTarget> view,
                                               std::uint32_t width, std::uint32_t height,
                                               double backing_scale);

  OrganismRenderer(OrganismRenderer&&) noexcept = default;
  OrganismRenderer& operator=(OrganismRenderer&&) noexcept = default;

  // A positive, finite scale other than the stored one resizes the surface
  // (the targets follow at the next frame); any other value changes nothing.
  void set_backing_scale(const GraphicsContext& context, double scale);

  // Clears the view to transparent.
  void clear_surface(const GraphicsContext& context);

  // The leaf springs' longest step between two frames; a caller that draws
  // fewer frames a second raises it. Stored as given, and clamped to
  // [composite::kMaxLeafSpringTimeStep, composite::kLeafSpringTimeStepCeiling]
  // where it is used.
  void set_max_time_step(float seconds) { buffers_.memory.max_time_step = seconds; }

  // Draws the scenes, the first farthest back. No scenes: nothing is drawn
  // and the view keeps its last picture.
  void render_many_with_scenes_and_wind_particles(const GraphicsContext& context,
                                                  std::span<const composite::OrganismScene> scenes,
                                                  bool debug_mode,
                                                  const tuning::RenderTuning& tuning, float time,
                                                  float hour);

  std::uint32_t logical_width() const { return logical_width_; }
  std::uint32_t logical_height() const { return logical_height_; }
  double backing_scale() const { return backing_scale_; }
  const gpu::SurfaceConfiguration& surface_configuration() const { return configuration_; }
  const resources::OrganismPipelineResources& pipeline_resources() const { return resources_; }
  const resources::InstanceBuffers& instance_buffers() const { return buffers_; }

 private:
  OrganismRenderer() = default;
  // The texture of the next frame, holding the part of the frame needed to
  // draw `area`, with a depth target of its size; none when the frame is
  // skipped.
  std::optional<gpu::SurfaceTexture> acquire_frame(const GraphicsContext& context,
                                                   const gpu::PixelRect& area);

  resources::InstanceBuffers buffers_;
  composite::InstanceScratch scratch_;
  gpu::SurfaceConfiguration configuration_;
  resources::OrganismPipelineResources resources_;
  gpu::Surface surface_;
  std::uint32_t logical_width_ = 1;
  std::uint32_t logical_height_ = 1;
  double backing_scale_ = 1.0;
};

// Reads width x 4 x height bytes of RGBA out of a mapped-read buffer whose
// rows lie padded_row_length bytes apart. Waits for all submitted GPU work.
RenderResult<std::vector<std::uint8_t>> read_rgba_buffer(const GraphicsContext& context,
                                                         const gpu::Buffer& buffer,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t padded_row_length);

// The row copy of read_rgba_buffer on bytes already read.
std::vector<std::uint8_t> unpad_rows(std::span<const std::byte> padded, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t padded_row_length);

}  // namespace render::organism
