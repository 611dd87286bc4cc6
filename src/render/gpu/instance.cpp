// Instance, adapter choice and device creation.

#include <cstdio>
#include <cstring>
#include <utility>

#include "render/gpu/vk_internal.hpp"

namespace render::gpu {

namespace detail {

// Each listed code maps to its own enumerator name as text; any other value falls through to the
// default branch.
std::string vk_result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_NOT_READY:
      return "VK_NOT_READY";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    default:
      // Codes without a case are printed by number, so a result of -13 would read "VkResult -13".
      return fmt::format("VkResult {}", static_cast<int>(result));
  }
}

VkFormat to_vk_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb:
      return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb:
      return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Depth32Float:
      return VK_FORMAT_D32_SFLOAT;
  }
  // Reached only for a value outside the listed enumerators, which maps to VK_FORMAT_UNDEFINED
  // rather than a real format.
  return VK_FORMAT_UNDEFINED;
}

// The debug messenger callback can arrive on any thread that makes Vulkan calls, so the mutex
// gives the listener, or stderr, one message at a time.
void InstanceState::report(MessageSource source, std::string_view message) {
  std::lock_guard lock(message_mutex);
  if (on_message) {
    on_message(source, message);
  } else {
    // The message is a string_view that need not end in a null byte, so its length is passed to
    // %.*s explicitly.
    std::fprintf(stderr, "gpu: %.*s\n", static_cast<int>(message.size()), message.data());
  }
}

// The messenger is a child of the instance, so it must be destroyed first. A null messenger or an
// unloaded destroy function skips that step.
InstanceState::~InstanceState() {
  if (messenger != VK_NULL_HANDLE && destroy_messenger) {
    destroy_messenger(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

namespace {

// Forms one text line of level, message id name and message, with "-" or an empty string standing
// in for missing fields, and hands it to the InstanceState passed as user data.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT types,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                void* user) {
  auto* state = static_cast<InstanceState*>(user);
  // The messenger only subscribes to warnings and errors, so any severity without the error bit is
  // reported as a warning.
  const char* level =
      (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? "error" : "warning";
  std::string text =
      fmt::format("{} ({}): {}", level, data && data->pMessageIdName ? data->pMessageIdName : "-",
                  data && data->pMessage ? data->pMessage : "");
  // When several type bits are set, validation wins over performance, and performance wins over
  // general.
  MessageSource source =
      (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)    ? MessageSource::Validation
      : (types & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT) ? MessageSource::Performance
                                                                  : MessageSource::General;
  state->report(source, text);
  // VK_FALSE tells the layer not to abort the Vulkan call that raised the message.
  return VK_FALSE;
}

// The state pointer goes into pUserData, so the InstanceState must outlive the messenger. Its
// destructor keeps that order by destroying the messenger before the instance.
VkDebugUtilsMessengerCreateInfoEXT messenger_info(InstanceState* state) {
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                         VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = on_debug_message;
  info.pUserData = state;
  return info;
}

// Uses the two-call pattern: the first call reads only the count, and the second fills a vector of
// that size. An empty list returns false.
bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const auto& layer : layers) {
    if (std::strcmp(layer.layerName, name) == 0) return true;
  }
  return false;
}

// Same two-call pattern as has_layer, over the extensions the loader and its implicit layers
// offer.
bool has_instance_extension(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
  for (const auto& extension : extensions) {
    if (std::strcmp(extension.extensionName, name) == 0) return true;
  }
  return false;
}

// Device types without a case map to Other, which ranks between a virtual and a CPU device.
DeviceType device_type_of(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

// The queue family able to draw and compute, if the device can run us at all.
std::optional<std::uint32_t> usable_queue_family(VkPhysicalDevice physical) {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical, &properties);
  // A device below 1.3 is rejected before its features are queried, because the Vulkan 1.3 feature
  // struct would mean nothing to it.
  if (properties.apiVersion < VK_API_VERSION_1_3) return std::nullopt;

  VkPhysicalDeviceVulkan13Features features13{};
  features13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  VkPhysicalDeviceFeatures2 features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  features.pNext = &features13;
  vkGetPhysicalDeviceFeatures2(physical, &features);
  // request_device turns on exactly these three features, so a device lacking any of them is
  // skipped here rather than failing at vkCreateDevice.
  if (!features13.dynamicRendering || !features13.synchronization2 ||
      !features.features.robustBufferAccess) {
    return std::nullopt;
  }

  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  // The first family with both graphics and compute wins. With families {transfer only,
  // graphics|compute}, index 1 is returned.
  for (std::uint32_t i = 0; i < count; ++i) {
    VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    if ((families[i].queueFlags & needed) == needed && families[i].queueCount > 0) return i;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace detail

bool is_srgb(TextureFormat format) {
  return format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
}

// Every format listed above takes four bytes per texel: the 8-bit RGBA and BGRA variants, and the
// 32-bit depth format.
std::uint32_t bytes_per_texel(TextureFormat) { return 4; }

std::string_view format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
      return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb:
      return "Rgba8UnormSrgb";
    case TextureFormat::Bgra8Unorm:
      return "Bgra8Unorm";
    case TextureFormat::Bgra8UnormSrgb:
      return "Bgra8UnormSrgb";
    case TextureFormat::Depth32Float:
      return "Depth32Float";
  }
  return "?";
}

int adapter_rank(DeviceType type, PowerPreference preference) {
  // Low power puts an integrated GPU first, otherwise a discrete one comes first.
  // Any device that is not a CPU one outranks a CPU one: a software
  // rasteriser costs the user cores on every frame.
  bool low_power = preference == PowerPreference::LowPower;
  switch (type) {
    case DeviceType::DiscreteGpu:
      return low_power ? 1 : 0;
    case DeviceType::IntegratedGpu:
      return low_power ? 0 : 1;
    case DeviceType::VirtualGpu:
      // Virtual and Other rank the same under either preference; only the discrete and integrated
      // places swap.
      return 2;
    case DeviceType::Other:
      return 3;
    case DeviceType::Cpu:
      return 4;
  }
  // Reached only for a value outside the enumerators, which then ranks with CPU devices.
  return 4;
}

// Only after vkCreateInstance succeeds are the debug utils functions loaded and the messenger
// created. The shared InstanceState owns the instance and messenger handles, so adapters, surfaces
// and devices made from it keep it alive.
base::Result<Instance> Instance::create(const InstanceDescriptor& descriptor) {
  auto state = std::make_shared<detail::InstanceState>();
  state->on_message = descriptor.on_message;

  static constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
  std::vector<const char*> layers;
  if (descriptor.validation) {
    // The layer is checked up front, so its absence gives a readable error instead of
    // VK_ERROR_LAYER_NOT_PRESENT from vkCreateInstance.
    if (!detail::has_layer(kValidationLayer)) {
      return base::Error(
          fmt::format("the Vulkan validation layer {} is not installed", kValidationLayer));
    }
    layers.push_back(kValidationLayer);
    state->validation = true;
  }
  std::vector<const char*> extensions;
  // The extension is enabled whenever it is present, even when nobody listens, so the object
  // naming and label functions can still be loaded below.
  state->debug_utils = detail::has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  // Drivers report through the messenger too (lavapipe warns about valid
  // SPIR-V it ignores); without validation or a listener nobody asked.
  bool listen = state->debug_utils && (descriptor.validation || descriptor.on_message);
  if (state->debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "lumivale";
  app.pEngineName = "lumivale";
  app.apiVersion = VK_API_VERSION_1_3;

  // Built even when unused; it is only chained when listen is true.
  VkDebugUtilsMessengerCreateInfoEXT messenger = detail::messenger_info(state.get());
  // With validation, hazards between passes and copies are checked too.
  VkValidationFeatureEnableEXT enabled_checks[] = {
      VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT features{};
  features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
  // With validation on, the chain reads create info → validation features → messenger, so messages
  // raised during instance creation are delivered too.
  features.pNext = listen ? &messenger : nullptr;
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enabled_checks;

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // Without validation, the messenger is chained directly when listening. Otherwise the chain
  // stays empty.
  info.pNext = descriptor.validation ? static_cast<const void*>(&features)
               : listen              ? static_cast<const void*>(&messenger)
                                     : nullptr;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  VkResult result = vkCreateInstance(&info, nullptr, &state->instance);
  if (result != VK_SUCCESS) {
    // The handle is reset so the InstanceState destructor does not destroy whatever the failed
    // call left in it.
    state->instance = VK_NULL_HANDLE;
    return base::Error(
        fmt::format("creating the Vulkan instance failed ({})", detail::vk_result_name(result)));
  }

  if (state->debug_utils) {
    // Extension entry points are not exported by the loader and are looked up per instance. Any of
    // them can come back null, and callers must allow for that.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCreateDebugUtilsMessengerEXT"));
    state->destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(state->instance, "vkDestroyDebugUtilsMessengerEXT"));
    state->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(state->instance, "vkSetDebugUtilsObjectNameEXT"));
    state->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCmdBeginDebugUtilsLabelEXT"));
    state->end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCmdEndDebugUtilsLabelEXT"));
    // The messenger is made only when someone listens. A null create pointer leaves
    // state->messenger as it was, and the destructor checks for that.
    if (create && listen) create(state->instance, &messenger, nullptr, &state->messenger);
  }

  Instance instance;
  instance.state_ = std::move(state);
  return instance;
}

// A default-constructed Instance has no state and reports false.
bool Instance::validation_enabled() const { return state_ && state_->validation; }

std::optional<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  std::uint32_t count = 0;
  // A failed enumeration is treated like having no devices, so the caller gets an empty optional
  // rather than an error.
  if (vkEnumeratePhysicalDevices(state_->instance, &count, nullptr) != VK_SUCCESS) {
    return std::nullopt;
  }
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(state_->instance, &count, devices.data());

  std::shared_ptr<detail::AdapterState> best;
  // Starts above every rank adapter_rank can return (at most 4), so the first usable device always
  // becomes the best.
  int best_rank = 1 << 20;
  for (VkPhysicalDevice physical : devices) {
    auto family = detail::usable_queue_family(physical);
    if (!family) continue;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);
    DeviceType type = detail::device_type_of(properties.deviceType);
    // Forcing the fallback considers CPU devices only. Without one, no adapter is returned.
    if (options.force_fallback_adapter && type != DeviceType::Cpu) continue;
    int rank = adapter_rank(type, options.power_preference);
    // The comparison is strict, so among devices of equal rank the first one enumerated is kept.
    if (rank < best_rank) {
      best_rank = rank;
      best = std::make_shared<detail::AdapterState>();
      // The adapter holds the instance state through a shared pointer, so the instance outlives
      // every adapter taken from it.
      best->instance = state_;
      best->physical = physical;
      best->queue_family = *family;
      best->info = AdapterInfo{properties.deviceName, type};
    }
  }
  if (!best) return std::nullopt;
  Adapter adapter;
  adapter.state_ = std::move(best);
  return adapter;
}

AdapterInfo Adapter::info() const { return state_->info; }

// Creates one queue from the adapter's chosen family with the features usable_queue_family
// checked, then reads the memory properties and limits, makes a resettable command pool, and names
// the device and queue. The returned Device and Queue share one DeviceState.
base::Result<std::pair<Device, Queue>> Adapter::request_device(
    const DeviceDescriptor& descriptor) const {
  auto state = std::make_shared<detail::DeviceState>();
  state->adapter = state_;

  // queue_info keeps only a pointer to this value, so it must stay alive until vkCreateDevice
  // returns.
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = state_->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;

  VkPhysicalDeviceVulkan13Features features13{};
  features13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  features13.dynamicRendering = VK_TRUE;
  features13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceFeatures2 features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  features.pNext = &features13;
  // Out-of-range storage reads stay inside the buffer, as WGSL guarantees.
  features.features.robustBufferAccess = VK_TRUE;

  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;

  VkResult result = vkCreateDevice(state_->physical, &info, nullptr, &state->device);
  if (result != VK_SUCCESS) {
    // Cleared so that the DeviceState never holds a handle left behind by a failed creation.
    state->device = VK_NULL_HANDLE;
    return base::Error(
        fmt::format("creating the Vulkan device failed ({})", detail::vk_result_name(result)));
  }
  // Queue index 0 is the only one, because queueCount is 1.
  vkGetDeviceQueue(state->device, state_->queue_family, 0, &state->queue);
  vkGetPhysicalDeviceMemoryProperties(state_->physical, &state->memory_properties);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(state_->physical, &properties);
  state->limits = properties.limits;

  VkCommandPoolCreateInfo pool_info{};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // This flag lets each command buffer from the pool be reset on its own rather than only through
  // the whole pool.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = state_->queue_family;
  result = vkCreateCommandPool(state->device, &pool_info, nullptr, &state->command_pool);
  if (result != VK_SUCCESS) {
    return base::Error(
        fmt::format("creating the command pool failed ({})", detail::vk_result_name(result)));
  }

  state->set_name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(state->device),
                  descriptor.label);
  // The queue is named after the device label with "-queue" appended, for example "main" becomes
  // "main-queue".
  state->set_name(VK_OBJECT_TYPE_QUEUE, reinterpret_cast<std::uint64_t>(state->queue),
                  descriptor.label + "-queue");

  Device device;
  // Both handles point at the same DeviceState, so it lives until the last of them is gone.
  device.state_ = state;
  Queue queue;
  queue.state_ = state;
  return std::pair<Device, Queue>(std::move(device), std::move(queue));
}

}  // namespace render::gpu
