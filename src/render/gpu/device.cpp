// The device: memory, object creation, queue writes, submission, polling and
// buffer mapping.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "render/gpu/vk_internal.hpp"

namespace render::gpu {

namespace detail {

namespace {

// Staging chunks are at least 4 MiB (4 << 20 bytes). A single larger upload gets a chunk rounded
// up to a 64 KiB multiple instead.
constexpr std::uint64_t kStagingChunkSize = 4u << 20;
// At most this many idle staging chunks are cached after retirement; any beyond that are destroyed
// rather than kept mapped.
constexpr std::size_t kKeptStagingChunks = 4;

// Rounds up to the next multiple of alignment by integer division, e.g. align_up(13, 16) = (13 +
// 15) / 16 * 16 = 16, while 32 stays 32. A zero alignment would divide by zero.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Each requested stage sets its own Vulkan bit independently, so a binding visible to vertex and
// fragment gets both bits OR-ed together.
VkShaderStageFlags to_vk_stages(ShaderStages stages) {
  VkShaderStageFlags flags = 0;
  if (stages.contains(ShaderStage::Vertex)) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (stages.contains(ShaderStage::Fragment)) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (stages.contains(ShaderStage::Compute)) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
  return flags;
}

VkCompareOp to_vk_compare(CompareFunction compare) {
  switch (compare) {
    case CompareFunction::Never:
      return VK_COMPARE_OP_NEVER;
    case CompareFunction::Less:
      return VK_COMPARE_OP_LESS;
    case CompareFunction::Equal:
      return VK_COMPARE_OP_EQUAL;
    case CompareFunction::LessEqual:
      return VK_COMPARE_OP_LESS_OR_EQUAL;
    case CompareFunction::Greater:
      return VK_COMPARE_OP_GREATER;
    case CompareFunction::NotEqual:
      return VK_COMPARE_OP_NOT_EQUAL;
    case CompareFunction::GreaterEqual:
      return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case CompareFunction::Always:
      return VK_COMPARE_OP_ALWAYS;
  }
  // Reached only for a value outside the enumerators, which then behaves like Always.
  return VK_COMPARE_OP_ALWAYS;
}

VkBlendFactor to_vk_blend_factor(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::Zero:
      return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One:
      return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DstAlpha:
      return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  // Reached only for a value outside the enumerators; One leaves the operand unchanged.
  return VK_BLEND_FACTOR_ONE;
}

VkBlendOp to_vk_blend_op(BlendOperation operation) {
  switch (operation) {
    case BlendOperation::Add:
      return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract:
      return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract:
      return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min:
      return VK_BLEND_OP_MIN;
    case BlendOperation::Max:
      return VK_BLEND_OP_MAX;
  }
  // Reached only for a value outside the enumerators.
  return VK_BLEND_OP_ADD;
}

VkFormat to_vk_vertex_format(VertexFormat format) {
  switch (format) {
    case VertexFormat::Float32x2:
      return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x4:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
  // Any other vertex format yields VK_FORMAT_UNDEFINED, which is passed into the attribute
  // description as is.
  return VK_FORMAT_UNDEFINED;
}

// The whole of a mapped allocation, to flush or invalidate.
VkMappedMemoryRange whole_range(VkDeviceMemory memory) {
  VkMappedMemoryRange range{};
  range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
  range.memory = memory;
  range.offset = 0;
  range.size = VK_WHOLE_SIZE;
  return range;
}

// The module of a shader's entry point of the given stage; null if it has none.
const ShaderModuleState::Entry* find_entry(const std::shared_ptr<ShaderModuleState>& module,
                                           const std::string& name, ShaderStage stage) {
  // A null module, an unknown name or a name registered for a different stage all give null, so
  // callers report a missing entry point in each case.
  if (!module) return nullptr;
  auto it = module->entries.find(name);
  if (it == module->entries.end() || it->second.stage != stage) return nullptr;
  return &it->second;
}

VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module,
                                           const std::string& entry_point) {
  // pName borrows entry_point's characters, so the string must outlive the pipeline creation call
  // that reads this struct.
  VkPipelineShaderStageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage = stage;
  info.module = module;
  info.pName = entry_point.c_str();
  return info;
}

}  // namespace

// ---------------------------------------------------------------------------
// DeviceState

void DeviceState::report_error(std::string_view message) {
  // Without a handler from on_uncaptured_error, errors go to stderr. The message is printed with
  // an explicit length because a string_view need not be null-terminated.
  if (error_handler) {
    error_handler(message);
  } else {
    std::fprintf(stderr, "gpu error: %.*s\n", static_cast<int>(message.size()), message.data());
  }
}

void DeviceState::set_name(VkObjectType type, std::uint64_t handle, const std::string& name) {
  auto set = instance().set_object_name;
  // Object naming is optional. It is skipped when the debug-utils function was not loaded, for
  // null handles (such as objects whose creation failed) and for empty labels.
  if (!set || handle == 0 || name.empty()) return;
  VkDebugUtilsObjectNameInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  set(device, &info);
}

void DeviceState::begin_label(VkCommandBuffer cb, const std::string& name) {
  auto begin = instance().begin_label;
  // Labels are skipped when debug utils are absent or the name is empty. end_label still calls the
  // end function whenever it exists, so callers should pair labels only with non-empty names.
  if (!begin || name.empty()) return;
  VkDebugUtilsLabelEXT label{};
  label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
  label.pLabelName = name.c_str();
  begin(cb, &label);
}

void DeviceState::begin_recording(VkCommandBuffer cb, const std::string& name) {
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  // One-time submit fits the pool's lifecycle: after its submission retires, each command buffer
  // is reset and returned to free_command_buffers, never resubmitted as recorded.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &begin);
  set_name(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<std::uint64_t>(cb), name);
}

void DeviceState::end_label(VkCommandBuffer cb) {
  auto end = instance().end_label;
  if (end) end(cb);
}

int DeviceState::find_memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags required,
                                  VkMemoryPropertyFlags preferred) const {
  // The first type satisfying the required bits is remembered as a fallback. A later type that
  // also has every preferred bit wins immediately. Example: with type_bits 0b0110, only types 1
  // and 2 are considered. If type 1 is host-visible only and type 2 is host-visible and cached,
  // preferring cached returns 2.
  int fallback = -1;
  for (std::uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
    // Bit i of type_bits says whether memory type i can back this resource.
    if (!(type_bits & (1u << i))) continue;
    VkMemoryPropertyFlags flags = memory_properties.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    if ((flags & preferred) == preferred) return static_cast<int>(i);
    if (fallback < 0) fallback = static_cast<int>(i);
  }
  // -1 means no allowed type has all required bits, which allocate reports as an error.
  return fallback;
}

VkDeviceMemory DeviceState::allocate(const VkMemoryRequirements& requirements,
                                     VkMemoryPropertyFlags required,
                                     VkMemoryPropertyFlags preferred,
                                     VkMemoryPropertyFlags* chosen_flags) {
  // On success, the byte count is added to allocated_bytes, and the chosen type's property flags
  // are written through chosen_flags when given. Callers use them to learn whether host-visible
  // memory is also coherent.
  int type = find_memory_type(requirements.memoryTypeBits, required, preferred);
  if (type < 0) {
    report_error("no memory type fits the allocation");
    return VK_NULL_HANDLE;
  }
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = requirements.size;
  info.memoryTypeIndex = static_cast<std::uint32_t>(type);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkResult result = vkAllocateMemory(device, &info, nullptr, &memory);
  if (result != VK_SUCCESS) {
    report_error(fmt::format("allocating {} bytes of GPU memory failed ({})", requirements.size,
                             vk_result_name(result)));
    return VK_NULL_HANDLE;
  }
  allocated_bytes += requirements.size;
  if (chosen_flags) *chosen_flags = memory_properties.memoryTypes[type].propertyFlags;
  return memory;
}

void DeviceState::free_memory(VkDeviceMemory memory, VkDeviceSize size) {
  // Freeing a null allocation is a no-op, so destructors of objects whose allocation failed can
  // call this unconditionally.
  if (memory == VK_NULL_HANDLE) return;
  vkFreeMemory(device, memory, nullptr);
  // Clamped subtraction keeps the unsigned counter at zero instead of wrapping if more is freed
  // than was counted.
  allocated_bytes -= std::min<std::uint64_t>(allocated_bytes, size);
}

VkCommandBuffer DeviceState::acquire_command_buffer() {
  // Command buffers come back here from retire already reset, so a recycled one can be begun again
  // directly.
  if (!free_command_buffers.empty()) {
    VkCommandBuffer cb = free_command_buffers.back();
    free_command_buffers.pop_back();
    return cb;
  }
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = command_pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkResult result = vkAllocateCommandBuffers(device, &info, &cb);
  if (result != VK_SUCCESS) {
    report_error(fmt::format("allocating a command buffer failed ({})", vk_result_name(result)));
    return VK_NULL_HANDLE;
  }
  return cb;
}

VkFence DeviceState::acquire_fence() {
  if (!free_fences.empty()) {
    VkFence fence = free_fences.back();
    free_fences.pop_back();
    return fence;
  }
  VkFenceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  // New fences start unsignaled; recycled ones were reset in retire before being pooled.
  vkCreateFence(device, &info, nullptr, &fence);
  return fence;
}

VkCommandBuffer DeviceState::pending_writes_buffer() {
  // All queue writes and buffer zero fills until the next submit share one command buffer. Every
  // call after the first inserts a transfer-to-transfer barrier, so two writes to overlapping
  // bytes take effect in call order.
  if (pending_writes != VK_NULL_HANDLE) {
    // Writes to the same bytes must land in order.
    memory_barrier(pending_writes, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                   VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                   VK_ACCESS_2_TRANSFER_WRITE_BIT);
    return pending_writes;
  }
  VkCommandBuffer cb = acquire_command_buffer();
  if (cb == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  // Recording starts lazily on the first write after a submit; submit ends the recording and
  // clears pending_writes.
  begin_recording(cb, "queue-writes");
  // Earlier submissions may still read what these writes replace.
  full_barrier(cb);
  pending_writes = cb;
  return cb;
}

std::pair<StagingChunk*, std::uint64_t> DeviceState::stage(std::uint64_t size) {
  // Every staging slice is at least 4 bytes and a multiple of 16, which keeps later slices 16-byte
  // aligned. For example, a 5-byte request takes 16 bytes and a 20-byte request takes 32.
  size = align_up(std::max<std::uint64_t>(size, 4), 16);
  if (!pending_staging.empty()) {
    StagingChunk& last = pending_staging.back();
    // The newest pending chunk is filled first, so consecutive small writes share one chunk until
    // it runs out.
    if (last.used + size <= last.size) {
      std::uint64_t offset = last.used;
      last.used += size;
      return {&last, offset};
    }
  }
  // An idle chunk is reused only if it is large enough as a whole. It moves to the pending list so
  // it stays alive until the submit that reads it retires.
  for (auto it = free_staging.begin(); it != free_staging.end(); ++it) {
    if (it->size >= size) {
      pending_staging.push_back(*it);
      free_staging.erase(it);
      pending_staging.back().used = size;
      return {&pending_staging.back(), 0};
    }
  }
  StagingChunk chunk;
  // Example: a 5 MiB request is already a 64 KiB multiple, so the chunk is max(4 MiB, 5 MiB) = 5
  // MiB; a 100-byte request gets the standard 4 MiB.
  chunk.size = std::max(kStagingChunkSize, align_up(size, 1u << 16));
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = chunk.size;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device, &info, nullptr, &chunk.buffer) != VK_SUCCESS) {
    report_error("creating a staging buffer failed");
    return {nullptr, 0};
  }
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device, chunk.buffer, &requirements);
  chunk.memory = allocate(
      requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0,
      nullptr);
  if (chunk.memory == VK_NULL_HANDLE) {
    vkDestroyBuffer(device, chunk.buffer, nullptr);
    return {nullptr, 0};
  }
  vkBindBufferMemory(device, chunk.buffer, chunk.memory, 0);
  void* mapped = nullptr;
  // Chunks stay persistently mapped from creation until destroy_staging unmaps them.
  vkMapMemory(device, chunk.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
  chunk.mapped = static_cast<std::byte*>(mapped);
  set_name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(chunk.buffer), "staging");
  chunk.used = size;
  pending_staging.push_back(chunk);
  return {&pending_staging.back(), 0};
}

void DeviceState::write(const std::shared_ptr<BufferState>& buffer, std::uint64_t offset,
                        std::span<const std::byte> data) {
  // Callers must hold a pending-writes command buffer first. The data is copied into a staging
  // slice now, and a copy from that slice into the target is recorded for execution at the next
  // submit.
  if (data.empty()) return;
  VkCommandBuffer cb = pending_writes_buffer();
  if (cb == VK_NULL_HANDLE) return;
  auto [chunk, staged_at] = stage(data.size());
  if (!chunk) return;
  std::memcpy(chunk->mapped + staged_at, data.data(), data.size());
  VkBufferCopy region{staged_at, offset, data.size()};
  vkCmdCopyBuffer(cb, chunk->buffer, buffer->buffer, 1, &region);
  // The target buffer is kept alive until that submission retires, even if every handle to it is
  // dropped before then.
  pending_keep_alive.push_back(buffer);
}

void DeviceState::destroy_staging(StagingChunk& chunk) {
  // The buffer is destroyed before its memory is unmapped and freed. The chunk is then reset to
  // empty so a second call finds null handles and does nothing.
  if (chunk.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, chunk.buffer, nullptr);
  if (chunk.memory != VK_NULL_HANDLE) {
    vkUnmapMemory(device, chunk.memory);
    free_memory(chunk.memory, chunk.size);
  }
  chunk = StagingChunk{};
}

SubmissionIndex DeviceState::submit(std::vector<std::shared_ptr<CommandBufferState>> buffers) {
  // Every bad buffer is reported, not just the first. If any is bad, none of the given buffers are
  // submitted, but pending queue writes still are.
  bool all_valid = true;
  for (const auto& buffer : buffers) {
    if (!buffer || !buffer->valid || !buffer->finished || buffer->submitted) {
      all_valid = false;
      report_error(fmt::format("submitting command buffer \"{}\" that is {}",
                               buffer ? buffer->label : std::string(),
                               !buffer             ? "null"
                               : buffer->submitted ? "already submitted"
                               : !buffer->finished ? "not finished"
                                                   : "invalid"));
    }
  }
  if (!all_valid) buffers.clear();

  InFlight flight;
  std::vector<VkCommandBuffer> handles;
  if (pending_writes != VK_NULL_HANDLE) {
    // A final full barrier makes the queued writes visible to the command buffers submitted after
    // them in the same batch.
    full_barrier(pending_writes);
    vkEndCommandBuffer(pending_writes);
    // Pending writes are placed first in the batch, so buffers recorded before a write_buffer call
    // still see the written data.
    handles.push_back(pending_writes);
    flight.command_buffers.push_back(pending_writes);
    pending_writes = VK_NULL_HANDLE;
    // The staging chunks and kept objects of these writes move to the flight. They are released
    // only when its fence signals, so the GPU never reads a freed staging slice.
    flight.staging = std::move(pending_staging);
    pending_staging.clear();
    flight.keep_alive = std::move(pending_keep_alive);
    pending_keep_alive.clear();
  }
  for (auto& buffer : buffers) {
    handles.push_back(buffer->cb);
    flight.command_buffers.push_back(buffer->cb);
    // Ownership of the Vulkan handle passes to the flight. Clearing it and setting submitted makes
    // a second submit of the same buffer fail validation above.
    buffer->cb = VK_NULL_HANDLE;
    buffer->submitted = true;
    for (auto& object : buffer->keep_alive) flight.keep_alive.push_back(std::move(object));
    buffer->keep_alive.clear();
  }

  flight.fence = acquire_fence();
  // Submission indices start at 1 and grow by one per submit, including failed ones, so an index
  // can be compared with last_completed.
  flight.index = ++last_submitted;
  VkSubmitInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = static_cast<std::uint32_t>(handles.size());
  info.pCommandBuffers = handles.data();
  // Once the device is lost, the queue is never touched again and every later submit fails at
  // once.
  VkResult result = lost ? VK_ERROR_DEVICE_LOST : vkQueueSubmit(queue, 1, &info, flight.fence);
  if (result != VK_SUCCESS) {
    if (result == VK_ERROR_DEVICE_LOST) lost = true;
    report_error(fmt::format("submitting to the GPU queue failed ({})", vk_result_name(result)));
    // Nothing runs: hand everything back at once.
    vkDestroyFence(device, flight.fence, nullptr);
    flight.fence = VK_NULL_HANDLE;
    // Retiring the failed flight right away releases its resources and raises last_completed to
    // its index, so a pending map waiting on it resolves at the next poll.
    retire(flight);
    return flight.index;
  }
  in_flight.push_back(std::move(flight));
  return last_submitted;
}

void DeviceState::retire(InFlight& done) {
  // A null fence, as after a failed submit, skips fence recycling; otherwise the fence is reset
  // before it goes back to the pool.
  if (done.fence != VK_NULL_HANDLE) {
    vkResetFences(device, 1, &done.fence);
    free_fences.push_back(done.fence);
    done.fence = VK_NULL_HANDLE;
  }
  for (VkCommandBuffer cb : done.command_buffers) {
    vkResetCommandBuffer(cb, 0);
    free_command_buffers.push_back(cb);
  }
  done.command_buffers.clear();
  for (StagingChunk& chunk : done.staging) {
    chunk.used = 0;
    // Idle chunks beyond kKeptStagingChunks are destroyed, so memory held for staging after a
    // burst of uploads stays bounded.
    if (free_staging.size() < kKeptStagingChunks) {
      free_staging.push_back(chunk);
    } else {
      destroy_staging(chunk);
    }
  }
  done.staging.clear();
  done.keep_alive.clear();
  // Taking the maximum keeps last_completed from moving backwards.
  last_completed = std::max(last_completed, done.index);
}

base::Result<bool> DeviceState::poll(bool wait) {
  // A lost device fails every poll from then on without touching the GPU.
  if (lost) return base::Error("the GPU device was lost");
  if (wait && !in_flight.empty()) {
    std::vector<VkFence> fences;
    for (const auto& flight : in_flight) fences.push_back(flight.fence);
    // VK_TRUE waits for all in-flight fences, so after a successful wait every flight below is
    // retired.
    VkResult result = vkWaitForFences(device, static_cast<std::uint32_t>(fences.size()),
                                      fences.data(), VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
      if (result == VK_ERROR_DEVICE_LOST) lost = true;
      return base::Error(fmt::format("waiting for the GPU failed ({})", vk_result_name(result)));
    }
  }
  // Flights are retired strictly in submission order and the loop stops at the first unsignaled
  // fence. last_completed therefore names a point before which every submission has finished.
  while (!in_flight.empty()) {
    VkResult status = vkGetFenceStatus(device, in_flight.front().fence);
    if (status == VK_NOT_READY) break;
    if (status != VK_SUCCESS) {
      if (status == VK_ERROR_DEVICE_LOST) lost = true;
      return base::Error(fmt::format("reading a GPU fence failed ({})", vk_result_name(status)));
    }
    InFlight done = std::move(in_flight.front());
    in_flight.pop_front();
    retire(done);
  }
  // Maps run after retirement, so they see the newest last_completed. A mapping requested with
  // nothing submitted since completes on this same poll.
  run_ready_maps();
  // True means the GPU has no outstanding work from this device.
  return in_flight.empty();
}

void DeviceState::run_ready_maps() {
  // Ready entries are moved out before any callback runs, so a callback may call map_async or
  // unmap, which edit pending_maps, without disturbing this loop.
  std::vector<PendingMap> ready;
  for (auto it = pending_maps.begin(); it != pending_maps.end();) {
    if (it->after <= last_completed) {
      ready.push_back(std::move(*it));
      it = pending_maps.erase(it);
    } else {
      ++it;
    }
  }
  for (PendingMap& map : ready) {
    // Validation failures queued by map_async carry an error and are reported through the callback
    // without touching the buffer.
    if (map.error) {
      if (map.callback) map.callback(base::Error(*map.error));
      continue;
    }
    BufferState& buffer = *map.buffer;
    // An entry whose buffer is no longer Pending is dropped without calling its callback.
    if (buffer.map_state != BufferState::Map::Pending) continue;  // unmapped meanwhile
    if (!buffer.host_coherent) {
      // For non-coherent memory, the whole allocation is invalidated so the host sees what the GPU
      // wrote.
      VkMappedMemoryRange range = whole_range(buffer.memory);
      vkInvalidateMappedMemoryRanges(device, 1, &range);
    }
    buffer.map_state = BufferState::Map::Mapped;
    buffer.mapped_offset = map.offset;
    buffer.mapped_size = map.size;
    // The map state is updated before the callback runs, so the callback can call get_mapped_range
    // immediately.
    if (map.callback) map.callback(base::ok());
  }
}

DeviceState::~DeviceState() {
  if (device == VK_NULL_HANDLE) return;
  // Waiting for idle first means no flight is still executing. Their fences and staging can then
  // be destroyed without being retired in order.
  vkDeviceWaitIdle(device);
  if (pending_writes != VK_NULL_HANDLE) {
    vkEndCommandBuffer(pending_writes);
    // Pending writes are ended but never submitted. The command buffers themselves are freed with
    // the command pool below.
    free_command_buffers.push_back(pending_writes);
    pending_writes = VK_NULL_HANDLE;
  }
  for (auto& chunk : pending_staging) destroy_staging(chunk);
  pending_keep_alive.clear();
  for (auto& flight : in_flight) {
    if (flight.fence != VK_NULL_HANDLE) vkDestroyFence(device, flight.fence, nullptr);
    for (auto& chunk : flight.staging) destroy_staging(chunk);
  }
  in_flight.clear();
  for (auto& chunk : free_staging) destroy_staging(chunk);
  for (VkFence fence : free_fences) vkDestroyFence(device, fence, nullptr);
  // The pool is destroyed after everything recorded into its command buffers has been released,
  // and the device is destroyed last.
  if (command_pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, command_pool, nullptr);
  vkDestroyDevice(device, nullptr);
}

// ---------------------------------------------------------------------------
// Object states

BufferState::~BufferState() {
  // A state without a device owns no Vulkan objects, as for default-constructed handles.
  if (!device) return;
  // Map-read buffers stay mapped for their whole life, so the memory is unmapped here before the
  // buffer and memory are released.
  if (host && memory != VK_NULL_HANDLE) vkUnmapMemory(device->device, memory);
  if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device->device, buffer, nullptr);
  device->free_memory(memory, allocation_size);
}

VkImageAspectFlags TextureState::aspect() const {
  // Only Depth32Float uses the depth aspect; every other format is treated as color.
  return format == TextureFormat::Depth32Float ? VK_IMAGE_ASPECT_DEPTH_BIT
                                               : VK_IMAGE_ASPECT_COLOR_BIT;
}

TextureState::~TextureState() {
  if (!device) return;
  if (image != VK_NULL_HANDLE) vkDestroyImage(device->device, image, nullptr);
  device->free_memory(memory, allocation_size);
}

TextureViewState::~TextureViewState() {
  // Views reach the device through their texture, whose state the view keeps alive.
  if (view != VK_NULL_HANDLE) vkDestroyImageView(texture->device->device, view, nullptr);
}

BindGroupLayoutState::~BindGroupLayoutState() {
  if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->device, layout, nullptr);
}

BindGroupState::~BindGroupState() {
  if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->device, pool, nullptr);
}

PipelineLayoutState::~PipelineLayoutState() {
  if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device->device, layout, nullptr);
}

ShaderModuleState::~ShaderModuleState() {
  for (auto& [name, entry] : entries) {
    if (entry.module != VK_NULL_HANDLE)
      vkDestroyShaderModule(device->device, entry.module, nullptr);
  }
}

RenderPipelineState::~RenderPipelineState() {
  if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device->device, pipeline, nullptr);
}

ComputePipelineState::~ComputePipelineState() {
  if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device->device, pipeline, nullptr);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Buffers

std::uint64_t Buffer::size() const { return state_->size; }
BufferUsages Buffer::usage() const { return state_->usage; }
const std::string& Buffer::label() const { return state_->label; }
bool Buffer::valid() const { return state_ && state_->buffer != VK_NULL_HANDLE; }

void Buffer::map_async(MapMode, std::uint64_t offset, std::uint64_t size,
                       std::function<void(base::Status)> callback) const {
  // Validation problems do not fail at once: they are queued as an error entry, so the callback
  // always runs from a later poll, never from inside this call.
  auto& device = *state_->device;
  std::string problem;
  if (!state_->usage.contains(BufferUsage::MapRead)) {
    problem = "the buffer cannot be mapped for reading";
  } else if (state_->map_state != detail::BufferState::Map::Unmapped) {
    problem = "the buffer is already mapped or being mapped";
  } else if (offset % 8 != 0 || size % 4 != 0 || offset + size > state_->size) {
    problem = "the mapped range is misaligned or outside the buffer";
  } else if (!state_->host) {
    problem = "the buffer has no memory";
  }
  detail::PendingMap map;
  map.buffer = state_;
  map.offset = offset;
  map.size = size;
  map.callback = std::move(callback);
  if (!problem.empty()) {
    // Reported at the next poll, like every mapping outcome.
    map.after = 0;
    map.error = fmt::format("mapping \"{}\" failed: {}", state_->label, problem);
    device.pending_maps.push_back(std::move(map));
    return;
  }
  state_->map_state = detail::BufferState::Map::Pending;
  // The mapping waits for everything submitted so far. If last_submitted is 7, the callback fires
  // at the poll where last_completed reaches 7.
  map.after = device.last_submitted;
  device.pending_maps.push_back(std::move(map));
}

std::span<const std::byte> Buffer::get_mapped_range(std::uint64_t offset,
                                                    std::uint64_t size) const {
  // Empty spans signal failure: the buffer is not mapped, or the request leaves the window given
  // to map_async.
  if (state_->map_state != detail::BufferState::Map::Mapped) return {};
  if (offset < state_->mapped_offset ||
      offset + size > state_->mapped_offset + state_->mapped_size) {
    return {};
  }
  // The whole allocation was mapped when the buffer was created, so host plus offset addresses the
  // buffer from its start, not from the mapped window.
  return {state_->host + offset, static_cast<std::size_t>(size)};
}

void Buffer::unmap() const {
  auto& device = *state_->device;
  // Unmapping a buffer whose map is still pending cancels that request and reports an error to its
  // callback. Queued error entries are left alone and still report at the next poll.
  if (state_->map_state == detail::BufferState::Map::Pending) {
    for (auto it = device.pending_maps.begin(); it != device.pending_maps.end(); ++it) {
      if (it->buffer == state_ && !it->error) {
        auto callback = std::move(it->callback);
        device.pending_maps.erase(it);
        state_->map_state = detail::BufferState::Map::Unmapped;
        if (callback) callback(base::Error("the buffer was unmapped before its mapping completed"));
        return;
      }
    }
  }
  // Mapped and Unmapped buffers simply become Unmapped; the host pointer stays mapped for the
  // buffer's life.
  state_->map_state = detail::BufferState::Map::Unmapped;
}

Buffer Device::create_buffer(const BufferDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::BufferState>();
  state->device = state_;
  state->size = descriptor.size;
  state->usage = descriptor.usage;
  state->label = descriptor.label;

  // Every buffer can be a transfer destination because it is zero-filled by a fill command and may
  // receive queue writes.
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;  // zero fill and queue writes
  if (descriptor.usage.contains(BufferUsage::CopySrc)) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (descriptor.usage.contains(BufferUsage::Vertex)) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (descriptor.usage.contains(BufferUsage::Uniform)) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (descriptor.usage.contains(BufferUsage::Storage)) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;

  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // The Vulkan buffer is at least 4 bytes and a multiple of 4, while state->size keeps the
  // requested size. For example, 0 becomes 4 and 10 becomes 12.
  info.size = detail::align_up(std::max<std::uint64_t>(descriptor.size, 4), 4);
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult result = vkCreateBuffer(device.device, &info, nullptr, &state->buffer);
  if (result != VK_SUCCESS) {
    state->buffer = VK_NULL_HANDLE;
    device.report_error(fmt::format("creating buffer \"{}\" failed ({})", descriptor.label,
                                    detail::vk_result_name(result)));
    // Failed creation still returns a Buffer with state, whose valid() is false because the buffer
    // handle is null.
    Buffer invalid;
    invalid.state_ = std::move(state);
    return invalid;
  }
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device.device, state->buffer, &requirements);
  bool host_read = descriptor.usage.contains(BufferUsage::MapRead);
  VkMemoryPropertyFlags chosen = 0;
  state->memory =
      host_read ? device.allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &chosen)
                : device.allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &chosen);
  if (state->memory == VK_NULL_HANDLE) {
    vkDestroyBuffer(device.device, state->buffer, nullptr);
    state->buffer = VK_NULL_HANDLE;
    Buffer invalid;
    invalid.state_ = std::move(state);
    return invalid;
  }
  state->allocation_size = requirements.size;
  vkBindBufferMemory(device.device, state->buffer, state->memory, 0);
  device.set_name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(state->buffer),
                  descriptor.label);

  if (host_read) {
    // Coherence is taken from the type actually chosen. It decides whether flushes and
    // invalidations are needed on this buffer's mapping.
    state->host_coherent = (chosen & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    void* mapped = nullptr;
    vkMapMemory(device.device, state->memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    state->host = static_cast<std::byte*>(mapped);
    // Host-visible buffers are zeroed by the CPU at once; the flush publishes the zeros when the
    // memory is not coherent.
    std::memset(state->host, 0, info.size);
    if (!state->host_coherent) {
      VkMappedMemoryRange range = detail::whole_range(state->memory);
      vkFlushMappedMemoryRanges(device.device, 1, &range);
    }
  } else if (VkCommandBuffer cb = device.pending_writes_buffer()) {
    // Buffers start zero-filled.
    vkCmdFillBuffer(cb, state->buffer, 0, info.size, 0);
    // The zero fill runs at the next submit, before any command buffers in that batch, and the
    // buffer is kept alive until then.
    device.pending_keep_alive.push_back(state);
  }

  Buffer buffer;
  buffer.state_ = std::move(state);
  return buffer;
}

Buffer Device::create_buffer_init(const BufferInitDescriptor& descriptor) const {
  // The buffer is sized to the contents, so an empty contents span gives a 4-byte Vulkan buffer.
  Buffer buffer = create_buffer(
      BufferDescriptor{descriptor.label, descriptor.contents.size(), descriptor.usage});
  // DeviceState::write is called directly, skipping write_buffer's CopyDst and 4-byte alignment
  // checks. The contents reach the GPU at the next submit.
  if (buffer.valid()) state_->write(buffer.state_, 0, descriptor.contents);
  return buffer;
}

// ---------------------------------------------------------------------------
// Queue

void Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                         std::span<const std::byte> data) const {
  auto& device = *state_;
  if (data.empty()) return;
  if (!buffer.valid()) {
    device.report_error("writing to an invalid buffer");
    return;
  }
  auto& target = *buffer.state_;
  // Writes must target a CopyDst buffer with a 4-byte-aligned offset and length and stay inside
  // the requested size. For example, 8 bytes at offset 12 into a 16-byte buffer is refused.
  if (!target.usage.contains(BufferUsage::CopyDst) || offset % 4 != 0 || data.size() % 4 != 0 ||
      offset + data.size() > target.size) {
    device.report_error(fmt::format("writing {} bytes at {} into \"{}\" ({} bytes) is not allowed",
                                    data.size(), offset, target.label, target.size));
    return;
  }
  device.write(buffer.state_, offset, data);
}

void Queue::clear_buffer(const Buffer& buffer, std::uint64_t offset, std::uint64_t size) const {
  auto& device = *state_;
  // A zero-size clear does nothing and is not validated.
  if (size == 0) return;
  if (!buffer.valid()) {
    device.report_error("clearing an invalid buffer");
    return;
  }
  auto& target = *buffer.state_;
  if (!target.usage.contains(BufferUsage::CopyDst) || offset % 4 != 0 || size % 4 != 0 ||
      offset + size > target.size) {
    device.report_error(fmt::format("clearing {} bytes at {} of \"{}\" ({} bytes) is not allowed",
                                    size, offset, target.label, target.size));
    return;
  }
  VkCommandBuffer cb = device.pending_writes_buffer();
  if (cb == VK_NULL_HANDLE) return;
  // The fill is recorded with the queued writes, so it is ordered against them by the transfer
  // barrier and runs at the next submit.
  vkCmdFillBuffer(cb, target.buffer, offset, size, 0);
  device.pending_keep_alive.push_back(buffer.state_);
}

SubmissionIndex Queue::submit(std::vector<CommandBuffer> command_buffers) const {
  std::vector<std::shared_ptr<detail::CommandBufferState>> states;
  states.reserve(command_buffers.size());
  // The command buffer handles are moved from, so the caller's CommandBuffer objects are left
  // without state after this call.
  for (auto& buffer : command_buffers) states.push_back(std::move(buffer.state_));
  return state_->submit(std::move(states));
}

// ---------------------------------------------------------------------------
// Textures

Texture Device::create_texture(const TextureDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::TextureState>();
  state->device = state_;
  state->size = descriptor.size;
  // Zero widths and heights become 1, and the depth or layer count is forced to 1, since every
  // texture is one 2D image with one mip level.
  state->size.width = std::max(state->size.width, 1u);
  state->size.height = std::max(state->size.height, 1u);
  state->size.depth_or_array_layers = 1;
  state->format = descriptor.format;
  state->usage = descriptor.usage;
  state->label = descriptor.label;

  bool depth = descriptor.format == TextureFormat::Depth32Float;
  VkImageUsageFlags usage = 0;
  if (descriptor.usage.contains(TextureUsage::RenderAttachment)) {
    usage |=
        depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  if (descriptor.usage.contains(TextureUsage::CopySrc)) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (descriptor.usage.contains(TextureUsage::CopyDst)) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = detail::to_vk_format(descriptor.format);
  info.extent = {state->size.width, state->size.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult result = vkCreateImage(device.device, &info, nullptr, &state->image);
  if (result != VK_SUCCESS) {
    state->image = VK_NULL_HANDLE;
    device.report_error(fmt::format("creating texture \"{}\" failed ({})", descriptor.label,
                                    detail::vk_result_name(result)));
    Texture invalid;
    invalid.state_ = std::move(state);
    return invalid;
  }
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device.device, state->image, &requirements);
  state->memory = device.allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, nullptr);
  if (state->memory != VK_NULL_HANDLE) {
    state->allocation_size = requirements.size;
    vkBindImageMemory(device.device, state->image, state->memory, 0);
  } else {
    // When no memory can be found, the image is destroyed and a texture with a null image is
    // returned. Its views are then created empty, and set_name skips the null handle.
    vkDestroyImage(device.device, state->image, nullptr);
    state->image = VK_NULL_HANDLE;
  }
  device.set_name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(state->image),
                  descriptor.label);
  Texture texture;
  texture.state_ = std::move(state);
  return texture;
}

TextureView Texture::create_view() const {
  auto view = std::make_shared<detail::TextureViewState>();
  view->texture = state_;
  TextureView result;
  // A texture without an image yields a view with a null handle and reports nothing.
  if (state_->image == VK_NULL_HANDLE) {
    result.state_ = std::move(view);
    return result;
  }
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = state_->image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = detail::to_vk_format(state_->format);
  // The view covers the single mip level and single layer that create_texture makes.
  info.subresourceRange = {state_->aspect(), 0, 1, 0, 1};
  auto& device = *state_->device;
  VkResult result_code = vkCreateImageView(device.device, &info, nullptr, &view->view);
  if (result_code != VK_SUCCESS) {
    view->view = VK_NULL_HANDLE;
    device.report_error(fmt::format("creating a view of \"{}\" failed ({})", state_->label,
                                    detail::vk_result_name(result_code)));
  }
  device.set_name(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<std::uint64_t>(view->view),
                  state_->label);
  result.state_ = std::move(view);
  return result;
}

Extent3d Texture::size() const { return state_->size; }
TextureFormat Texture::format() const { return state_->format; }
const std::string& Texture::label() const { return state_->label; }

// ---------------------------------------------------------------------------
// Layouts and bind groups

BindGroupLayout Device::create_bind_group_layout(
    const BindGroupLayoutDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::BindGroupLayoutState>();
  state->device = state_;
  // The entries are kept so create_bind_group can match each binding number and type later.
  state->entries = descriptor.entries;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& entry : descriptor.entries) {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = entry.binding;
    // Uniform maps to a uniform-buffer descriptor; every other binding type becomes a storage
    // buffer.
    binding.descriptorType = entry.type == BufferBindingType::Uniform
                                 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                 : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    binding.descriptorCount = 1;
    binding.stageFlags = detail::to_vk_stages(entry.visibility);
    bindings.push_back(binding);
  }
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  if (vkCreateDescriptorSetLayout(device.device, &info, nullptr, &state->layout) != VK_SUCCESS) {
    state->layout = VK_NULL_HANDLE;
    device.report_error(fmt::format("creating bind group layout \"{}\" failed", descriptor.label));
  }
  device.set_name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT,
                  reinterpret_cast<std::uint64_t>(state->layout), descriptor.label);
  BindGroupLayout layout;
  layout.state_ = std::move(state);
  return layout;
}

BindGroup Device::create_bind_group(const BindGroupDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::BindGroupState>();
  state->device = state_;
  state->layout = descriptor.layout.state_;
  BindGroup group;
  // Each failure reports the reason and returns the partly built state. Its destructor releases
  // whatever handles were created.
  auto fail = [&](std::string why) {
    device.report_error(
        fmt::format("creating bind group \"{}\" failed: {}", descriptor.label, why));
    group.state_ = std::move(state);
    return group;
  };
  if (!state->layout || state->layout->layout == VK_NULL_HANDLE) return fail("invalid layout");

  std::uint32_t uniforms = 0;
  std::uint32_t storages = 0;
  // infos is sized once up front and never grows, so the pBufferInfo pointers taken into it stay
  // valid until vkUpdateDescriptorSets.
  std::vector<VkDescriptorBufferInfo> infos(descriptor.entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  // The loop is driven by the layout's entries. Descriptor entries with no matching layout binding
  // are ignored, and a missing one fails.
  for (const auto& layout_entry : state->layout->entries) {
    const BindGroupEntry* entry = nullptr;
    for (const auto& candidate : descriptor.entries) {
      // There is no break, so if two entries share a binding number, the later one is used.
      if (candidate.binding == layout_entry.binding) entry = &candidate;
    }
    if (!entry) return fail(fmt::format("binding {} has no buffer", layout_entry.binding));
    if (!entry->buffer.valid()) {
      return fail(fmt::format("binding {} holds an invalid buffer", layout_entry.binding));
    }
    bool uniform = layout_entry.type == BufferBindingType::Uniform;
    BufferUsage needed = uniform ? BufferUsage::Uniform : BufferUsage::Storage;
    if (!entry->buffer.usage().contains(needed)) {
      return fail(fmt::format("the buffer of binding {} lacks the usage", layout_entry.binding));
    }
    (uniform ? uniforms : storages) += 1;
    auto index = static_cast<std::size_t>(entry - descriptor.entries.data());
    // Each binding covers the whole buffer from offset 0.
    infos[index] = VkDescriptorBufferInfo{entry->buffer.state_->buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstBinding = layout_entry.binding;
    write.descriptorCount = 1;
    write.descriptorType =
        uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &infos[index];
    writes.push_back(write);
    // The group holds its buffers, so they outlive every use of the descriptor set.
    state->buffers.push_back(entry->buffer.state_);
  }

  std::vector<VkDescriptorPoolSize> sizes;
  if (uniforms) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms});
  if (storages) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, storages});
  VkDescriptorPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  if (vkCreateDescriptorPool(device.device, &pool_info, nullptr, &state->pool) != VK_SUCCESS) {
    state->pool = VK_NULL_HANDLE;
    return fail("no descriptor pool");
  }
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = state->pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &state->layout->layout;
  if (vkAllocateDescriptorSets(device.device, &allocate, &state->set) != VK_SUCCESS) {
    state->set = VK_NULL_HANDLE;
    return fail("no descriptor set");
  }
  // dstSet is known only after allocation, so it is filled in just before the descriptors are
  // written.
  for (auto& write : writes) write.dstSet = state->set;
  vkUpdateDescriptorSets(device.device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0,
                         nullptr);
  device.set_name(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(state->set),
                  descriptor.label);
  device.set_name(VK_OBJECT_TYPE_DESCRIPTOR_POOL, reinterpret_cast<std::uint64_t>(state->pool),
                  descriptor.label);
  group.state_ = std::move(state);
  return group;
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::PipelineLayoutState>();
  state->device = state_;
  std::vector<VkDescriptorSetLayout> layouts;
  for (const auto& group : descriptor.bind_group_layouts) {
    state->groups.push_back(group.state_);
    // A layout without state contributes a null set layout at its position, so set indices still
    // follow the order given.
    layouts.push_back(group.state_ ? group.state_->layout : VK_NULL_HANDLE);
  }
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = static_cast<std::uint32_t>(layouts.size());
  info.pSetLayouts = layouts.data();
  if (vkCreatePipelineLayout(device.device, &info, nullptr, &state->layout) != VK_SUCCESS) {
    state->layout = VK_NULL_HANDLE;
    device.report_error(fmt::format("creating pipeline layout \"{}\" failed", descriptor.label));
  }
  device.set_name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(state->layout),
                  descriptor.label);
  PipelineLayout layout;
  layout.state_ = std::move(state);
  return layout;
}

// ---------------------------------------------------------------------------
// Shaders and pipelines

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::ShaderModuleState>();
  state->device = state_;
  state->label = descriptor.label;
  for (const auto& entry : descriptor.entry_points) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize is in bytes while spirv holds 32-bit words. For example, 100 words give 400 bytes.
    info.codeSize = entry.spirv.size() * sizeof(std::uint32_t);
    info.pCode = entry.spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device.device, &info, nullptr, &module) != VK_SUCCESS) {
      device.report_error(fmt::format("creating shader module \"{}\" entry point {} failed",
                                      descriptor.label, entry.name));
      // A failing entry point is reported and left out of the module, so has_entry_point returns
      // false for it and pipelines that name it fail.
      continue;
    }
    device.set_name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(module),
                    descriptor.label);
    // Each entry point gets its own VkShaderModule, looked up by name and stage when building
    // pipelines.
    state->entries[entry.name] = detail::ShaderModuleState::Entry{entry.stage, module};
  }
  ShaderModule module;
  module.state_ = std::move(state);
  return module;
}

bool ShaderModule::has_entry_point(std::string_view name) const {
  return state_ && state_->entries.count(std::string(name)) > 0;
}

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::RenderPipelineState>();
  state->device = state_;
  state->layout = descriptor.layout.state_;
  RenderPipeline pipeline;
  auto fail = [&](std::string why) {
    device.report_error(
        fmt::format("creating render pipeline \"{}\" failed: {}", descriptor.label, why));
    pipeline.state_ = std::move(state);
    return pipeline;
  };
  if (!state->layout || state->layout->layout == VK_NULL_HANDLE) return fail("invalid layout");

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  const auto* vertex = detail::find_entry(descriptor.vertex.module.state_,
                                          descriptor.vertex.entry_point, ShaderStage::Vertex);
  // A vertex stage is required; the fragment stage is optional, and without one no color targets
  // are configured.
  if (!vertex) return fail("no vertex entry point " + descriptor.vertex.entry_point);
  stages.push_back(detail::stage_info(VK_SHADER_STAGE_VERTEX_BIT, vertex->module,
                                      descriptor.vertex.entry_point));
  if (descriptor.fragment) {
    const auto* fragment =
        detail::find_entry(descriptor.fragment->module.state_, descriptor.fragment->entry_point,
                           ShaderStage::Fragment);
    if (!fragment) return fail("no fragment entry point " + descriptor.fragment->entry_point);
    stages.push_back(detail::stage_info(VK_SHADER_STAGE_FRAGMENT_BIT, fragment->module,
                                        descriptor.fragment->entry_point));
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::size_t i = 0; i < descriptor.vertex.buffers.size(); ++i) {
    const auto& layout = descriptor.vertex.buffers[i];
    bindings.push_back(
        {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(layout.array_stride),
         layout.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                      : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const auto& attribute : layout.attributes) {
      attributes.push_back({attribute.shader_location, static_cast<std::uint32_t>(i),
                            detail::to_vk_vertex_format(attribute.format),
                            static_cast<std::uint32_t>(attribute.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo input_assembly{};
  input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  // Only the counts are fixed here. The viewport and scissor themselves are dynamic state, set
  // while recording.
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo rasterization{};
  rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  rasterization.cullMode = VK_CULL_MODE_NONE;
  rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rasterization.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

  VkPipelineDepthStencilStateCreateInfo depth_stencil{};
  depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // Depth testing is enabled only when a depth-stencil state is given. Stencil testing stays off,
  // with keep operations on both faces.
  if (descriptor.depth_stencil) {
    depth_stencil.depthTestEnable = VK_TRUE;
    depth_stencil.depthWriteEnable = descriptor.depth_stencil->depth_write_enabled;
    depth_stencil.depthCompareOp = detail::to_vk_compare(descriptor.depth_stencil->depth_compare);
    depth_stencil.stencilTestEnable = VK_FALSE;
    VkStencilOpState keep{
        VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0, 0, 0};
    depth_stencil.front = keep;
    depth_stencil.back = keep;
    depth_stencil.minDepthBounds = 0.0f;
    depth_stencil.maxDepthBounds = 1.0f;
    state->depth_format = descriptor.depth_stencil->format;
  }

  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> color_formats;
  if (descriptor.fragment) {
    for (const auto& target : descriptor.fragment->targets) {
      VkPipelineColorBlendAttachmentState blend{};
      blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                             VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
      // Without a blend state, the target writes all four channels unblended.
      if (target.blend) {
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = detail::to_vk_blend_factor(target.blend->color.src_factor);
        blend.dstColorBlendFactor = detail::to_vk_blend_factor(target.blend->color.dst_factor);
        blend.colorBlendOp = detail::to_vk_blend_op(target.blend->color.operation);
        blend.srcAlphaBlendFactor = detail::to_vk_blend_factor(target.blend->alpha.src_factor);
        blend.dstAlphaBlendFactor = detail::to_vk_blend_factor(target.blend->alpha.dst_factor);
        blend.alphaBlendOp = detail::to_vk_blend_op(target.blend->alpha.operation);
      }
      blends.push_back(blend);
      color_formats.push_back(detail::to_vk_format(target.format));
      // The pipeline records its color and depth formats alongside the Vulkan pipeline.
      state->color_formats.push_back(target.format);
    }
  }
  VkPipelineColorBlendStateCreateInfo color_blend{};
  color_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  color_blend.attachmentCount = static_cast<std::uint32_t>(blends.size());
  color_blend.pAttachments = blends.data();

  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  // Attachment formats are chained through pNext and no render pass is given, so this pipeline is
  // built for dynamic rendering.
  VkPipelineRenderingCreateInfo rendering{};
  rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
  rendering.colorAttachmentCount = static_cast<std::uint32_t>(color_formats.size());
  rendering.pColorAttachmentFormats = color_formats.data();
  rendering.depthAttachmentFormat = descriptor.depth_stencil
                                        ? detail::to_vk_format(descriptor.depth_stencil->format)
                                        : VK_FORMAT_UNDEFINED;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &input_assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  // The depth-stencil state is passed only when a depth attachment format is set.
  info.pDepthStencilState = descriptor.depth_stencil ? &depth_stencil : nullptr;
  info.pColorBlendState = &color_blend;
  info.pDynamicState = &dynamic;
  info.layout = state->layout->layout;
  VkResult result =
      vkCreateGraphicsPipelines(device.device, VK_NULL_HANDLE, 1, &info, nullptr, &state->pipeline);
  if (result != VK_SUCCESS) {
    state->pipeline = VK_NULL_HANDLE;
    return fail(detail::vk_result_name(result));
  }
  device.set_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(state->pipeline),
                  descriptor.label);
  pipeline.state_ = std::move(state);
  return pipeline;
}

ComputePipeline Device::create_compute_pipeline(const ComputePipelineDescriptor& descriptor) const {
  auto& device = *state_;
  auto state = std::make_shared<detail::ComputePipelineState>();
  state->device = state_;
  state->layout = descriptor.layout.state_;
  ComputePipeline pipeline;
  auto fail = [&](std::string why) {
    device.report_error(
        fmt::format("creating compute pipeline \"{}\" failed: {}", descriptor.label, why));
    pipeline.state_ = std::move(state);
    return pipeline;
  };
  if (!state->layout || state->layout->layout == VK_NULL_HANDLE) return fail("invalid layout");
  // A missing module is reported separately here, though find_entry would also return null for it.
  if (!descriptor.module.state_) return fail("no module");
  const auto* compute =
      detail::find_entry(descriptor.module.state_, descriptor.entry_point, ShaderStage::Compute);
  if (!compute) return fail("no compute entry point " + descriptor.entry_point);
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage =
      detail::stage_info(VK_SHADER_STAGE_COMPUTE_BIT, compute->module, descriptor.entry_point);
  info.layout = state->layout->layout;
  VkResult result =
      vkCreateComputePipelines(device.device, VK_NULL_HANDLE, 1, &info, nullptr, &state->pipeline);
  if (result != VK_SUCCESS) {
    state->pipeline = VK_NULL_HANDLE;
    return fail(detail::vk_result_name(result));
  }
  device.set_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(state->pipeline),
                  descriptor.label);
  pipeline.state_ = std::move(state);
  return pipeline;
}

// ---------------------------------------------------------------------------
// Device odds and ends

base::Result<bool> Device::poll(Maintain maintain) const {
  // Wait blocks until all in-flight work finishes; any other mode only retires what has already
  // finished.
  return state_->poll(maintain == Maintain::Wait);
}

void Device::on_uncaptured_error(std::function<void(std::string_view)> handler) const {
  // The handler replaces any earlier one and receives all later errors reported by report_error.
  state_->error_handler = std::move(handler);
}

std::uint64_t Device::allocated_bytes() const { return state_->allocated_bytes; }

bool Device::supports(const AttachmentWindow& window) const {
  return detail::window_fits(state_->limits, window);
}

bool detail::window_fits(const VkPhysicalDeviceLimits& limits, const AttachmentWindow& window) {
  const double lowest = limits.viewportBoundsRange[0];
  const double highest = limits.viewportBoundsRange[1];
  // The viewport starts at minus the window's origin and spans the picture.
  auto fits = [&](std::uint32_t origin, std::uint32_t extent, std::uint32_t max_extent) {
    // Zero extents and extents over the device's maximum viewport size are rejected. The
    // arithmetic is done in double so -origin cannot wrap around as unsigned.
    return extent >= 1 && extent <= max_extent && -double(origin) >= lowest &&
           -double(origin) + extent <= highest;
  };
  // Width is checked against the x limits and height against the y limits; both must fit.
  return fits(window.x, window.picture_width, limits.maxViewportDimensions[0]) &&
         fits(window.y, window.picture_height, limits.maxViewportDimensions[1]);
}

}  // namespace render::gpu
