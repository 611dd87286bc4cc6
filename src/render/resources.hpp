#pragma once

// The GPU resources every tree renderer builds the same way: the uniform
// block, the quad, three bind-group layouts, the four shader modules, seven
// pipelines and the depth target (OrganismPipelineResources), and the storage
// and instance buffers that one frame fills, with their bind groups
// (InstanceBuffers). Renderers differ only in colour format and pixel size.
// Buffers only grow.

#include <cstdint>
#include <string>

#include "render/composite.hpp"
#include "render/gpu/gpu.hpp"

namespace render::resources {

struct DepthTarget {
  gpu::Texture texture;
  gpu::TextureView view;
};

struct OrganismPipelineResources {
  gpu::Buffer uniform_buffer;  // one SceneUniforms
  gpu::Buffer quad_buffer;     // six vertices: position xy, texture uv
  gpu::BindGroupLayout common_layout;
  gpu::BindGroupLayout leaf_render_layout;
  gpu::BindGroupLayout leaf_compute_layout;
  gpu::ShaderModule branch_shader;
  gpu::ShaderModule leaf_shader;
  gpu::ShaderModule leaf_spring_shader;
  gpu::ShaderModule wind_shader;
  gpu::ComputePipeline leaf_spring_pipeline;
  gpu::RenderPipeline wind_pipeline;
  gpu::RenderPipeline branch_depth_pipeline;
  gpu::RenderPipeline branch_glow_pipeline;
  gpu::RenderPipeline branch_color_pipeline;
  gpu::RenderPipeline leaf_pipeline;
  gpu::RenderPipeline leaf_glow_pipeline;
  DepthTarget depth;
};

// A storage buffer with its capacity in elements.
struct StorageBuffer {
  gpu::Buffer buffer;
  std::uint64_t capacity = 0;
};

struct LeafSpringBuffers {
  gpu::Buffer a;
  gpu::Buffer b;
  std::uint64_t capacity = 0;  // of each, in elements
  gpu::BindGroup render_a;
  gpu::BindGroup render_b;
  gpu::BindGroup compute_a_to_b;  // reads A, writes B
  gpu::BindGroup compute_b_to_a;
  StorageBuffer water;
  // Which buffer holds the current spring state: 0 for A, 1 for B.
  std::uint32_t current = 0;

  const gpu::Buffer& buffer(std::uint32_t index) const { return index == 0 ? a : b; }
  const gpu::BindGroup& render_group(std::uint32_t index) const {
    return index == 0 ? render_a : render_b;
  }
  // The compute group that reads buffer `index` and writes the other.
  const gpu::BindGroup& compute_group_reading(std::uint32_t index) const {
    return index == 0 ? compute_a_to_b : compute_b_to_a;
  }
};

struct InstanceBuffers {
  StorageBuffer tree_states;
  StorageBuffer branch_states;
  StorageBuffer branch_raduvurors;
  StorageBuffer leaf_raduvurors;
  StorageBuffer leaf_states;
  StorageBuffer leaf_draw_order;
  StorageBuffer branch_draw_order;
  StorageBuffer wind;  // the vertex buffer of wind streak instances
  LeafSpringBuffers springs;
  gpu::BindGroup common_bind_group;
  composite::CompositeMemory memory;
};

// Element sizes and first capacities of the buffers.
inline constexpr std::uint64_t kTreeStateCapacity = 4096;
inline constexpr std::uint64_t kBranchStateCapacity = 131072;
inline constexpr std::uint64_t kWindCapacity = 4;

OrganismPipelineResources create_pipeline_resources(const gpu::Device& device,
                                                    gpu::TextureFormat color_format,
                                                    std::uint32_t width, std::uint32_t height);

InstanceBuffers create_instance_buffers(const gpu::Device& device,
                                        const gpu::Buffer& uniform_buffer,
                                        const gpu::BindGroupLayout& common_layout,
                                        const gpu::BindGroupLayout& leaf_render_layout,
                                        const gpu::BindGroupLayout& leaf_compute_layout);

// A zero-filled storage buffer "organism-{name}" of capacity elements.
gpu::Buffer create_storage_buffer(const gpu::Device& device, const std::string& name,
                                  std::uint64_t element_size, std::uint64_t capacity);

// The wind streak vertex buffer of capacity instances.
gpu::Buffer create_instance_buffer(const gpu::Device& device, std::uint64_t capacity);

// A Depth32Float target of max(width, 1) x max(height, 1) pixels.
DepthTarget create_depth_target(const gpu::Device& device, std::uint32_t width,
                                std::uint32_t height);

// The groups that read A and write B, and read B and write A.
std::pair<gpu::BindGroup, gpu::BindGroup> create_leaf_spring_compute_bind_groups(
    const gpu::Device& device, const gpu::BindGroupLayout& leaf_compute_layout,
    const gpu::Buffer& spring_a, const gpu::Buffer& spring_b, const gpu::Buffer& water);

gpu::BindGroup create_common_bind_group(const gpu::Device& device,
                                        const gpu::BindGroupLayout& common_layout,
                                        const gpu::Buffer& uniform_buffer,
                                        const InstanceBuffers& buffers);

gpu::BindGroup create_leaf_spring_render_bind_group(const gpu::Device& device,
                                                    const gpu::BindGroupLayout& layout,
                                                    const gpu::Buffer& spring,
                                                    const std::string& suffix);

}  // namespace render::resources
