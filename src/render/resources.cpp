/*
 * Builds the GPU objects the organism renderer draws with: the scene uniform buffer, three bind
 * group layouts, the shaders, one compute and six render pipelines, the depth target, and the
 * instance buffers with the bind groups that name them. create_pipeline_resources makes the
 * layouts that create_instance_buffers takes as input, so the layouts must exist first. A bind
 * group names particular buffers, so replacing a buffer means making its bind group again. Leaf
 * spring state lives in two buffers, a and b, with a compute bind group for each direction, so a
 * compute pass reads one and writes the other.
 */
#include "render/resources.hpp"

#include <algorithm>
#include <array>

#include "render/shaders.hpp"

namespace render::resources {

namespace {

using gpu::BufferBindingType;
using gpu::ShaderStage;

// Views one value's object representation as bytes, for uploading a plain struct such as the scene
// uniforms.
template <class T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::as_bytes(std::span<const T>(&value, 1));
}

// Blending for colours already multiplied by alpha: result = src + dst x (1 - src alpha), the same
// for colour and alpha; e.g. a source alpha of 0.25 keeps 75% of what lay below.
gpu::BlendState premultiplied_alpha() {
  gpu::BlendComponent component{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha,
                                gpu::BlendOperation::Add};
  return gpu::BlendState{component, component};
}

// Keeps the larger of source and destination per channel, so overlapping glow draws do not add up;
// the One factors leave both sides unscaled.
gpu::BlendState maximum() {
  gpu::BlendComponent component{gpu::BlendFactor::One, gpu::BlendFactor::One,
                                gpu::BlendOperation::Max};
  return gpu::BlendState{component, component};
}

// Each kQuad vertex is 16 bytes: a float pair at offset 0 (location 0) and another at offset 8
// (location 1), matching the four floats per row of the table.
gpu::VertexBufferLayout quad_layout() {
  return gpu::VertexBufferLayout{
      16,
      gpu::VertexStepMode::Vertex,
      {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}};
}

// Each wind instance is read per instance as six float4 attributes at offsets 0, 16, ..., 80, on
// locations 2 to 7 after the quad's 0 and 1. The 96-byte stride is written here by hand, while
// create_instance_buffer sizes by sizeof(composite::WindStreakGpuInstance), so the two must agree.
gpu::VertexBufferLayout wind_instance_layout() {
  gpu::VertexBufferLayout layout{96, gpu::VertexStepMode::Instance, {}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    layout.attributes.push_back({gpu::VertexFormat::Float32x4, 16u * i, 2 + i});
  }
  return layout;
}

// Uses the same Depth32Float format as create_depth_target's texture, which every depth-tested
// pipeline draws against.
gpu::DepthStencilState depth_test(bool write, gpu::CompareFunction compare) {
  return gpu::DepthStencilState{gpu::TextureFormat::Depth32Float, write, compare};
}

// The quad is centred horizontally and stands on its base.
constexpr std::array<float, 24> kQuad = {
    -0.5f, 0.0f, 0.0f, 0.0f,  //
    0.5f,  0.0f, 1.0f, 0.0f,  //
    0.5f,  1.0f, 1.0f, 1.0f,  //
    -0.5f, 0.0f, 0.0f, 0.0f,  //
    0.5f,  1.0f, 1.0f, 1.0f,  //
    -0.5f, 1.0f, 0.0f, 1.0f,  //
};

}  // namespace

// Capacity 0 still gets one element, e.g. 64-byte elements with capacity 0 give 64 bytes. CopyDst
// lets the queue fill the buffer and CopySrc lets its contents be copied out.
gpu::Buffer create_storage_buffer(const gpu::Device& device, const std::string& name,
                                  std::uint64_t element_size, std::uint64_t capacity) {
  // Buffers start zero-filled.
  return device.create_buffer(gpu::BufferDescriptor{
      "organism-" + name, element_size * std::max<std::uint64_t>(capacity, 1),
      gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc});
}

// Vertex buffer of wind instances; like the storage buffers, it holds at least one element.
gpu::Buffer create_instance_buffer(const gpu::Device& device, std::uint64_t capacity) {
  return device.create_buffer(gpu::BufferDescriptor{
      "organism-wind",
      sizeof(composite::WindStreakGpuInstance) * std::max<std::uint64_t>(capacity, 1),
      gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
}

// A zero width or height is raised to 1, so the texture always has at least one pixel each way;
// the view covers the whole texture.
DepthTarget create_depth_target(const gpu::Device& device, std::uint32_t width,
                                std::uint32_t height) {
  DepthTarget target;
  target.texture = device.create_texture(gpu::TextureDescriptor{
      "organism-depth-texture",
      gpu::Extent3d{std::max(width, 1u), std::max(height, 1u), 1},
      1,
      1,
      gpu::TextureFormat::Depth32Float,
      gpu::TextureUsage::RenderAttachment,
  });
  target.view = target.texture.create_view();
  return target;
}

// Every pipeline with a colour target is built for color_format, so that must be the format of the
// texture they draw into; width and height size only the depth target.
OrganismPipelineResources create_pipeline_resources(const gpu::Device& device,
                                                    gpu::TextureFormat color_format,
                                                    std::uint32_t width, std::uint32_t height) {
  OrganismPipelineResources resources;
  composite::SceneUniforms uniforms = composite::initial_scene_uniforms();
  // Starts from initial_scene_uniforms; CopyDst lets later frames overwrite it through the queue.
  resources.uniform_buffer = device.create_buffer_init(
      gpu::BufferInitDescriptor{"organism-scene-uniform-buffer", bytes_of(uniforms),
                                gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});

  // Binding 0 is the uniform, visible to all three stages; bindings 1 to 6 are read by vertex and
  // compute shaders, and binding 7 by vertex shaders only. The numbers must match
  // create_common_bind_group and the shaders.
  resources.common_layout = device.create_bind_group_layout(gpu::BindGroupLayoutDescriptor{
      "organism-common-bind-group-layout",
      {
          {0, ShaderStage::Vertex | ShaderStage::Fragment | ShaderStage::Compute,
           BufferBindingType::Uniform},
          {1, ShaderStage::Vertex | ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
          {2, ShaderStage::Vertex | ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
          {3, ShaderStage::Vertex | ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
          {4, ShaderStage::Vertex | ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
          {5, ShaderStage::Vertex | ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
          {6, ShaderStage::Vertex | ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
          {7, ShaderStage::Vertex, BufferBindingType::ReadOnlyStorage},
      }});
  resources.leaf_render_layout = device.create_bind_group_layout(gpu::BindGroupLayoutDescriptor{
      "organism-leaf-render-bind-group-layout",
      {{0, ShaderStage::Vertex, BufferBindingType::ReadOnlyStorage}}});
  // Binding 1 is the only writable one: the spring pass reads state from binding 0 and the water
  // buffer from binding 2, and writes the new state to binding 1.
  resources.leaf_compute_layout = device.create_bind_group_layout(gpu::BindGroupLayoutDescriptor{
      "organism-leaf-compute-bind-group-layout",
      {{0, ShaderStage::Compute, BufferBindingType::ReadOnlyStorage},
       {1, ShaderStage::Compute, BufferBindingType::Storage},
       {2, ShaderStage::Compute, BufferBindingType::ReadOnlyStorage}}});

  resources.quad_buffer = device.create_buffer_init(gpu::BufferInitDescriptor{
      "organism-quad-buffer", std::as_bytes(std::span<const float>(kQuad)),
      gpu::BufferUsage::Vertex});

  resources.branch_shader = device.create_shader_module(shaders::branch_module());
  resources.leaf_shader = device.create_shader_module(shaders::leaf_module());
  resources.leaf_spring_shader = device.create_shader_module(shaders::leaf_spring_module());
  resources.wind_shader = device.create_shader_module(shaders::wind_module());

  // Group 0 is the common layout in every pipeline; the leaf render and leaf compute pipelines add
  // their own layout as group 1.
  gpu::PipelineLayout common_pipeline_layout = device.create_pipeline_layout(
      gpu::PipelineLayoutDescriptor{"organism-common-pipeline-layout", {resources.common_layout}});
  gpu::PipelineLayout leaf_pipeline_layout = device.create_pipeline_layout(
      gpu::PipelineLayoutDescriptor{"organism-leaf-pipeline-layout",
                                    {resources.common_layout, resources.leaf_render_layout}});
  gpu::PipelineLayout leaf_compute_pipeline_layout = device.create_pipeline_layout(
      gpu::PipelineLayoutDescriptor{"organism-leaf-compute-pipeline-layout",
                                    {resources.common_layout, resources.leaf_compute_layout}});

  resources.leaf_spring_pipeline = device.create_compute_pipeline(gpu::ComputePipelineDescriptor{
      "organism-leaf-spring-compute-pipeline", leaf_compute_pipeline_layout,
      resources.leaf_spring_shader, "cs_main"});

  // Every render pipeline uses the vertex entry vs_main. With color_target false the pipeline has
  // no colour output, and an empty depth leaves it without depth testing.
  auto render_pipeline = [&](const char* label, const gpu::PipelineLayout& layout,
                             const gpu::ShaderModule& module,
                             std::vector<gpu::VertexBufferLayout> vertex_buffers,
                             const char* fragment_entry, std::optional<gpu::BlendState> blend,
                             bool color_target, std::optional<gpu::DepthStencilState> depth) {
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = label;
    descriptor.layout = layout;
    descriptor.vertex = gpu::VertexState{module, "vs_main", std::move(vertex_buffers)};
    gpu::FragmentState fragment{module, fragment_entry, {}};
    if (color_target) fragment.targets.push_back(gpu::ColorTargetState{color_format, blend});
    descriptor.fragment = std::move(fragment);
    descriptor.depth_stencil = depth;
    return device.create_render_pipeline(descriptor);
  };

  resources.wind_pipeline = render_pipeline(
      "organism-wind-pipeline", common_pipeline_layout, resources.wind_shader,
      {quad_layout(), wind_instance_layout()}, "fs_main", premultiplied_alpha(), true, {});
  // This pipeline writes depth with Less and has no colour target. The branch colour pipeline
  // tests LessEqual without writing depth, so a fragment equal to a depth written earlier still
  // passes.
  resources.branch_depth_pipeline = render_pipeline(
      "organism-branch-depth-pipeline", common_pipeline_layout, resources.branch_shader,
      {quad_layout()}, "fs_depth", {}, false, depth_test(true, gpu::CompareFunction::Less));
  // Glow pipelines have no depth test and use max blending, so glows show through geometry and
  // overlapping glows do not add.
  resources.branch_glow_pipeline =
      render_pipeline("organism-branch-glow-pipeline", common_pipeline_layout,
                      resources.branch_shader, {quad_layout()}, "fs_glow", maximum(), true, {});
  resources.branch_color_pipeline =
      render_pipeline("organism-branch-color-pipeline", common_pipeline_layout,
                      resources.branch_shader, {quad_layout()}, "fs_main", premultiplied_alpha(),
                      true, depth_test(false, gpu::CompareFunction::LessEqual));
  // Leaves test against the depth in the target but never write it, so leaves do not hide one
  // another by depth.
  resources.leaf_pipeline = render_pipeline(
      "organism-leaf-pipeline", leaf_pipeline_layout, resources.leaf_shader, {quad_layout()},
      "fs_main", premultiplied_alpha(), true, depth_test(false, gpu::CompareFunction::Less));
  resources.leaf_glow_pipeline =
      render_pipeline("organism-leaf-glow-pipeline", leaf_pipeline_layout, resources.leaf_shader,
                      {quad_layout()}, "fs_glow", maximum(), true, {});

  resources.depth = create_depth_target(device, width, height);
  return resources;
}

// Binding numbers follow common_layout. The group must be made again whenever any of these eight
// buffers is replaced.
gpu::BindGroup create_common_bind_group(const gpu::Device& device,
                                        const gpu::BindGroupLayout& common_layout,
                                        const gpu::Buffer& uniform_buffer,
                                        const InstanceBuffers& buffers) {
  return device.create_bind_group(
      gpu::BindGroupDescriptor{"organism-common-bind-group",
                               common_layout,
                               {
                                   {0, uniform_buffer},
                                   {1, buffers.tree_states.buffer},
                                   {2, buffers.branch_states.buffer},
                                   {3, buffers.branch_raduvurors.buffer},
                                   {4, buffers.leaf_raduvurors.buffer},
                                   {5, buffers.leaf_states.buffer},
                                   {6, buffers.leaf_draw_order.buffer},
                                   {7, buffers.branch_draw_order.buffer},
                               }});
}

gpu::BindGroup create_leaf_spring_render_bind_group(const gpu::Device& device,
                                                    const gpu::BindGroupLayout& layout,
                                                    const gpu::Buffer& spring,
                                                    const std::string& suffix) {
  return device.create_bind_group(gpu::BindGroupDescriptor{
      "organism-leaf-spring-render-bind-group-" + suffix, layout, {{0, spring}}});
}

// The two groups swap the roles of a and b, while water stays at binding 2 in both, so alternating
// them ping-pongs the spring state.
std::pair<gpu::BindGroup, gpu::BindGroup> create_leaf_spring_compute_bind_groups(
    const gpu::Device& device, const gpu::BindGroupLayout& leaf_compute_layout,
    const gpu::Buffer& spring_a, const gpu::Buffer& spring_b, const gpu::Buffer& water) {
  gpu::BindGroup a_to_b = device.create_bind_group(
      gpu::BindGroupDescriptor{"organism-leaf-spring-compute-bind-group-a-to-b",
                               leaf_compute_layout,
                               {{0, spring_a}, {1, spring_b}, {2, water}}});
  gpu::BindGroup b_to_a = device.create_bind_group(
      gpu::BindGroupDescriptor{"organism-leaf-spring-compute-bind-group-b-to-a",
                               leaf_compute_layout,
                               {{0, spring_b}, {1, spring_a}, {2, water}}});
  return {std::move(a_to_b), std::move(b_to_a)};
}

// Tree and branch states get their capacities from the composite constants; every other buffer
// starts with room for one element.
InstanceBuffers create_instance_buffers(const gpu::Device& device,
                                        const gpu::Buffer& uniform_buffer,
                                        const gpu::BindGroupLayout& common_layout,
                                        const gpu::BindGroupLayout& leaf_render_layout,
                                        const gpu::BindGroupLayout& leaf_compute_layout) {
  using namespace composite;
  InstanceBuffers buffers;
  // Pairs each buffer with its capacity, counted in elements rather than bytes.
  auto storage = [&](const char* name, std::uint64_t element_size, std::uint64_t capacity) {
    return StorageBuffer{create_storage_buffer(device, name, element_size, capacity), capacity};
  };
  buffers.tree_states = storage("tree-state", sizeof(CompositeTreeGpuState), kTreeStateCapacity);
  buffers.branch_states = storage("branch-state", sizeof(BranchGpuState), kBranchStateCapacity);
  buffers.branch_raduvurors = storage("branch-raduvuror", sizeof(BranchGpuRaduvuror), 1);
  buffers.leaf_raduvurors = storage("leaf-raduvuror", sizeof(LeafGpuRaduvuror), 1);
  buffers.leaf_states = storage("leaf-state", sizeof(LeafGpuState), 1);
  buffers.leaf_draw_order = storage("leaf-draw-order", sizeof(std::uint32_t), 1);
  buffers.branch_draw_order = storage("branch-draw-order", sizeof(std::uint32_t), 1);
  // Made only after all seven storage buffers exist, since the group names each of them.
  buffers.common_bind_group =
      create_common_bind_group(device, common_layout, uniform_buffer, buffers);

  LeafSpringBuffers& springs = buffers.springs;
  springs.a = create_storage_buffer(device, "leaf-spring-a", sizeof(LeafSpringGpuState), 1);
  springs.b = create_storage_buffer(device, "leaf-spring-b", sizeof(LeafSpringGpuState), 1);
  springs.capacity = 1;
  springs.render_a =
      create_leaf_spring_render_bind_group(device, leaf_render_layout, springs.a, "a");
  springs.render_b =
      create_leaf_spring_render_bind_group(device, leaf_render_layout, springs.b, "b");
  springs.water = storage("water-influence", sizeof(WaterInfluenceParticle), 1);
  std::tie(springs.compute_a_to_b, springs.compute_b_to_a) = create_leaf_spring_compute_bind_groups(
      device, leaf_compute_layout, springs.a, springs.b, springs.water.buffer);
  springs.current = 0;

  // The wind buffer is sized for kWindCapacity instances and is not bound in any bind group; it is
  // read as the pipeline's second vertex buffer.
  buffers.wind = StorageBuffer{create_instance_buffer(device, kWindCapacity), kWindCapacity};
  return buffers;
}

}  // namespace render::resources
