// Command encoders, render and compute passes, copies.

#include <array>
#include <utility>

#include "render/gpu/vk_internal.hpp"

namespace render::gpu {

namespace detail {

// Records GPU work into Vulkan command buffers through a WebGPU-style encoder. A CommandEncoder
// holds a shared CommandBufferState; render and compute passes record through that same state,
// copies are recorded between passes, and finish hands the state to a CommandBuffer. Each
// recording call checks the state first: the first misuse reports an error through the device and
// marks the encoder invalid, and later calls return without recording. Only one pass may be open
// at a time, tracked by pass_open, and synchronisation is coarse, using full memory barriers built
// on memory_barrier's single global VkMemoryBarrier2 plus per-texture layout tracking. Every
// resource a command uses is pushed into keep_alive, so it lives as long as the state does.
void memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access) {
  VkMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
  barrier.srcStageMask = src_stages;
  barrier.srcAccessMask = src_access;
  barrier.dstStageMask = dst_stages;
  barrier.dstAccessMask = dst_access;
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cb, &dependency);
}

// Orders every earlier write from any stage before every later read or write. Passes and non-empty
// copies record this first, so individual resources are never tracked.
void full_barrier(VkCommandBuffer cb) {
  memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                 VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
}

// Recorded by finish as the last command, so GPU writes from any stage are made visible to host
// reads.
void host_read_barrier(VkCommandBuffer cb) {
  memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
}

// Moves mip 0, layer 0 of the image to layout and records the new layout in texture. Every layout
// change in this file goes through here, so the tracked layout always matches the last barrier
// recorded. With discard the old layout is given as undefined, so the driver may drop the
// contents.
void transition(VkCommandBuffer cb, TextureState& texture, VkImageLayout layout, bool discard) {
  // An image already in the target layout needs no barrier unless the caller asked to discard its
  // contents.
  if (texture.layout == layout && !discard) return;
  VkImageMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  // For example, a texture in TRANSFER_SRC that a pass clears completely goes from UNDEFINED to
  // COLOR_ATTACHMENT_OPTIMAL, and its old pixels are not preserved.
  barrier.oldLayout = discard ? VK_IMAGE_LAYOUT_UNDEFINED : texture.layout;
  barrier.newLayout = layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image;
  // One mip level and one array layer, with the aspect (colour or depth) taken from the texture.
  barrier.subresourceRange = {texture.aspect(), 0, 1, 0, 1};
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cb, &dependency);
  // The layout is tracked at record time, so later transitions, even in other encoders, assume the
  // texture is in this layout.
  texture.layout = layout;
}

// Only the first failure reaches the device as an error tagged with the encoder label. Later
// failures only keep valid false.
void CommandBufferState::invalidate(std::string_view why) {
  if (valid) device->report_error(fmt::format("command encoder \"{}\": {}", label, why));
  valid = false;
}

// A null handle or missing device means nothing was acquired, so there is nothing to give back to
// the pool.
CommandBufferState::~CommandBufferState() {
  if (cb == VK_NULL_HANDLE || !device) return;
  // Never submitted, so the GPU never saw it.
  vkFreeCommandBuffers(device->device, device->command_pool, 1, &cb);
}

namespace {

// Narrows each channel to float for the float32 member of Vulkan's clear-colour union.
VkClearColorValue clear_color(const Color& color) {
  VkClearColorValue value{};
  value.float32[0] = static_cast<float>(color.r);
  value.float32[1] = static_cast<float>(color.g);
  value.float32[2] = static_cast<float>(color.b);
  value.float32[3] = static_cast<float>(color.a);
  return value;
}

// Fixed number of bind group slots per pass. set_bind_group rejects any index of 4 or more.
constexpr std::size_t kMaxBindGroups = 4;

// What render and compute passes share: the encoder they record into, the
// pipeline, and the bind groups, bound only when something draws or
// dispatches, since a pipeline's layout decides where they go.
template <typename PipelineState, VkPipelineBindPoint kBindPoint>
struct PassState {
  // Shared with the CommandEncoder, so errors in the pass invalidate the whole encoder and close
  // can clear pass_open.
  std::shared_ptr<CommandBufferState> encoder;
  std::shared_ptr<PipelineState> pipeline;
  std::array<std::shared_ptr<BindGroupState>, kMaxBindGroups> groups;
  // Slots whose group was set, or whose binding a layout change disturbed, since they were last
  // bound.
  std::array<bool, kMaxBindGroups> dirty{};
  // Set by close, or at creation when the pass could not begin. After that every call returns
  // early.
  bool ended = false;

  bool recording() const { return !ended && encoder->valid; }

  // invalid is the error message reported when next is missing or has no Vulkan pipeline.
  void set_pipeline(const std::shared_ptr<PipelineState>& next, std::string_view invalid) {
    if (!recording()) return;
    if (!next || next->pipeline == VK_NULL_HANDLE) {
      encoder->invalidate(invalid);
      return;
    }
    vkCmdBindPipeline(encoder->cb, kBindPoint, next->pipeline);
    // Vulkan may disturb earlier descriptor set bindings when a pipeline with a different layout
    // is bound, so every slot is rebound at the next draw or dispatch. The first pipeline needs no
    // fill because any slot set before it is already dirty.
    if (pipeline && pipeline->layout != next->layout) dirty.fill(true);
    pipeline = next;
    // Kept alive until the command buffer state is destroyed, since the recorded commands refer to
    // it.
    encoder->keep_alive.push_back(next);
  }

  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroupState>& group) {
    if (!recording()) return;
    if (index >= kMaxBindGroups || !group || group->set == VK_NULL_HANDLE) {
      encoder->invalidate("setting an invalid bind group");
      return;
    }
    // The group is only stored here. vkCmdBindDescriptorSets needs the pipeline layout, which may
    // not be bound yet.
    groups[index] = group;
    dirty[index] = true;
    encoder->keep_alive.push_back(group);
  }

  // Whether the pass can draw or dispatch: it needs a pipeline.
  bool has_pipeline(std::string_view without_pipeline) {
    // The caller's message is reported only when the pass is still recording and has no pipeline.
    if (!recording()) return false;
    if (!pipeline) {
      encoder->invalidate(without_pipeline);
      return false;
    }
    return true;
  }

  void flush_bind_groups() {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!groups[i] || !dirty[i]) continue;
      // Slots past the current layout's group count are skipped but stay dirty. For example, with
      // a two-group layout, a group at index 3 waits until a pipeline with room for it is bound.
      if (i >= pipeline->layout->groups.size()) continue;
      vkCmdBindDescriptorSets(encoder->cb, kBindPoint, pipeline->layout->layout,
                              static_cast<std::uint32_t>(i), 1, &groups[i]->set, 0, nullptr);
      dirty[i] = false;
    }
  }

  // Marks the pass ended; whether there is a command buffer to close it in.
  bool close() {
    // A second close returns false, so end records nothing twice and passes that failed to begin
    // never end.
    if (ended) return false;
    ended = true;
    // Frees the encoder for another pass, a copy or finish.
    encoder->pass_open = false;
    return encoder->cb != VK_NULL_HANDLE;
  }
};

// Whether a pass may begin on the encoder, which is invalidated if not.
bool can_begin_pass(CommandBufferState& encoder) {
  // Both checks run, so either misuse is reported. A null command buffer fails without a report,
  // because create_command_encoder already marked such an encoder invalid.
  if (encoder.pass_open) encoder.invalidate("beginning a pass while another is open");
  if (encoder.finished) encoder.invalidate("beginning a pass on a finished encoder");
  return encoder.valid && encoder.cb != VK_NULL_HANDLE;
}

// Whether a copy may be recorded on the encoder, which is invalidated if not.
bool can_copy(CommandBufferState& encoder) {
  // An encoder that is already invalid returns false without a second report.
  if (!encoder.valid || encoder.cb == VK_NULL_HANDLE) return false;
  if (encoder.pass_open || encoder.finished) {
    encoder.invalidate("copying inside a pass or after finishing");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------------------
// Render passes

struct RenderPassEncoder::Impl
    : detail::PassState<detail::RenderPipelineState, VK_PIPELINE_BIND_POINT_GRAPHICS> {
  // Attachment extent, which bounds set_viewport.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Render area, which bounds set_scissor_rect and sets the initial scissor.
  PixelRect area;
};

namespace {

// Sums in 64 bits so 32-bit edges cannot wrap. For example, x=10 and width=20 against an outer
// rectangle at x=0 with width 32 gives 30 ≤ 32, which is inside.
bool rect_inside(std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height,
                 const PixelRect& outer) {
  return x >= outer.x && y >= outer.y && x + width <= std::uint64_t{outer.x} + outer.width &&
         y + height <= std::uint64_t{outer.y} + outer.height;
}

// WebGPU's clip space has y up with the framebuffer's origin top left, so the
// Vulkan viewport is flipped.
void record_viewport(VkCommandBuffer cb, float x, float y, float width, float height,
                     float min_depth, float max_depth) {
  VkViewport viewport{};
  viewport.x = x;
  // For example, y=0 and height=600 give y=600 with height -600. Vulkan accepts a negative height
  // and then runs the viewport bottom to top.
  viewport.y = y + height;
  viewport.width = width;
  viewport.height = -height;
  viewport.minDepth = min_depth;
  viewport.maxDepth = max_depth;
  vkCmdSetViewport(cb, 0, 1, &viewport);
}

void record_scissor(VkCommandBuffer cb, const PixelRect& rect) {
  // The casts to int32 cannot go negative for positions that rect_inside has kept within the
  // attachment.
  VkRect2D scissor{{static_cast<std::int32_t>(rect.x), static_cast<std::int32_t>(rect.y)},
                   {rect.width, rect.height}};
  vkCmdSetScissor(cb, 0, 1, &scissor);
}

}  // namespace

RenderPassEncoder::RenderPassEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RenderPassEncoder::RenderPassEncoder(RenderPassEncoder&&) noexcept = default;
// A moved-from encoder has a null impl_ and does nothing. Otherwise a pass that was never ended is
// ended here.
RenderPassEncoder::~RenderPassEncoder() {
  if (impl_) end();
}

void RenderPassEncoder::set_pipeline(const RenderPipeline& pipeline) {
  impl_->set_pipeline(pipeline.state_, "setting an invalid render pipeline");
}

void RenderPassEncoder::set_bind_group(std::uint32_t index, const BindGroup& group) {
  impl_->set_bind_group(index, group.state_);
}

void RenderPassEncoder::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer,
                                          std::uint64_t offset) {
  auto& encoder = *impl_->encoder;
  if (!impl_->recording()) return;
  if (!buffer.valid() || !buffer.usage().contains(BufferUsage::Vertex)) {
    encoder.invalidate("setting a vertex buffer that is invalid or lacks the vertex usage");
    return;
  }
  // The offset is passed to Vulkan unchanged; only the buffer's validity and usage are checked
  // above.
  VkBuffer handle = buffer.state_->buffer;
  VkDeviceSize at = offset;
  vkCmdBindVertexBuffers(encoder.cb, slot, 1, &handle, &at);
  // The buffer is kept alive with the encoder state because the bound handle is used by later
  // draws.
  encoder.keep_alive.push_back(buffer.state_);
}

void RenderPassEncoder::set_viewport(float x, float y, float width, float height, float min_depth,
                                     float max_depth) {
  if (!impl_->recording()) return;
  // The sum is done in double so float rounding does not decide the bound. For example, x=700 and
  // width=200 on an 800-wide attachment give 900 > 800, which is rejected. Depth must satisfy 0 ≤
  // min ≤ max ≤ 1.
  bool inside = x >= 0.0f && y >= 0.0f && width >= 0.0f && height >= 0.0f &&
                double{x} + width <= impl_->width && double{y} + height <= impl_->height &&
                min_depth >= 0.0f && min_depth <= max_depth && max_depth <= 1.0f;
  if (!inside) {
    impl_->encoder->invalidate("setting a viewport outside the attachments");
    return;
  }
  record_viewport(impl_->encoder->cb, x, y, width, height, min_depth, max_depth);
}

void RenderPassEncoder::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height) {
  if (!impl_->recording()) return;
  // Checked against the render area, not the whole attachment, so a scissor never reaches outside
  // what the pass renders.
  if (!rect_inside(x, y, width, height, impl_->area)) {
    impl_->encoder->invalidate("setting a scissor rectangle outside the render area");
    return;
  }
  record_scissor(impl_->encoder->cb, PixelRect{x, y, width, height});
}

void RenderPassEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count,
                             std::uint32_t first_vertex, std::uint32_t first_instance) {
  if (!impl_->has_pipeline("drawing without a pipeline")) return;
  // Zero counts return after the pipeline check, so an empty draw without a pipeline still
  // invalidates the encoder.
  if (vertex_count == 0 || instance_count == 0) return;
  // Bind groups are flushed right before the draw so they use the layout of the pipeline bound at
  // that moment.
  impl_->flush_bind_groups();
  vkCmdDraw(impl_->encoder->cb, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPassEncoder::end() {
  // close returns false for an already-ended pass or a missing command buffer, so
  // vkCmdEndRendering is recorded only once per begun pass.
  if (!impl_ || !impl_->close()) return;
  auto& encoder = *impl_->encoder;
  vkCmdEndRendering(encoder.cb);
  // Closes the debug label opened by begin_render_pass.
  encoder.device->end_label(encoder.cb);
}

// ---------------------------------------------------------------------------
// Compute passes

struct ComputePassEncoder::Impl
    : detail::PassState<detail::ComputePipelineState, VK_PIPELINE_BIND_POINT_COMPUTE> {};

ComputePassEncoder::ComputePassEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ComputePassEncoder::ComputePassEncoder(ComputePassEncoder&&) noexcept = default;
ComputePassEncoder::~ComputePassEncoder() {
  if (impl_) end();
}

void ComputePassEncoder::set_pipeline(const ComputePipeline& pipeline) {
  impl_->set_pipeline(pipeline.state_, "setting an invalid compute pipeline");
}

void ComputePassEncoder::set_bind_group(std::uint32_t index, const BindGroup& group) {
  impl_->set_bind_group(index, group.state_);
}

void ComputePassEncoder::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (!impl_->has_pipeline("dispatching without a pipeline")) return;
  // As in draw, an empty dispatch records nothing but still needs a pipeline.
  if (x == 0 || y == 0 || z == 0) return;
  impl_->flush_bind_groups();
  vkCmdDispatch(impl_->encoder->cb, x, y, z);
}

void ComputePassEncoder::end() {
  if (!impl_ || !impl_->close()) return;
  // A compute pass has no rendering scope, so ending it only closes the debug label opened by
  // begin_compute_pass.
  impl_->encoder->device->end_label(impl_->encoder->cb);
}

// ---------------------------------------------------------------------------
// Command encoders

CommandEncoder Device::create_command_encoder(std::string_view label) const {
  auto state = std::make_shared<detail::CommandBufferState>();
  state->device = state_;
  state->label = std::string(label);
  state->cb = state_->acquire_command_buffer();
  CommandEncoder encoder;
  // If no command buffer could be acquired, the encoder is returned already invalid without a
  // report, and every later call returns early.
  if (state->cb == VK_NULL_HANDLE) {
    state->valid = false;
    encoder.state_ = std::move(state);
    return encoder;
  }
  // Recording starts here under the encoder label, so passes and copies can be recorded into cb
  // straight away.
  state_->begin_recording(state->cb, state->label);
  encoder.state_ = std::move(state);
  return encoder;
}

CommandEncoder::~CommandEncoder() = default;

RenderPassEncoder CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
  auto impl = std::make_unique<RenderPassEncoder::Impl>();
  impl->encoder = state_;
  auto& encoder = *state_;
  // A pass that cannot begin is returned already ended. Its calls do nothing, and its end records
  // nothing and leaves pass_open untouched.
  if (!detail::can_begin_pass(encoder)) {
    impl->ended = true;
    return RenderPassEncoder(std::move(impl));
  }

  std::optional<Extent3d> extent;
  // Returns the view's texture if it can be used as an attachment, otherwise null. The first
  // attachment accepted fixes extent, and later ones must match its width and height. depth must
  // match whether the format is Depth32Float. For example, an 800x600 colour attachment followed
  // by a 1024x768 depth attachment fails.
  auto check = [&](const TextureView& view, bool depth) -> detail::TextureState* {
    if (!view.state_ || view.state_->view == VK_NULL_HANDLE) return nullptr;
    auto& texture = *view.state_->texture;
    if (!texture.usage.contains(TextureUsage::RenderAttachment)) return nullptr;
    if ((texture.format == TextureFormat::Depth32Float) != depth) return nullptr;
    if (extent && (extent->width != texture.size.width || extent->height != texture.size.height)) {
      return nullptr;
    }
    extent = texture.size;
    return &texture;
  };

  // info points into this vector, which must live until vkCmdBeginRendering has been recorded.
  std::vector<VkRenderingAttachmentInfo> colors;
  for (const auto& attachment : descriptor.color_attachments) {
    detail::TextureState* texture = check(attachment.view, false);
    if (!texture) {
      encoder.invalidate(
          fmt::format("pass \"{}\" has an unusable colour attachment", descriptor.label));
      impl->ended = true;
      return RenderPassEncoder(std::move(impl));
    }
    VkRenderingAttachmentInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    info.imageView = attachment.view.state_->view;
    info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    info.loadOp =
        attachment.load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    info.storeOp = attachment.store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                                      : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    info.clearValue.color = detail::clear_color(attachment.clear_value);
    colors.push_back(info);
    // Keeps the view state alive along with the encoder state.
    encoder.keep_alive.push_back(attachment.view.state_);
  }
  VkRenderingAttachmentInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  detail::TextureState* depth_texture = nullptr;
  if (descriptor.depth_stencil_attachment) {
    const auto& attachment = *descriptor.depth_stencil_attachment;
    depth_texture = check(attachment.view, true);
    if (!depth_texture) {
      encoder.invalidate(
          fmt::format("pass \"{}\" has an unusable depth attachment", descriptor.label));
      impl->ended = true;
      return RenderPassEncoder(std::move(impl));
    }
    depth.imageView = attachment.view.state_->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = attachment.depth_load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR
                                                          : VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = attachment.depth_store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                                             : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Stencil is cleared to 0; no stencil attachment is set on the pass.
    depth.clearValue.depthStencil = {attachment.depth_clear_value, 0};
    encoder.keep_alive.push_back(attachment.view.state_);
  }
  // No colour attachment and no depth attachment means no extent and nothing to render into.
  if (!extent) {
    encoder.invalidate(fmt::format("pass \"{}\" has no attachment", descriptor.label));
    impl->ended = true;
    return RenderPassEncoder(std::move(impl));
  }

  if (descriptor.window && !detail::window_fits(encoder.device->limits, *descriptor.window)) {
    encoder.invalidate(fmt::format("pass \"{}\" draws through a window beyond the viewport limits",
                                   descriptor.label));
    impl->ended = true;
    return RenderPassEncoder(std::move(impl));
  }
  const PixelRect whole{0, 0, extent->width, extent->height};
  // Without an explicit area the whole attachment is used. A zero-sized area, or one extending
  // past the attachments, is rejected.
  const PixelRect area = descriptor.render_area.value_or(whole);
  if (area.width == 0 || area.height == 0 ||
      !rect_inside(area.x, area.y, area.width, area.height, whole)) {
    encoder.invalidate(
        fmt::format("pass \"{}\" has a render area outside its attachments", descriptor.label));
    impl->ended = true;
    return RenderPassEncoder(std::move(impl));
  }
  impl->width = extent->width;
  impl->height = extent->height;
  impl->area = area;

  encoder.device->begin_label(encoder.cb, descriptor.label);
  // Orders all earlier work before the layout transitions and the attachment writes.
  detail::full_barrier(encoder.cb);
  // A clear may drop the old contents only where it covers all of them.
  const bool clears_everything = area == whole;
  for (std::size_t i = 0; i < descriptor.color_attachments.size(); ++i) {
    auto& texture = *descriptor.color_attachments[i].view.state_->texture;
    // Discarding is also skipped when the texture is already in the target layout, since
    // transition then records no barrier at all.
    detail::transition(encoder.cb, texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       clears_everything && descriptor.color_attachments[i].load == LoadOp::Clear &&
                           texture.layout != VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  }
  if (depth_texture) {
    detail::transition(encoder.cb, *depth_texture, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                       clears_everything &&
                           descriptor.depth_stencil_attachment->depth_load == LoadOp::Clear &&
                           depth_texture->layout != VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  }

  VkRenderingInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  info.renderArea = {{static_cast<std::int32_t>(area.x), static_cast<std::int32_t>(area.y)},
                     {area.width, area.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = static_cast<std::uint32_t>(colors.size());
  info.pColorAttachments = colors.data();
  info.pDepthAttachment = depth_texture ? &depth : nullptr;
  // Attachment layouts were moved above, before rendering begins, because layout barriers cannot
  // be recorded inside the rendering scope.
  vkCmdBeginRendering(encoder.cb, &info);

  // With a window, the viewport covers the whole picture and is shifted by the window position, so
  // the attachments show only that window. For example, a window at (100,50) puts the viewport
  // origin at (-100,-50).
  if (const auto& window = descriptor.window) {
    record_viewport(encoder.cb, -static_cast<float>(window->x), -static_cast<float>(window->y),
                    static_cast<float>(window->picture_width),
                    static_cast<float>(window->picture_height), 0.0f, 1.0f);
  } else {
    record_viewport(encoder.cb, 0.0f, 0.0f, static_cast<float>(extent->width),
                    static_cast<float>(extent->height), 0.0f, 1.0f);
  }
  // The scissor starts as the render area; set_scissor_rect may narrow it later.
  record_scissor(encoder.cb, area);

  // Set only once everything has been recorded, so a failed begin never leaves a pass open.
  encoder.pass_open = true;
  return RenderPassEncoder(std::move(impl));
}

ComputePassEncoder CommandEncoder::begin_compute_pass(const ComputePassDescriptor& descriptor) {
  auto impl = std::make_unique<ComputePassEncoder::Impl>();
  impl->encoder = state_;
  auto& encoder = *state_;
  if (!detail::can_begin_pass(encoder)) {
    impl->ended = true;
    return ComputePassEncoder(std::move(impl));
  }
  encoder.device->begin_label(encoder.cb, descriptor.label);
  // Orders earlier work before the dispatches. No layouts change, since compute passes take no
  // attachments.
  detail::full_barrier(encoder.cb);
  encoder.pass_open = true;
  return ComputePassEncoder(std::move(impl));
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                                           const Buffer& destination,
                                           std::uint64_t destination_offset, std::uint64_t size) {
  auto& encoder = *state_;
  if (!detail::can_copy(encoder)) return;
  // Offsets and size must be multiples of 4 and within both buffers. For example, offset 128 with
  // size 128 fits a 256-byte buffer, but size 132 fails.
  if (!source.valid() || !destination.valid() || !source.usage().contains(BufferUsage::CopySrc) ||
      !destination.usage().contains(BufferUsage::CopyDst) || source_offset % 4 != 0 ||
      destination_offset % 4 != 0 || size % 4 != 0 || source_offset + size > source.size() ||
      destination_offset + size > destination.size()) {
    encoder.invalidate(fmt::format("copying {} bytes from \"{}\" at {} to \"{}\" at {}", size,
                                   source ? source.label() : "", source_offset,
                                   destination ? destination.label() : "", destination_offset));
    return;
  }
  // Validation runs before this, so a zero-size copy with bad arguments still invalidates the
  // encoder, while a valid one records nothing.
  if (size == 0) return;
  detail::full_barrier(encoder.cb);
  VkBufferCopy region{source_offset, destination_offset, size};
  vkCmdCopyBuffer(encoder.cb, source.state_->buffer, destination.state_->buffer, 1, &region);
  encoder.keep_alive.push_back(source.state_);
  encoder.keep_alive.push_back(destination.state_);
}

void CommandEncoder::copy_texture_to_buffer(const ImageCopyTexture& source,
                                            const ImageCopyBuffer& destination,
                                            Extent3d copy_size) {
  auto& encoder = *state_;
  if (!detail::can_copy(encoder)) return;
  const auto* texture = source.texture.state_.get();
  const auto& layout = destination.layout;
  // Only mip 0 and a single layer are allowed, with bytes_per_row a multiple of 256 that holds at
  // least one row of texels.
  bool ok =
      texture && texture->image != VK_NULL_HANDLE && destination.buffer.valid() &&
      texture->usage.contains(TextureUsage::CopySrc) &&
      destination.buffer.usage().contains(BufferUsage::CopyDst) && source.mip_level == 0 &&
      copy_size.depth_or_array_layers == 1 && layout.bytes_per_row % 256 == 0 &&
      layout.offset % 4 == 0 &&
      std::uint64_t{source.origin.x} + copy_size.width <= texture->size.width &&
      std::uint64_t{source.origin.y} + copy_size.height <= texture->size.height &&
      std::uint64_t{copy_size.width} * bytes_per_texel(texture->format) <= layout.bytes_per_row;
  // A rows_per_image of 0 means images are packed at the copy height.
  std::uint32_t rows = layout.rows_per_image ? layout.rows_per_image : copy_size.height;
  if (ok && copy_size.height > 0) {
    // The last row starts bytes_per_row × (height−1) bytes in and holds width × texel-size bytes.
    // For example, offset 0, 512 bytes per row and 100x10 texels at 4 bytes give 512×9+400 = 5008
    // bytes.
    std::uint64_t end = layout.offset +
                        std::uint64_t{layout.bytes_per_row} * (copy_size.height - 1) +
                        std::uint64_t{copy_size.width} * bytes_per_texel(texture->format);
    ok = end <= destination.buffer.size() && rows >= copy_size.height;
  }
  if (!ok) {
    encoder.invalidate("copying a texture into a buffer: invalid copy");
    return;
  }
  // Empty copies are filtered only after validation, as in copy_buffer_to_buffer.
  if (copy_size.width == 0 || copy_size.height == 0) return;
  auto& state = *source.texture.state_;
  detail::full_barrier(encoder.cb);
  // Not discarded, since the copy reads the texture's contents.
  detail::transition(encoder.cb, state, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, false);
  VkBufferImageCopy region{};
  region.bufferOffset = layout.offset;
  // Vulkan measures buffer rows in texels. For example, 512 bytes per row at 4 bytes per texel
  // gives 128.
  region.bufferRowLength = layout.bytes_per_row / bytes_per_texel(state.format);
  region.bufferImageHeight = rows;
  region.imageSubresource = {state.aspect(), 0, 0, 1};
  region.imageOffset = {static_cast<std::int32_t>(source.origin.x),
                        static_cast<std::int32_t>(source.origin.y), 0};
  region.imageExtent = {copy_size.width, copy_size.height, 1};
  vkCmdCopyImageToBuffer(encoder.cb, state.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         destination.buffer.state_->buffer, 1, &region);
  encoder.keep_alive.push_back(source.texture.state_);
  encoder.keep_alive.push_back(destination.buffer.state_);
}

CommandBuffer CommandEncoder::finish() {
  auto& encoder = *state_;
  // Both misuses are reported before the encoder is marked finished.
  if (encoder.pass_open) encoder.invalidate("finishing while a pass is open");
  if (encoder.finished) encoder.invalidate("finishing twice");
  // A second finish does not end the command buffer again.
  if (encoder.cb != VK_NULL_HANDLE && !encoder.finished) {
    detail::host_read_barrier(encoder.cb);
    vkEndCommandBuffer(encoder.cb);
  }
  encoder.finished = true;
  CommandBuffer buffer;
  buffer.state_ = state_;
  // The encoder gives up its state, so the returned CommandBuffer takes over this encoder's
  // reference.
  state_.reset();
  return buffer;
}

}  // namespace render::gpu
