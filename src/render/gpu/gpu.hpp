#pragma once

// A small WebGPU-shaped GPU layer on Vulkan 1.3: one instance, an adapter, a
// device with its queue, buffers, textures, bind groups, pipelines, command
// encoders with render, compute and copy passes, queue writes, buffer mapping
// and polling. It offers exactly what the tree renderer needs and keeps
// WebGPU's rules where they matter to the pictures:
//
// - Clip space has y up and depth 0 to 1; the framebuffer origin is top left
//   (the viewport is flipped), so coordinates match a WebGPU program's.
// - A queue write is ordered before every later submission and after every
//   earlier one; buffers start zero-filled.
// - An object stays alive while recorded or in-flight GPU work uses it, so a
//   buffer replaced by a bigger one lives until the GPU is done with it.
// - Storage buffers are bound whole and read with robust buffer access.
//
// Every object carries its label as a debug-utils object name. Everything here
// runs on one thread (the main thread); only the message sink of the instance
// may be called from the driver's threads.
//
// Passes are synchronised conservatively: every pass and copy waits for all
// earlier GPU work. Texture layouts are tracked while recording, so command
// buffers that use the same texture must be submitted in the order they were
// recorded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace render::gpu {

namespace detail {
struct InstanceState;
struct AdapterState;
struct DeviceState;
struct BufferState;
struct TextureState;
struct TextureViewState;
struct BindGroupLayoutState;
struct BindGroupState;
struct PipelineLayoutState;
struct ShaderModuleState;
struct RenderPipelineState;
struct ComputePipelineState;
struct CommandBufferState;
struct SurfaceState;
}  // namespace detail

// ---------------------------------------------------------------------------
// Flags and enumerations

template <class E>
struct Flags {
  std::uint32_t bits = 0;
  constexpr Flags() = default;
  constexpr Flags(E e) : bits(static_cast<std::uint32_t>(e)) {}
  constexpr explicit Flags(std::uint32_t b, int) : bits(b) {}
  constexpr bool contains(E e) const {
    return (bits & static_cast<std::uint32_t>(e)) == static_cast<std::uint32_t>(e);
  }
  constexpr bool empty() const { return bits == 0; }
  friend constexpr Flags operator|(Flags a, Flags b) { return Flags(a.bits | b.bits, 0); }
  friend constexpr Flags operator|(Flags a, E b) { return a | Flags(b); }
  friend constexpr Flags operator|(E a, Flags b) { return Flags(a) | b; }
  friend constexpr bool operator==(Flags a, Flags b) { return a.bits == b.bits; }
};

enum class BufferUsage : std::uint32_t {
  MapRead = 1u << 0,
  CopySrc = 1u << 2,
  CopyDst = 1u << 3,
  Vertex = 1u << 5,
  Uniform = 1u << 6,
  Storage = 1u << 7,
};
using BufferUsages = Flags<BufferUsage>;
constexpr BufferUsages operator|(BufferUsage a, BufferUsage b) { return BufferUsages(a) | b; }

enum class TextureUsage : std::uint32_t {
  CopySrc = 1u << 0,
  CopyDst = 1u << 1,
  RenderAttachment = 1u << 4,
};
using TextureUsages = Flags<TextureUsage>;
constexpr TextureUsages operator|(TextureUsage a, TextureUsage b) { return TextureUsages(a) | b; }

enum class ShaderStage : std::uint32_t { Vertex = 1u << 0, Fragment = 1u << 1, Compute = 1u << 2 };
using ShaderStages = Flags<ShaderStage>;
constexpr ShaderStages operator|(ShaderStage a, ShaderStage b) { return ShaderStages(a) | b; }

enum class TextureFormat { Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb, Depth32Float };
bool is_srgb(TextureFormat format);
std::uint32_t bytes_per_texel(TextureFormat format);
std::string_view format_name(TextureFormat format);

enum class PowerPreference { None, LowPower, HighPerformance };
enum class DeviceType { DiscreteGpu, IntegratedGpu, VirtualGpu, Cpu, Other };

enum class BufferBindingType { Uniform, Storage, ReadOnlyStorage };
enum class LoadOp { Clear, Load };
enum class StoreOp { Store, Discard };
enum class CompareFunction {
  Never,
  Less,
  Equal,
  LessEqual,
  Greater,
  NotEqual,
  GreaterEqual,
  Always
};
enum class BlendFactor { Zero, One, SrcAlpha, OneMinusSrcAlpha, DstAlpha, OneMinusDstAlpha };
enum class BlendOperation { Add, Subtract, ReverseSubtract, Min, Max };
enum class VertexFormat { Float32x2, Float32x4 };
enum class VertexStepMode { Vertex, Instance };
enum class PrimitiveTopology { TriangleList };
enum class MapMode { Read };
enum class Maintain { Wait, Poll };

enum class CompositeAlphaMode { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
enum class PresentMode { AutoVsync, AutoNoVsync, Fifo, Immediate };

// The numeric value of a submitted batch of work; grows by one per submit.
using SubmissionIndex = std::uint64_t;

struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 0.0;
};

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};

struct Origin3d {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
};

// A rectangle of pixels, origin top left.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// ---------------------------------------------------------------------------
// Objects. Each is a cheap shared handle; a default-constructed one is null.

class Device;
class Queue;
class Adapter;
class Surface;
class PresentTarget;

// Where a debug message comes from: the validation layer's checks of our use
// of Vulkan (correctness or performance), or anything else (the driver, the
// loader).
enum class MessageSource { Validation, Performance, General };

struct InstanceDescriptor {
  // Turns the Khronos validation layer on; creating the instance fails when
  // it is not installed.
  bool validation = false;
  // Receives every message of warning severity or above. Without one,
  // validation messages go to standard error and other messages are not
  // asked for.
  std::function<void(MessageSource source, std::string_view message)> on_message;
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  bool force_fallback_adapter = false;
};

class Instance {
 public:
  Instance() = default;
  static base::Result<Instance> create(const InstanceDescriptor& descriptor = {});

  // The best adapter for the options, or none when no device can run the
  // renderer (Vulkan 1.3 with dynamic rendering, synchronization2, robust
  // buffer access and a graphics and compute queue).
  std::optional<Adapter> request_adapter(const RequestAdapterOptions& options) const;

  // A surface that draws into `target`; its own texture and read-back buffer
  // are labelled `label` + "-texture" and `label` + "-readback".
  base::Result<Surface> create_surface(std::shared_ptr<PresentTarget> target,
                                       std::string label) const;

  bool validation_enabled() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::InstanceState> state_;
};

struct AdapterInfo {
  std::string name;
  DeviceType device_type = DeviceType::Other;
};

// Orders adapter types by preference for a power preference: for high
// performance (and none) discrete, integrated, virtual, other, then CPU; for
// low power integrated first. A CPU adapter always ranks last. Lower ranks win.
int adapter_rank(DeviceType type, PowerPreference preference);

struct DeviceDescriptor {
  std::string label;
};

class Adapter {
 public:
  Adapter() = default;
  AdapterInfo info() const;
  // Creates the device and its one queue. Fails when Vulkan refuses it.
  base::Result<std::pair<Device, Queue>> request_device(const DeviceDescriptor& descriptor) const;

 private:
  friend class Instance;
  friend class Surface;
  std::shared_ptr<detail::AdapterState> state_;
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  BufferUsages usage;
};

struct BufferInitDescriptor {
  std::string label;
  std::span<const std::byte> contents;
  BufferUsages usage;
};

class Buffer {
 public:
  Buffer() = default;
  std::uint64_t size() const;
  BufferUsages usage() const;
  const std::string& label() const;
  bool valid() const;
  explicit operator bool() const { return state_ != nullptr; }

  // Maps [offset, offset + size) once every submission made so far is done;
  // `callback` runs inside a later Device::poll with the outcome.
  void map_async(MapMode mode, std::uint64_t offset, std::uint64_t size,
                 std::function<void(base::Status)> callback) const;
  // The mapped bytes; empty unless the buffer is mapped and the range lies
  // inside the mapped range.
  std::span<const std::byte> get_mapped_range(std::uint64_t offset, std::uint64_t size) const;
  void unmap() const;

  friend bool operator==(const Buffer& a, const Buffer& b) { return a.state_ == b.state_; }

 private:
  friend class Device;
  friend class Queue;
  friend class CommandEncoder;
  friend class RenderPassEncoder;
  friend class ComputePassEncoder;
  std::shared_ptr<detail::BufferState> state_;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsages usage;
};

class TextureView {
 public:
  TextureView() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Texture;
  friend class CommandEncoder;
  std::shared_ptr<detail::TextureViewState> state_;
};

class Texture {
 public:
  Texture() = default;
  TextureView create_view() const;
  Extent3d size() const;
  TextureFormat format() const;
  const std::string& label() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  friend class CommandEncoder;
  friend class Surface;
  std::shared_ptr<detail::TextureState> state_;
};

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  ShaderStages visibility;
  BufferBindingType type = BufferBindingType::Uniform;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class BindGroupLayout {
 public:
  BindGroupLayout() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  std::shared_ptr<detail::BindGroupLayoutState> state_;
};

// Binds a whole buffer.
struct BindGroupEntry {
  std::uint32_t binding = 0;
  Buffer buffer;
};

struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup {
 public:
  BindGroup() = default;
  explicit operator bool() const { return state_ != nullptr; }
  friend bool operator==(const BindGroup& a, const BindGroup& b) { return a.state_ == b.state_; }

 private:
  friend class Device;
  friend class RenderPassEncoder;
  friend class ComputePassEncoder;
  std::shared_ptr<detail::BindGroupState> state_;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;
};

class PipelineLayout {
 public:
  PipelineLayout() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  std::shared_ptr<detail::PipelineLayoutState> state_;
};

// One compiled entry point of a shader module: its stage, its name and its
// SPIR-V words.
struct ShaderEntryPoint {
  ShaderStage stage = ShaderStage::Vertex;
  std::string name;
  std::span<const std::uint32_t> spirv;
};

// A shader module is a set of named entry points compiled from one source.
struct ShaderModuleDescriptor {
  std::string label;
  std::vector<ShaderEntryPoint> entry_points;
};

class ShaderModule {
 public:
  ShaderModule() = default;
  bool has_entry_point(std::string_view name) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  std::shared_ptr<detail::ShaderModuleState> state_;
};

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x2;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

struct VertexState {
  ShaderModule module;
  std::string entry_point;
  std::vector<VertexBufferLayout> buffers;
};

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
  // Every channel is written.
};

struct FragmentState {
  ShaderModule module;
  std::string entry_point;
  std::vector<ColorTargetState> targets;
};

// Stencil is always off and depth bias 0.
struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = false;
  CompareFunction depth_compare = CompareFunction::Always;
};

// Triangle lists, no culling, counter-clockwise front faces, one sample.
struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  VertexState vertex;
  std::optional<FragmentState> fragment;
  std::optional<DepthStencilState> depth_stencil;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
};

class RenderPipeline {
 public:
  RenderPipeline() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  friend class RenderPassEncoder;
  std::shared_ptr<detail::RenderPipelineState> state_;
};

struct ComputePipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  ShaderModule module;
  std::string entry_point;
};

class ComputePipeline {
 public:
  ComputePipeline() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  friend class ComputePassEncoder;
  std::shared_ptr<detail::ComputePipelineState> state_;
};

// A finished encoder, ready to submit once.
class CommandBuffer {
 public:
  CommandBuffer() = default;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class CommandEncoder;
  friend class Queue;
  friend class SurfaceTexture;
  std::shared_ptr<detail::CommandBufferState> state_;
};

struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load = LoadOp::Load;
  Color clear_value;
  StoreOp store = StoreOp::Store;
};

struct RenderPassDepthStencilAttachment {
  TextureView view;
  LoadOp depth_load = LoadOp::Load;
  float depth_clear_value = 1.0f;
  StoreOp depth_store = StoreOp::Store;
};

// Beyond WebGPU: attachments that hold only part of a larger picture. A
// pass through the window draws as if into the whole picture,
// `picture_width` x `picture_height` pixels, of which the attachments hold
// the pixels from (`x`, `y`) on. Render areas, scissors and viewports set in
// the pass stay in attachment pixels.
struct AttachmentWindow {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t picture_width = 1;
  std::uint32_t picture_height = 1;
  friend bool operator==(const AttachmentWindow&, const AttachmentWindow&) = default;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment;
  // Beyond WebGPU: the pass loads, clears and stores only these pixels, and
  // the scissor starts as this rectangle; pixels outside keep what they held.
  // It must lie inside the attachments. None: the whole attachments.
  std::optional<PixelRect> render_area;
  // None: the attachments hold the whole picture.
  std::optional<AttachmentWindow> window;
};

struct ComputePassDescriptor {
  std::string label;
};

class RenderPassEncoder {
 public:
  RenderPassEncoder(RenderPassEncoder&&) noexcept;
  RenderPassEncoder& operator=(RenderPassEncoder&&) = delete;
  ~RenderPassEncoder();  // ends the pass

  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group);
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0);
  // As WebGPU's: the viewport starts as the whole attachments with depth 0 to
  // 1, the scissor as the render area; a viewport or scissor that leaves the
  // attachments (or the scissor the render area) makes the encoder invalid.
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                        std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count,
            std::uint32_t first_vertex = 0, std::uint32_t first_instance = 0);
  void end();

 private:
  friend class CommandEncoder;
  struct Impl;
  explicit RenderPassEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ComputePassEncoder {
 public:
  ComputePassEncoder(ComputePassEncoder&&) noexcept;
  ComputePassEncoder& operator=(ComputePassEncoder&&) = delete;
  ~ComputePassEncoder();  // ends the pass

  void set_pipeline(const ComputePipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group);
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
  void end();

 private:
  friend class CommandEncoder;
  struct Impl;
  explicit ComputePassEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ImageCopyTexture {
  Texture texture;
  std::uint32_t mip_level = 0;
  Origin3d origin;
};

struct ImageDataLayout {
  std::uint64_t offset = 0;
  // A multiple of 256.
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
};

struct ImageCopyBuffer {
  Buffer buffer;
  ImageDataLayout layout;
};

// Records passes and copies into one command buffer. Only one pass may be
// open at a time; a pass ends when its encoder is dropped or ended.
class CommandEncoder {
 public:
  CommandEncoder() = default;
  CommandEncoder(CommandEncoder&&) noexcept = default;
  CommandEncoder& operator=(CommandEncoder&&) noexcept = default;
  ~CommandEncoder();

  RenderPassEncoder begin_render_pass(const RenderPassDescriptor& descriptor);
  ComputePassEncoder begin_compute_pass(const ComputePassDescriptor& descriptor);
  void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                             const Buffer& destination, std::uint64_t destination_offset,
                             std::uint64_t size);
  void copy_texture_to_buffer(const ImageCopyTexture& source, const ImageCopyBuffer& destination,
                              Extent3d copy_size);
  CommandBuffer finish();

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Device;
  std::shared_ptr<detail::CommandBufferState> state_;
};

class Queue {
 public:
  Queue() = default;
  // Copies `data` into the buffer at `offset` (both multiples of 4), ordered
  // after every earlier submission and before every later one.
  void write_buffer(const Buffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> data) const;
  // Sets [offset, offset + size) to zero (multiples of 4), ordered as a write.
  void clear_buffer(const Buffer& buffer, std::uint64_t offset, std::uint64_t size) const;
  // Submits the command buffers, after every pending queue write, in order.
  SubmissionIndex submit(std::vector<CommandBuffer> command_buffers) const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Adapter;
  std::shared_ptr<detail::DeviceState> state_;
};

class Device {
 public:
  Device() = default;

  Buffer create_buffer(const BufferDescriptor& descriptor) const;
  Buffer create_buffer_init(const BufferInitDescriptor& descriptor) const;
  Texture create_texture(const TextureDescriptor& descriptor) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
  BindGroup create_bind_group(const BindGroupDescriptor& descriptor) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  ShaderModule create_shader_module(const ShaderModuleDescriptor& descriptor) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  ComputePipeline create_compute_pipeline(const ComputePipelineDescriptor& descriptor) const;
  CommandEncoder create_command_encoder(std::string_view label) const;

  // Retires finished work (releasing what it used and running map
  // callbacks). With Maintain::Wait it first waits, without a time limit, for
  // every submission made so far. Returns whether no submission is left in
  // flight; fails when the device is lost.
  base::Result<bool> poll(Maintain maintain) const;

  // Errors of object creation and use (out of memory, invalid objects) are
  // reported here; by default they are printed to standard error.
  void on_uncaptured_error(std::function<void(std::string_view message)> handler) const;

  // Total bytes of device memory this device has allocated and not freed.
  std::uint64_t allocated_bytes() const;

  // Whether passes can draw through the window: its picture fits the
  // device's viewport limits.
  bool supports(const AttachmentWindow& window) const;

  explicit operator bool() const { return state_ != nullptr; }
  friend bool operator==(const Device& a, const Device& b) { return a.state_ == b.state_; }

 private:
  friend class Adapter;
  friend class Surface;
  friend class SurfaceTexture;
  std::shared_ptr<detail::DeviceState> state_;
};

// ---------------------------------------------------------------------------
// Presentation. Rendering is offscreen: a surface draws into textures of its
// own and hands each finished frame to a present target (a window view) as
// premultiplied RGBA pixels, reading back only the regions the frame covers.

enum class TargetStatus { Ready, Outdated, Occluded, Lost, Timeout };

struct PresentedRegion {
  PixelRect rect;
  // rect.width * 4 * rect.height bytes, RGBA, rows top to bottom, no gaps.
  std::vector<std::uint8_t> rgba;
};

// One finished frame: fully transparent except inside the regions, which
// never overlap.
struct PresentedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::PreMultiplied;
  std::vector<PresentedRegion> regions;
};

// Implemented by whatever shows the frames (a window view, a test).
class PresentTarget {
 public:
  virtual ~PresentTarget() = default;
  // The formats it accepts, in its order of preference, and its alpha modes.
  virtual std::vector<TextureFormat> formats() const = 0;
  virtual std::vector<CompositeAlphaMode> alpha_modes() const = 0;
  // From now on frames have this pixel size and alpha mode.
  virtual void configure(std::uint32_t width, std::uint32_t height,
                         CompositeAlphaMode alpha_mode) = 0;
  // Asked before each frame. Outdated when the target changed (its size)
  // since it was configured; the surface then configures it again and skips
  // the frame.
  virtual TargetStatus status() = 0;
  // The frame the surface fills next and then hands to present(). Its
  // buffers are filled again frame after frame, so once frames keep their
  // size no frame allocates. A target that keeps its last frame to paint
  // later may hand out that very frame: nothing paints between the filling
  // and present().
  virtual PresentedFrame& frame_to_fill() = 0;
  virtual void present(const PresentedFrame& frame) = 0;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
};

struct SurfaceConfiguration {
  TextureUsages usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  PresentMode present_mode = PresentMode::AutoVsync;
  std::uint32_t desired_maximum_frame_latency = 1;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;
};

enum class SurfaceStatus { Optimal, Suboptimal, Timeout, Outdated, Lost, Occluded, Validation };

class SurfaceTexture;

class Surface {
 public:
  Surface() = default;
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  void configure(const Device& device, const SurfaceConfiguration& configuration) const;
  // The texture to draw the next frame into, or the reason there is none.
  // It holds only the `part` of the frame (at least one pixel) the frame
  // draws into, and keeps its memory from frame to frame while the part
  // keeps its size.
  SurfaceTexture get_current_texture(PixelRect part) const;
  const std::shared_ptr<PresentTarget>& target() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class Instance;
  friend class SurfaceTexture;
  std::shared_ptr<detail::SurfaceState> state_;
};

class SurfaceTexture {
 public:
  SurfaceStatus status = SurfaceStatus::Validation;
  Texture texture;  // null unless the status is Optimal or Suboptimal
  PixelRect part;   // the frame pixels the texture holds

  // Hands the frame to the target. Only `regions` (frame pixels, clipped to
  // the frame and to the part the texture holds; overlapping ones are
  // merged) are read back; the rest of the frame
  // is transparent. Waits for the frame's GPU work: the pixels have to reach
  // the CPU anyway, and so no frame is ever left in flight.
  void present(std::span<const PixelRect> regions) const;

 private:
  friend class Surface;
  std::shared_ptr<detail::SurfaceState> surface_;
};

// Clips the rectangles to width x height, drops empty ones and merges
// overlapping ones into their bounding boxes until none overlap.
std::vector<PixelRect> merge_pixel_rects(std::span<const PixelRect> rects, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace render::gpu
