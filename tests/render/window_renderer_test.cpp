// The window renderer drawing many trees into a present target.

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "render/gpu_test_support.hpp"
#include "render/offscreen.hpp"

namespace {

using render::composite::LeafSpringGpuState;
using render::composite::OrganismScene;
using render::organism::OrganismRenderer;
using render_test::GpuTest;
using render_test::TestTarget;
namespace gpu = render::gpu;

// Tests OrganismRenderer as it draws many trees into a test present target: what it presents, the
// leaf spring state it keeps on the GPU, and how it handles surface status, backing scale and
// surface capabilities. Tree bundles a visual state, the frame resolved from it, an identity and a
// canvas rectangle; scene() hands out an OrganismScene that points at the Tree's own visual and
// frame, so a Tree must be resolved before its scene is built and must stay alive and unmoved
// while the scene is drawn. The spring helpers read the renderer's spring buffers back, where each
// drawn tree's leaves take consecutive slots in scene order, and compare states bit for bit or
// against exact zero. draw_through drives render_composite_scene directly with freshly made
// resources, so a whole picture can be compared with the same picture seen through an attachment
// window.
struct Tree {
  domain::visual::VisualOrganismState visual;
  domain::plant::CachedPlantFrame frame;
  std::uint64_t identity = 0;
  std::array<float, 4> canvas{0.0f, 0.0f, 100.0f, 100.0f};

  // Overwrites frame with a new resolution of visual at `time`, so changes to visual (wind, seed)
  // reach the renderer only after this is called.
  void resolve(const tuning::RenderTuning& tuning, float time) {
    frame = render_test::resolve_frame(visual, tuning, time);
  }
  // Scale is fixed at 0.5 here; tests that need another scale change it on the returned scene.
  OrganismScene scene() const {
    OrganismScene scene;
    scene.visual = &visual;
    scene.frame = &frame;
    scene.identity = identity;
    scene.canvas_rect = canvas;
    scene.scale = 0.5f;
    return scene;
  }
};

// Wraps OrganismRenderer::create and prints the error text when creation fails; scale is the
// backing scale, 1.0 unless given.
OrganismRenderer make_renderer(const render::organism::GraphicsContext& context,
                               std::shared_ptr<TestTarget> target, std::uint32_t width,
                               std::uint32_t height, double scale = 1.0) {
  auto renderer = OrganismRenderer::create(context, std::move(target), width, height, scale);
  EXPECT_TRUE(renderer.ok()) << renderer.error().to_string();
  return std::move(renderer).value();
}

// The spring state of `count` leaves from `first` in the renderer's current
// spring buffer.
std::vector<LeafSpringGpuState> springs_of(const render::organism::GraphicsContext& context,
                                           const OrganismRenderer& renderer, std::uint64_t first,
                                           std::uint64_t count) {
  // The spring storage has two buffers; `current` selects the one the last frame wrote. The whole
  // capacity is read back, then count states starting at slot first are copied out.
  const auto& springs = renderer.instance_buffers().springs;
  auto bytes = render_test::read_buffer(context, springs.buffer(springs.current),
                                        springs.capacity * sizeof(LeafSpringGpuState));
  std::vector<LeafSpringGpuState> states(count);
  // first and count are leaf slots, not bytes: first = leaves_a starts the copy at byte leaves_a *
  // sizeof(LeafSpringGpuState).
  std::memcpy(states.data(), bytes.data() + first * sizeof(LeafSpringGpuState),
              count * sizeof(LeafSpringGpuState));
  return states;
}

// Compares raw bytes, so -0.0 against 0.0 or two different NaNs count as different; vectors of
// unequal length are never equal.
bool same_bits(const std::vector<LeafSpringGpuState>& a, const std::vector<LeafSpringGpuState>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(LeafSpringGpuState)) == 0;
}

// At rest means every float of displacement_velocity and angle_state is exactly 0.0; an empty
// vector counts as at rest.
bool at_rest(const std::vector<LeafSpringGpuState>& states) {
  for (const auto& state : states) {
    for (const auto* row : {&state.displacement_velocity, &state.angle_state}) {
      for (float value : *row) {
        if (value != 0.0f) return false;
      }
    }
  }
  return true;
}

// Two renderers see the same two trees; for one frame the second draws them in the opposite order,
// and each tree's spring states must then appear in its new slot range unchanged bit for bit,
// matched by identity rather than by position.
TEST_F(GpuTest, SpringsFollowTheirTreesAcrossASwap) {
  tuning::RenderTuning tuning;
  // Fields in order: visual, frame, identity, canvas; the two 100×100 canvases sit side by side in
  // the 200×100 view.
  Tree a{render_test::grown_tree(0.0013f), {}, 0xa11ce, {0.0f, 0.0f, 100.0f, 100.0f}};
  Tree b{render_test::grown_tree(0.0029f), {}, 0xb0b, {100.0f, 0.0f, 100.0f, 100.0f}};
  auto control_target = std::make_shared<TestTarget>();
  auto swap_target = std::make_shared<TestTarget>();
  OrganismRenderer control = make_renderer(context(), control_target, 200, 100);
  OrganismRenderer swapped = make_renderer(context(), swap_target, 200, 100);
  auto draw = [&](OrganismRenderer& renderer, std::vector<const Tree*> trees, float time) {
    std::vector<OrganismScene> scenes;
    for (const Tree* tree : trees) scenes.push_back(tree->scene());
    renderer.render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, time,
                                                        12.0f);
  };

  // Wind displaces the leaves; then they swing back on their springs, so
  // their state depends on where they were.
  float time = 0.0f;
  for (int frame = 0; frame < 5; ++frame, time += 1.0f / 30.0f) {
    // Wind for frames 0 to 2, opposite in sign for a and b, then two still frames, so the leaves
    // are mid-swing and their states differ from rest and from each other.
    float wind = frame < 3 ? 0.9f : 0.0f;
    a.visual.ambient_wind = {wind, 0.0f};
    b.visual.ambient_wind = {-wind, 0.0f};
    a.resolve(tuning, time);
    b.resolve(tuning, time);
    draw(control, {&a, &b}, time);
    draw(swapped, {&a, &b}, time);
  }
  std::uint64_t leaves_a = a.frame.leaf_raduvurors.size();
  std::uint64_t leaves_b = b.frame.leaf_raduvurors.size();
  // Preconditions that keep the comparisons below from passing trivially: the trees differ in
  // structure and a's leaves are not at rest.
  ASSERT_NE(a.frame.structure_fingerprint, b.frame.structure_fingerprint);
  ASSERT_FALSE(at_rest(springs_of(context(), control, 0, leaves_a)));

  a.resolve(tuning, time);
  b.resolve(tuning, time);
  draw(control, {&a, &b}, time);
  // In this frame swapped draws b first, so b's leaves take slots 0 to leaves_b - 1 and a's start
  // at leaves_b, as the reads below expect.
  draw(swapped, {&b, &a}, time);
  EXPECT_TRUE(same_bits(springs_of(context(), control, 0, leaves_a),
                        springs_of(context(), swapped, leaves_b, leaves_a)));
  EXPECT_TRUE(same_bits(springs_of(context(), control, leaves_a, leaves_b),
                        springs_of(context(), swapped, 0, leaves_b)));

  // b is reshaped (a tree's leaf slots change with its seed): its leaves
  // start from rest, a's keep their state.
  time += 1.0f / 30.0f;
  std::uint64_t old_fingerprint = b.frame.structure_fingerprint;
  // A new seed changes b's structure fingerprint, checked just below; leaves_b is read again
  // because the reshaped tree may have another leaf count.
  b.visual.seed = 0.0031f;
  a.resolve(tuning, time);
  b.resolve(tuning, time);
  ASSERT_NE(b.frame.structure_fingerprint, old_fingerprint);
  leaves_b = b.frame.leaf_raduvurors.size();
  draw(control, {&a, &b}, time);
  draw(swapped, {&b, &a}, time);
  // a kept its identity and structure, so its spring state carries on in both renderers and still
  // matches across the two slot orders.
  auto control_a = springs_of(context(), control, 0, leaves_a);
  EXPECT_FALSE(at_rest(control_a));
  EXPECT_TRUE(same_bits(control_a, springs_of(context(), swapped, leaves_b, leaves_a)));
  // b's reshaped leaves start at rest in both renderers, whichever slots they now take.
  EXPECT_TRUE(at_rest(springs_of(context(), swapped, 0, leaves_b)));
  EXPECT_TRUE(at_rest(springs_of(context(), control, leaves_a, leaves_b)));
}

// The spring state of one leaf in each of the renderer's two spring buffers.
std::array<LeafSpringGpuState, 2> both_springs_of(const render::organism::GraphicsContext& context,
                                                  const OrganismRenderer& renderer,
                                                  std::uint32_t leaf) {
  // Reads slot `leaf` from both spring buffers, 0 and 1, whichever is current, so a test can see
  // whether either copy was written.
  const auto& springs = renderer.instance_buffers().springs;
  std::array<LeafSpringGpuState, 2> states;
  for (std::uint32_t which : {0u, 1u}) {
    auto bytes = render_test::read_buffer(context, springs.buffer(which),
                                          springs.capacity * sizeof(LeafSpringGpuState));
    std::memcpy(&states[which], bytes.data() + leaf * sizeof(LeafSpringGpuState),
                sizeof(LeafSpringGpuState));
  }
  return states;
}

// The tree is drawn after `first`, so its leaf slot s sits at offset + s in the spring buffers,
// offset being first's leaf count.
TEST_F(GpuTest, OnlyDrawnLeavesStepTheirSprings) {
  tuning::RenderTuning tuning;
  Tree tree{render_test::grown_tree(), {}, 7, {0.0f, 0.0f, 100.0f, 100.0f}};
  auto target = std::make_shared<TestTarget>();
  OrganismRenderer renderer = make_renderer(context(), target, 100, 100);
  float time = 0.0f;
  tree.resolve(tuning, time);
  // Draw order before any hiding; held and entering are the first and second slots in it whose
  // kind is Leaf, asserted to exist and to differ.
  const std::vector<std::uint32_t> visible = tree.frame.leaf_draw_order;
  auto is_leaf = [&](std::uint32_t slot) {
    return tree.frame.leaf_states[slot].kind == domain::plant::LeafKind::Leaf;
  };
  auto leaf_at = std::find_if(visible.begin(), visible.end(), is_leaf);
  ASSERT_NE(leaf_at, visible.end());
  const std::uint32_t held = *leaf_at;
  auto other_at = std::find_if(visible.begin(), visible.end(),
                               [&](std::uint32_t slot) { return is_leaf(slot) && slot != held; });
  ASSERT_NE(other_at, visible.end());
  const std::uint32_t entering = *other_at;
  Tree first{render_test::grown_tree(0.0029f), {}, 8, {0.0f, 0.0f, 100.0f, 100.0f}};
  first.resolve(tuning, time);
  const auto offset = static_cast<std::uint32_t>(first.frame.leaf_raduvurors.size());
  // One frame of the tree, with `first` drawn before it unless asked not to.
  auto frame = [&](std::array<float, 2> wind, std::vector<std::uint32_t> hidden,
                   bool with_first = true) {
    tree.visual.ambient_wind = wind;
    tree.resolve(tuning, time);
    // Hidden slots are removed from the draw order after resolving, so the renderer gets a frame
    // in which those leaves are not drawn.
    std::erase_if(tree.frame.leaf_draw_order, [&](std::uint32_t slot) {
      return std::find(hidden.begin(), hidden.end(), slot) != hidden.end();
    });
    std::vector<OrganismScene> scenes;
    if (with_first) {
      first.resolve(tuning, time);
      scenes.push_back(first.scene());
    }
    scenes.push_back(tree.scene());
    renderer.render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, time,
                                                        12.0f);
    // Each call advances time by one 30 Hz frame after drawing.
    time += 1.0f / 30.0f;
  };
  auto at_rest_in_both = [&](std::uint32_t slot) {
    auto states = both_springs_of(context(), renderer, slot);
    // True only if the slot is exactly zero in both buffers.
    return at_rest({states[0], states[1]});
  };

  // Wind bends every drawn leaf; a leaf not drawn stays at rest in both buffers.
  for (int i = 0; i < 3; ++i) frame({0.9f, 0.0f}, {entering});
  // held was drawn in wind for three frames, so its current state has moved; entering, never
  // drawn, is zero in both buffers.
  ASSERT_FALSE(at_rest(springs_of(context(), renderer, offset + held, 1)));
  EXPECT_TRUE(at_rest_in_both(offset + entering));

  // A leaf that stops being drawn keeps its last states while the wind turns.
  auto before = both_springs_of(context(), renderer, offset + held);
  // The wind reverses while held is hidden as well; its states in both buffers must stay byte for
  // byte as they were.
  for (int i = 0; i < 3; ++i) frame({-0.9f, 0.0f}, {entering, held});
  auto after = both_springs_of(context(), renderer, offset + held);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), sizeof(before)), 0);
  EXPECT_TRUE(at_rest_in_both(offset + entering));

  // Drawn again in still air: the held leaf swings back from where it was,
  // the new one starts at rest and stays there.
  frame({0.0f, 0.0f}, {});
  EXPECT_FALSE(at_rest(springs_of(context(), renderer, offset + held, 1)));
  // entering starts from zero and, with no wind, stays exactly zero after its first step.
  EXPECT_TRUE(at_rest(springs_of(context(), renderer, offset + entering, 1)));

  // The tree before it goes: the hidden leaf moves along in both buffers.
  auto last = springs_of(context(), renderer, offset + held, 1);
  // Without `first` the tree's leaves move down to start at slot 0. held stays hidden, yet its
  // state must appear at slot held in both buffers, equal to what the current buffer held at
  // offset + held.
  frame({0.0f, 0.0f}, {held}, false);
  auto both = both_springs_of(context(), renderer, held);
  EXPECT_TRUE(same_bits(last, {both[0]}));
  EXPECT_TRUE(same_bits(last, {both[1]}));
}

// Backing scale 2.0 turns the 120×100 view into a 240×200 frame, and the canvas (10, 0, 100, 100)
// into the pixel region (20, 0, 200, 200).
TEST_F(GpuTest, ClearSurfaceLeavesTheViewTransparent) {
  tuning::RenderTuning tuning;
  auto target = std::make_shared<TestTarget>();
  OrganismRenderer renderer = make_renderer(context(), target, 120, 100, 2.0);
  Tree tree{render_test::grown_tree(), {}, 1, {10.0f, 0.0f, 100.0f, 100.0f}};
  tree.resolve(tuning, 0.0f);
  std::vector<OrganismScene> scenes{tree.scene()};
  renderer.render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, 0.0f,
                                                      12.0f);
  ASSERT_EQ(target->frames.size(), 1u);
  const gpu::PresentedFrame& drawn = target->frames.back();
  EXPECT_EQ(drawn.width, 240u);
  EXPECT_EQ(drawn.height, 200u);
  EXPECT_EQ(drawn.alpha_mode, gpu::CompositeAlphaMode::PreMultiplied);
  // Only the tree's canvas is read back.
  ASSERT_EQ(drawn.regions.size(), 1u);
  EXPECT_EQ(drawn.regions[0].rect, (gpu::PixelRect{20, 0, 200, 200}));
  std::vector<std::uint8_t> picture = target->last_picture();
  EXPECT_TRUE(render_test::any_pixel_drawn(picture));
  render_test::keep_picture("window-one-tree", drawn.width, drawn.height, picture);

  // Clearing presents one more frame that has no regions and no drawn pixels.
  renderer.clear_surface(context());
  ASSERT_EQ(target->frames.size(), 2u);
  EXPECT_FALSE(render_test::any_pixel_drawn(target->last_picture()));
  EXPECT_TRUE(target->frames.back().regions.empty());

  // No scenes: nothing is drawn, the view keeps its last picture.
  renderer.render_many_with_scenes_and_wind_particles(context(), {}, false, tuning, 0.1f, 12.0f);
  // An empty scene list presents nothing, so the count stays at 2 and the target keeps the cleared
  // frame.
  EXPECT_EQ(target->frames.size(), 2u);
}

// Hands out the same frame every time, as a window does with the one it
// keeps, and notes the size and capacity of each frame's first region.
class KeepingTarget : public TestTarget {
 public:
  // One (size, capacity) pair of the first region's pixel vector per presented frame that has any
  // region.
  std::vector<std::pair<std::size_t, std::size_t>> sizes_and_capacities;
  // The renderer must present the very `filling` object this target hands out; a copy then becomes
  // the only entry of frames, so last_picture reads this frame.
  void present(const gpu::PresentedFrame& frame) override {
    EXPECT_EQ(&frame, &filling);
    if (!frame.regions.empty()) {
      sizes_and_capacities.emplace_back(frame.regions[0].rgba.size(),
                                        frame.regions[0].rgba.capacity());
    }
    frames.assign(1, frame);
  }
};

// kept draws into a target that hands back the same frame each time, copied into a plain
// TestTarget; the two must present the same picture at every step.
TEST_F(GpuTest, FramesAreFilledIntoTheBuffersTheTargetKeeps) {
  tuning::RenderTuning tuning;
  auto keeping = std::make_shared<KeepingTarget>();
  auto copying = std::make_shared<TestTarget>();
  OrganismRenderer kept = make_renderer(context(), keeping, 120, 100);
  OrganismRenderer copied = make_renderer(context(), copying, 120, 100);
  Tree tree{render_test::grown_tree(), {}, 1, {10.0f, 0.0f, 100.0f, 100.0f}};
  for (float time : {0.0f, 0.5f, 1.0f}) {
    tree.resolve(tuning, time);
    std::vector<OrganismScene> scenes{tree.scene()};
    // The canvas narrows, so each region is smaller than the last.
    scenes[0].canvas_rect[2] -= time * 10.0f;
    for (OrganismRenderer* renderer : {&kept, &copied}) {
      renderer->render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, time,
                                                           12.0f);
    }
    ASSERT_EQ(keeping->frames.back().regions.size(), 1u);
    EXPECT_EQ(keeping->last_picture(), copying->last_picture()) << "at " << time;
  }
  // Later frames went into the first frame's buffer: it kept its capacity.
  const auto& seen = keeping->sizes_and_capacities;
  ASSERT_EQ(seen.size(), 3u);
  // Sizes shrink while capacity stays that of the first frame, so the later frames were written
  // into the first frame's storage.
  EXPECT_GT(seen[0].first, seen[2].first);
  EXPECT_EQ(seen[1].second, seen[0].second);
  EXPECT_EQ(seen[2].second, seen[0].second);

  // With nothing to show the kept frame lets its pixels go.
  kept.clear_surface(context());
  // Clearing the surface leaves the kept frame with no regions.
  EXPECT_TRUE(keeping->filling.regions.empty());
  EXPECT_FALSE(render_test::any_pixel_drawn(keeping->last_picture()));
}

// Draws the scenes into targets of `size` pixels that hold the part of a
// picture seen through `window` (the whole picture when none), and reads
// the colour target back.
std::vector<std::uint8_t> draw_through(const render::organism::GraphicsContext& context,
                                       std::span<const OrganismScene> scenes,
                                       const tuning::RenderTuning& tuning, gpu::Extent3d size,
                                       float picture_width, float picture_height,
                                       std::optional<gpu::AttachmentWindow> window) {
  // Resources, instance buffers and scratch are made fresh on each call, so two calls share no
  // spring or instance state and can be compared.
  const gpu::Device& device = context.device();
  auto resources = render::resources::create_pipeline_resources(
      device, gpu::TextureFormat::Rgba8Unorm, size.width, size.height);
  auto buffers = render::resources::create_instance_buffers(
      device, resources.uniform_buffer, resources.common_layout, resources.leaf_render_layout,
      resources.leaf_compute_layout);
  render::composite::InstanceScratch scratch;
  gpu::Texture texture = device.create_texture(
      gpu::TextureDescriptor{"window-test-target", size, 1, 1, gpu::TextureFormat::Rgba8Unorm,
                             gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
  // The readback buffer uses padded_row_length(width) bytes per row, and read_rgba_buffer is given
  // the same row length to strip the padding.
  const std::uint32_t row = render::offscreen::padded_row_length(size.width);
  gpu::Buffer readback = device.create_buffer(
      gpu::BufferDescriptor{"window-test-readback", std::uint64_t{row} * size.height,
                            gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  gpu::CommandEncoder encoder = device.create_command_encoder("window-test-encoder");
  // window is the last argument; std::nullopt draws the whole picture into the target.
  render::composite::render_composite_scene(
      context, encoder, texture.create_view(), resources, buffers, scratch, scenes, 1.0f, 14.0f,
      picture_width, picture_height, false, tuning, true, std::nullopt, window);
  encoder.copy_texture_to_buffer(gpu::ImageCopyTexture{texture, 0, gpu::Origin3d{}},
                                 gpu::ImageCopyBuffer{readback, {0, row, size.height}}, size);
  std::vector<gpu::CommandBuffer> commands;
  commands.push_back(encoder.finish());
  context.queue().submit(std::move(commands));
  auto rgba = render::organism::read_rgba_buffer(context, readback, size.width, size.height, row);
  EXPECT_TRUE(rgba.ok());
  // On a failed readback the failure is recorded and an empty vector is returned.
  return rgba.ok() ? std::move(rgba).value() : std::vector<std::uint8_t>{};
}

// Draws two trees into one 300×240 target, then again into 256×128 targets seen through a window
// at (90, 100), and compares the pixels where the two overlap.
TEST_F(GpuTest, APassThroughAWindowDrawsWhatTheWholePictureHoldsThere) {
  tuning::RenderTuning tuning;
  Tree left{render_test::grown_tree(), {}, 1, {10.0f, 90.0f, 120.0f, 120.0f}};
  Tree right{render_test::working_tree(), {}, 2, {150.0f, 100.0f, 110.0f, 110.0f}};
  left.resolve(tuning, 1.0f);
  right.resolve(tuning, 1.0f);
  std::vector<OrganismScene> scenes{left.scene(), right.scene()};
  const std::vector<std::uint8_t> whole =
      draw_through(context(), scenes, tuning, {300, 240, 1}, 300.0f, 240.0f, std::nullopt);
  // The window's targets reach past the picture's right edge.
  const gpu::AttachmentWindow window{90, 100, 300, 240};
  // The window starts at x = 90, so 90 + 256 = 346 columns reach past the 300-pixel picture.
  const gpu::Extent3d size{256, 128, 1};
  ASSERT_TRUE(context().device().supports(window));
  const std::vector<std::uint8_t> part =
      draw_through(context(), scenes, tuning, size, 300.0f, 240.0f, window);
  ASSERT_TRUE(render_test::any_pixel_drawn(part));
  // The pixels both hold; the rasteriser may round a colour by one step
  // differently where the viewport lies elsewhere, never more.
  std::vector<std::uint8_t> seen;
  std::vector<std::uint8_t> expected;
  // Only the overlap is compared: 300 - 90 = 210 columns, and rows up to min(128, 240 - 100 = 140)
  // = 128.
  for (std::uint32_t y = 0; y < size.height && window.y + y < 240; ++y) {
    for (std::uint32_t x = 0; x < size.width && window.x + x < 300; ++x) {
      const std::uint8_t* in_part = part.data() + (std::size_t{y} * size.width + x) * 4;
      const std::uint8_t* in_whole =
          whole.data() + (std::size_t{window.y + y} * 300 + window.x + x) * 4;
      seen.insert(seen.end(), in_part, in_part + 4);
      expected.insert(expected.end(), in_whole, in_whole + 4);
    }
  }
  // No channel may differ by more than one step, and fewer than one channel in a thousand may
  // differ at all.
  EXPECT_EQ(render_test::differing_channels(seen, expected, 1), 0u);
  EXPECT_LT(render_test::differing_channels(seen, expected, 0), seen.size() / 1000);
  // A picture beyond what any viewport can span is refused.
  EXPECT_FALSE(context().device().supports(gpu::AttachmentWindow{0, 0, 1u << 30, 240}));
}

TEST_F(GpuTest, WindowPictureMatchesTheOffscreenPictureOfTheSameTree) {
  // Same tree, canvas, scale and time: the window renderer draws what the
  // picture renderer draws (the window's format is BGRA, delivered as RGBA).
  tuning::RenderTuning tuning;
  auto target = std::make_shared<TestTarget>();
  OrganismRenderer renderer = make_renderer(context(), target, 128, 128);
  // The default TestTarget yields a Bgra8Unorm surface, yet the picture is compared exactly with
  // the offscreen RGBA image, so it must be delivered as RGBA.
  EXPECT_EQ(renderer.surface_configuration().format, gpu::TextureFormat::Bgra8Unorm);
  Tree tree{render_test::grown_tree(), {}, 0, {0.0f, 0.0f, 128.0f, 128.0f}};
  tree.resolve(tuning, 1.0f);
  OrganismScene scene = tree.scene();
  scene.scale = 1.0f;
  renderer.render_many_with_scenes_and_wind_particles(context(), std::span(&scene, 1), false,
                                                      tuning, 1.0f, 14.0f);
  // The offscreen renderer gets the same size, time and scale 1.0 as the window scene.
  render::offscreen::OffscreenOrganismRenderer offscreen(context_, 128, 128);
  auto image =
      offscreen.render_image_with_scene_scale(tree.visual, false, false, tuning, 1.0f, 14.0f, 1.0f);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(render_test::differing_channels(target->last_picture(), image->rgba, 0), 0u);
}

// Outdated makes the renderer reconfigure (count 1 to 2, width still 50) and skip the frame;
// Occluded, Lost and Timeout skip it too but do not reconfigure.
TEST_F(GpuTest, OutdatedTargetIsReconfiguredAndTheFrameSkipped) {
  tuning::RenderTuning tuning;
  auto target = std::make_shared<TestTarget>();
  OrganismRenderer renderer = make_renderer(context(), target, 50, 40);
  EXPECT_EQ(target->configure_count, 1);
  Tree tree{render_test::seedling_tree(), {}, 1, {0.0f, 0.0f, 40.0f, 40.0f}};
  tree.resolve(tuning, 0.0f);
  std::vector<OrganismScene> scenes{tree.scene()};

  target->next_status = gpu::TargetStatus::Outdated;
  renderer.render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, 0.0f,
                                                      12.0f);
  EXPECT_TRUE(target->frames.empty());
  EXPECT_EQ(target->configure_count, 2);
  EXPECT_EQ(target->width, 50u);

  for (auto status :
       {gpu::TargetStatus::Occluded, gpu::TargetStatus::Lost, gpu::TargetStatus::Timeout}) {
    target->next_status = status;
    renderer.clear_surface(context());
    EXPECT_TRUE(target->frames.empty());
  }
  EXPECT_EQ(target->configure_count, 2);

  target->next_status = gpu::TargetStatus::Ready;
  renderer.render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, 0.1f,
                                                      12.0f);
  EXPECT_EQ(target->frames.size(), 1u);
}

TEST_F(GpuTest, BackingScaleResizesSurfaceAndDepthTarget) {
  auto target = std::make_shared<TestTarget>();
  // Created with backing scale 0.0, the surface keeps the plain 301-pixel width and the scale
  // reads back as 0.0.
  OrganismRenderer renderer = make_renderer(context(), target, 301, 100, 0.0);
  EXPECT_EQ(renderer.surface_configuration().width, 301u);
  EXPECT_EQ(renderer.backing_scale(), 0.0);

  // The new scale reconfigures the target at once to 602×200; the depth texture only follows at
  // the next rendered frame.
  renderer.set_backing_scale(context(), 2.0);
  EXPECT_EQ(target->width, 602u);
  EXPECT_EQ(target->height, 200u);
  // The targets follow at the next frame: here a tree over the whole view.
  tuning::RenderTuning tuning;
  Tree tree{render_test::grown_tree(), {}, 1, {0.0f, 0.0f, 301.0f, 100.0f}};
  tree.resolve(tuning, 0.0f);
  std::vector<OrganismScene> scenes{tree.scene()};
  renderer.render_many_with_scenes_and_wind_particles(context(), scenes, false, tuning, 0.0f,
                                                      12.0f);
  EXPECT_EQ(renderer.pipeline_resources().depth.texture.size().width, 602u);
  EXPECT_EQ(renderer.pipeline_resources().depth.texture.size().height, 200u);
  int configured = target->configure_count;
  gpu::Texture depth = renderer.pipeline_resources().depth.texture;

  // The same scale again, zero, a negative value, NaN and infinity are all ignored: no
  // reconfiguration and the scale stays 2.0.
  for (double ignored : {2.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    renderer.set_backing_scale(context(), ignored);
    EXPECT_EQ(target->configure_count, configured) << ignored;
    EXPECT_EQ(renderer.backing_scale(), 2.0);
  }
  // The depth texture still has the label and 602-pixel width it had before the ignored calls.
  EXPECT_EQ(renderer.pipeline_resources().depth.texture.label(), depth.label());
  EXPECT_TRUE(renderer.pipeline_resources().depth.texture.size().width == 602u);

  renderer.set_backing_scale(context(), 1.5);
  EXPECT_EQ(target->width, 452u);  // 451.5 rounded away from zero
  // 100 * 1.5 = 150 exactly, so no rounding is involved.
  EXPECT_EQ(target->height, 150u);
}

TEST_F(GpuTest, SurfacesWithoutTransparencyAreReportedOnce) {
  auto target = std::make_shared<TestTarget>();
  // The target offers only Opaque alpha and sRGB formats.
  target->offered_alpha = {gpu::CompositeAlphaMode::Opaque};
  target->offered_formats = {gpu::TextureFormat::Rgba8UnormSrgb,
                             gpu::TextureFormat::Bgra8UnormSrgb};
  testing::internal::CaptureStderr();
  OrganismRenderer first = make_renderer(context(), target, 10, 10);
  OrganismRenderer second = make_renderer(context(), target, 10, 10);
  std::string said = testing::internal::GetCapturedStderr();
  // The renderer's own configuration reads Auto while the target ends up Opaque, and the first
  // offered format is picked.
  EXPECT_EQ(first.surface_configuration().alpha_mode, gpu::CompositeAlphaMode::Auto);
  EXPECT_EQ(target->alpha_mode, gpu::CompositeAlphaMode::Opaque);
  EXPECT_EQ(first.surface_configuration().format, gpu::TextureFormat::Rgba8UnormSrgb);
  auto at = said.find("cannot be transparent");
  EXPECT_NE(at, std::string::npos) << said;
  // Two renderers on this target, but the warning appears only once in the captured output.
  EXPECT_EQ(said.find("cannot be transparent", at + 1), std::string::npos) << said;

  auto no_formats = std::make_shared<TestTarget>();
  no_formats->offered_formats = {};
  // A target with no formats makes creation fail with MissingSurfaceFormat.
  auto failed = OrganismRenderer::create(context(), no_formats, 10, 10, 1.0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), render::organism::RenderError::Kind::MissingSurfaceFormat);
}

TEST_F(GpuTest, LeavesFindTheirBranchBeyondTheOldIndexLimit) {
  // So many branches in one frame that a leaf's branch index passes 131071:
  // the leaf must still sit on its own branch, here the only one on the canvas.
  constexpr std::uint32_t kBranches = 131100;
  constexpr std::uint32_t kLeafBranch = 131090;
  domain::plant::CachedPlantFrame frame;
  frame.structure_fingerprint = 0x5eed;
  frame.branch_raduvurors.assign(kBranches, {7, 1});
  frame.branch_states.assign(kBranches, {5.0f, 5.0f, 0.0f, 0.1f, 0.001f, 0.5f});
  frame.branch_states[kLeafBranch] = {0.0f, -0.8f, 0.0f, 1.2f, 0.02f, 0.5f};
  domain::plant::LeafRaduvuror leaf;
  leaf.size_width = 0.12f;
  leaf.size_length = 0.4f;
  leaf.branch = kLeafBranch;
  leaf.position = 0.7f;
  leaf.angle_offset = 1.2f;
  leaf.variation = 0.1f;
  leaf.flex = 1.0f;
  frame.leaf_raduvurors = {leaf};
  domain::plant::LeafState state;
  state.unfurl = 1.0f;
  state.draw_depth = 0.05f;
  frame.leaf_states = {state};
  // The single leaf is drawn; its state slot and draw-order entry are both 0.
  frame.leaf_draw_order = {0};

  domain::visual::VisualOrganismState visual;
  OrganismScene scene;
  scene.visual = &visual;
  scene.frame = &frame;
  scene.canvas_rect = {0.0f, 0.0f, 64.0f, 64.0f};
  scene.scale = 1.0f;
  tuning::RenderTuning tuning;
  auto target = std::make_shared<TestTarget>();
  OrganismRenderer renderer = make_renderer(context(), target, 64, 64);
  renderer.render_many_with_scenes_and_wind_particles(context(), std::span(&scene, 1), false,
                                                      tuning, 0.0f, 12.0f);
  std::vector<std::uint8_t> picture = target->last_picture();
  render_test::keep_picture("leaf-on-branch-131090", 64, 64, picture);
  // The leaf turns left of the branch: green pixels in the left half.
  std::size_t green = 0;
  // Counts pixels in columns 0 to 29 with alpha above 128 and green more than 40 above both red
  // and blue; more than 20 are required.
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 30; ++x) {
      const std::uint8_t* p = &picture[(y * 64 + x) * 4];
      if (p[3] > 128 && p[1] > p[0] + 40 && p[1] > p[2] + 40) ++green;
    }
  }
  EXPECT_GT(green, 20u);
}

}  // namespace

// Each case draws a first frame and then the same second frame, once from the case's first
// placement and once from a reference placement; the second pictures must be equal.
TEST_F(GpuTest, TreesThatMovedOrLeftLeaveNoPixelsBehind) {
  // In the second frame the canvases at (0, 0) and (50, 50) are read back as
  // one box whose top right corner no canvas covers; a tree drawn there in
  // the first frame must not show through. The reference renderer never had
  // the tree there, and its springs move alike, so both second pictures are
  // the same to the bit.
  tuning::RenderTuning tuning;
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::array<float, 2>>> first;
    std::vector<std::pair<std::uint64_t, std::array<float, 2>>> reference_first;
  };
  const std::vector<Case> cases{
      {"a tree left", {{1, {0, 0}}, {2, {50, 50}}, {3, {100, 0}}}, {{1, {0, 0}}, {2, {50, 50}}}},
      {"a tree moved", {{1, {0, 0}}, {2, {100, 0}}}, {{1, {0, 0}}, {2, {50, 50}}}},
  };
  std::vector<Tree> trees;
  for (std::uint64_t identity = 1; identity <= 3; ++identity) {
    // Seeds 0.0011, 0.0022 and 0.0033 give three different trees; identity n is kept at trees[n -
    // 1], and the canvas is set later by scenes_of.
    Tree tree{render_test::grown_tree(0.0011f * static_cast<float>(identity)), {}, identity, {}};
    tree.resolve(tuning, 0.5f);
    trees.push_back(std::move(tree));
  }
  // Moves each named tree's canvas to a 100×100 square at the given corner. The scenes point into
  // trees, so the vector must not grow while they are drawn.
  auto scenes_of = [&](const std::vector<std::pair<std::uint64_t, std::array<float, 2>>>& placed) {
    std::vector<OrganismScene> scenes;
    for (const auto& [identity, corner] : placed) {
      Tree& tree = trees[identity - 1];
      tree.canvas = {corner[0], corner[1], 100.0f, 100.0f};
      scenes.push_back(tree.scene());
    }
    return scenes;
  };
  // Whether the first frame drew into the corner that the second reads back.
  auto drawn_in_corner = [](const std::vector<std::uint8_t>& picture, std::uint32_t width) {
    for (std::uint32_t y = 0; y < 50; ++y) {
      for (std::uint32_t x = 100; x < 150; ++x) {
        if (picture[(std::size_t{y} * width + x) * 4 + 3] != 0) return true;
      }
    }
    return false;
  };
  const std::vector<std::pair<std::uint64_t, std::array<float, 2>>> second{{1, {0, 0}},
                                                                           {2, {50, 50}}};
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint8_t>> pictures;
    // A fresh 200×160 renderer and target for each placement: pictures[0] comes from the case's
    // own first frame, pictures[1] from the reference.
    for (const auto* first : {&c.first, &c.reference_first}) {
      auto target = std::make_shared<TestTarget>();
      OrganismRenderer renderer = make_renderer(context(), target, 200, 160);
      renderer.render_many_with_scenes_and_wind_particles(context(), scenes_of(*first), false,
                                                          tuning, 0.5f, 12.0f);
      // Only the case's own first frame must have drawn into the corner; otherwise the second
      // picture could match without proving anything.
      if (first == &c.first) {
        EXPECT_TRUE(drawn_in_corner(target->last_picture(), target->width)) << c.name;
      }
      renderer.render_many_with_scenes_and_wind_particles(context(), scenes_of(second), false,
                                                          tuning, 0.55f, 12.0f);
      ASSERT_EQ(target->frames.size(), 2u) << c.name;
      pictures.push_back(target->last_picture());
    }
    EXPECT_TRUE(render_test::any_pixel_drawn(pictures[0])) << c.name;
    // Exact equality of every channel, with a tolerance of zero.
    EXPECT_EQ(render_test::differing_channels(pictures[0], pictures[1], 0), 0u) << c.name;
  }
}
