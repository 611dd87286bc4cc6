#pragma once

// What the GPU layer's handles point to. Only the layer's own .cpp files
// include this.

#include <vulkan/vulkan.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/gpu/gpu.hpp"

namespace render::gpu::detail {

std::string vk_result_name(VkResult result);
VkFormat to_vk_format(TextureFormat format);

struct InstanceState {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  bool debug_utils = false;
  bool validation = false;
  std::mutex message_mutex;
  std::function<void(MessageSource, std::string_view)> on_message;

  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
  PFN_vkDestroyDebugUtilsMessengerEXT destroy_messenger = nullptr;

  void report(MessageSource source, std::string_view message);
  ~InstanceState();
};

struct AdapterState {
  std::shared_ptr<InstanceState> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  AdapterInfo info;
};

// Host-visible memory that queue writes go through on their way to the GPU.
struct StagingChunk {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* mapped = nullptr;
  std::uint64_t size = 0;
  std::uint64_t used = 0;
};

struct InFlight {
  SubmissionIndex index = 0;
  VkFence fence = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> command_buffers;
  std::vector<StagingChunk> staging;
  // Everything the submission's commands use, kept alive until it is done.
  std::vector<std::shared_ptr<void>> keep_alive;
};

struct PendingMap {
  std::shared_ptr<BufferState> buffer;
  SubmissionIndex after = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::function<void(base::Status)> callback;
  // A request that was refused; reported at the next poll.
  std::optional<std::string> error;
};

struct DeviceState {
  std::shared_ptr<AdapterState> adapter;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  VkPhysicalDeviceLimits limits{};
  bool lost = false;

  SubmissionIndex last_submitted = 0;
  SubmissionIndex last_completed = 0;
  std::deque<InFlight> in_flight;
  std::vector<VkFence> free_fences;
  std::vector<VkCommandBuffer> free_command_buffers;
  std::vector<StagingChunk> free_staging;

  // Queue writes waiting for the next submission.
  VkCommandBuffer pending_writes = VK_NULL_HANDLE;
  std::vector<StagingChunk> pending_staging;
  std::vector<std::shared_ptr<void>> pending_keep_alive;

  std::vector<PendingMap> pending_maps;
  std::function<void(std::string_view)> error_handler;
  std::uint64_t allocated_bytes = 0;

  InstanceState& instance() const { return *adapter->instance; }
  void report_error(std::string_view message);
  void set_name(VkObjectType type, std::uint64_t handle, const std::string& name);
  void begin_label(VkCommandBuffer cb, const std::string& name);
  void end_label(VkCommandBuffer cb);

  // Index of a memory type allowed by `type_bits` with every `required` flag,
  // preferring one that also has the `preferred` flags; -1 when none.
  int find_memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags required,
                       VkMemoryPropertyFlags preferred) const;
  VkDeviceMemory allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                          VkMemoryPropertyFlags preferred, VkMemoryPropertyFlags* chosen_flags);
  void free_memory(VkDeviceMemory memory, VkDeviceSize size);

  VkCommandBuffer acquire_command_buffer();
  VkFence acquire_fence();
  // Begins recording a command buffer that is submitted once.
  void begin_recording(VkCommandBuffer cb, const std::string& name);
  VkCommandBuffer pending_writes_buffer();
  // Room for `size` bytes of staging data (16-byte aligned) in a chunk of the
  // pending writes; returns the chunk and the offset in it.
  std::pair<StagingChunk*, std::uint64_t> stage(std::uint64_t size);
  // Records a queue write into the pending writes (no checks).
  void write(const std::shared_ptr<BufferState>& buffer, std::uint64_t offset,
             std::span<const std::byte> data);
  void destroy_staging(StagingChunk& chunk);

  SubmissionIndex submit(std::vector<std::shared_ptr<CommandBufferState>> buffers);
  // Retires finished submissions; with `wait`, first waits for all of them.
  base::Result<bool> poll(bool wait);
  void retire(InFlight& done);
  void run_ready_maps();

  ~DeviceState();
};

struct BufferState {
  std::shared_ptr<DeviceState> device;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t size = 0;
  std::uint64_t allocation_size = 0;
  BufferUsages usage;
  std::string label;
  bool host_coherent = true;
  std::byte* host = nullptr;  // persistently mapped host memory (map-read buffers)
  enum class Map { Unmapped, Pending, Mapped } map_state = Map::Unmapped;
  std::uint64_t mapped_offset = 0;
  std::uint64_t mapped_size = 0;
  ~BufferState();
};

struct TextureState {
  std::shared_ptr<DeviceState> device;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t allocation_size = 0;
  Extent3d size;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsages usage;
  std::string label;
  // The layout the recorded commands leave it in.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageAspectFlags aspect() const;
  ~TextureState();
};

struct TextureViewState {
  std::shared_ptr<TextureState> texture;
  VkImageView view = VK_NULL_HANDLE;
  ~TextureViewState();
};

struct BindGroupLayoutState {
  std::shared_ptr<DeviceState> device;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<BindGroupLayoutEntry> entries;
  ~BindGroupLayoutState();
};

struct BindGroupState {
  std::shared_ptr<DeviceState> device;
  std::shared_ptr<BindGroupLayoutState> layout;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BufferState>> buffers;
  ~BindGroupState();
};

struct PipelineLayoutState {
  std::shared_ptr<DeviceState> device;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BindGroupLayoutState>> groups;
  ~PipelineLayoutState();
};

struct ShaderModuleState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  struct Entry {
    ShaderStage stage;
    VkShaderModule module = VK_NULL_HANDLE;
  };
  std::unordered_map<std::string, Entry> entries;
  ~ShaderModuleState();
};

struct RenderPipelineState {
  std::shared_ptr<DeviceState> device;
  std::shared_ptr<PipelineLayoutState> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::vector<TextureFormat> color_formats;
  std::optional<TextureFormat> depth_format;
  ~RenderPipelineState();
};

struct ComputePipelineState {
  std::shared_ptr<DeviceState> device;
  std::shared_ptr<PipelineLayoutState> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ~ComputePipelineState();
};

struct CommandBufferState {
  std::shared_ptr<DeviceState> device;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::string label;
  bool valid = true;
  bool pass_open = false;
  bool finished = false;
  bool submitted = false;
  std::vector<std::shared_ptr<void>> keep_alive;
  void invalidate(std::string_view why);
  ~CommandBufferState();
};

struct SurfaceState {
  std::shared_ptr<InstanceState> instance;
  std::string label;
  std::shared_ptr<PresentTarget> target;
  Device device;
  std::optional<SurfaceConfiguration> configuration;
  CompositeAlphaMode effective_alpha = CompositeAlphaMode::PreMultiplied;
  Texture texture;
  Buffer readback;
};

// Whether a viewport spanning the window's picture from minus its origin
// lies within the limits.
bool window_fits(const VkPhysicalDeviceLimits& limits, const AttachmentWindow& window);

void memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access);
// A barrier after which every later command sees every earlier command's
// writes (and the host sees them too).
void full_barrier(VkCommandBuffer cb);
void host_read_barrier(VkCommandBuffer cb);
void transition(VkCommandBuffer cb, TextureState& texture, VkImageLayout layout, bool discard);

}  // namespace render::gpu::detail
