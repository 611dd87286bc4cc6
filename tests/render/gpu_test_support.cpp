/*
 * Gives the GPU tests one validating graphics context per process, a list of the validation
 * messages and GPU errors it reports, and a fixture that fails a test for any message that arrived
 * while it ran. Messages reach a mutex-guarded list through on_message and the device's
 * uncaptured-error handler; GpuTest notes the list's length in SetUp and reports every later entry
 * in TearDown. TestTarget keeps presented frames and rebuilds the last one into a full picture.
 * The remaining helpers build fixed trees, resolve plant frames, read GPU buffers back, and
 * compare or save RGBA pictures.
 */
#include "render/gpu_test_support.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "render/png.hpp"
#include "support/test_support.hpp"

namespace render_test {

namespace {

// Function-local statics are built on first call, so callbacks can record messages whenever they
// fire.
std::mutex& message_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& message_list() {
  static std::vector<std::string> messages;
  return messages;
}

void record(std::string_view message) {
  std::lock_guard lock(message_mutex());
  message_list().emplace_back(message);
}

// Validation findings fail the test. Other messages come from the driver
// (lavapipe warns about valid SPIR-V it does not use, such as the invariance
// of gl_Position inside its block); they are shown but do not fail.
void on_message(render::gpu::MessageSource source, std::string_view message) {
  // Driver messages are printed once per distinct text and never enter the list that fails tests.
  if (source == render::gpu::MessageSource::General) {
    static std::mutex seen_mutex;
    static std::vector<std::string> seen;
    std::lock_guard lock(seen_mutex);
    if (std::find(seen.begin(), seen.end(), message) == seen.end()) {
      seen.emplace_back(message);
      std::fprintf(stderr, "gpu driver: %.*s\n", static_cast<int>(message.size()), message.data());
    }
    return;
  }
  // Every message not from the General source is kept and fails the test that is running.
  record(message);
}

}  // namespace

std::shared_ptr<render::organism::GraphicsContext> shared_context() {
  // Built once by the lambda; if creation fails, the pointer stays null for the whole process, and
  // every GpuTest then fails its SetUp assertion.
  static std::shared_ptr<render::organism::GraphicsContext> context = [] {
    render::gpu::InstanceDescriptor descriptor;
    descriptor.validation = true;
    descriptor.on_message = on_message;
    auto created = render::organism::GraphicsContext::create(descriptor);
    if (!created.ok()) {
      ADD_FAILURE() << "no GPU context: " << created.error().to_string();
      return std::shared_ptr<render::organism::GraphicsContext>();
    }
    // Uncaptured device errors join the same list with a prefix, so they fail tests just as
    // validation findings do.
    created->get()->device().on_uncaptured_error([](std::string_view message) {
      record(std::string("gpu error: ") + std::string(message));
    });
    return std::move(created).value();
  }();
  return context;
}

std::vector<std::string> gpu_messages() {
  std::lock_guard lock(message_mutex());
  // Returns a copy taken under the lock, so callers can index it while callbacks keep appending.
  return message_list();
}

void GpuTest::SetUp() {
  context_ = shared_context();
  ASSERT_TRUE(context_) << "the GPU context could not be created";
  ASSERT_TRUE(context_->instance().validation_enabled());
  // Messages already in the list came from earlier tests; TearDown reports only those past this
  // count.
  messages_at_start_ = gpu_messages().size();
}

void GpuTest::TearDown() {
  // Waiting for submitted work first lets the messages it causes arrive before the list is read.
  if (context_) (void)context_->device().poll(render::gpu::Maintain::Wait);
  std::vector<std::string> messages = gpu_messages();
  for (std::size_t i = messages_at_start_; i < messages.size(); ++i) {
    ADD_FAILURE() << "GPU message: " << messages[i];
  }
}

void TestTarget::configure(std::uint32_t w, std::uint32_t h,
                           render::gpu::CompositeAlphaMode alpha) {
  width = w;
  height = h;
  alpha_mode = alpha;
  ++configure_count;
  // Configuring clears only an Outdated status; any other status a test has set stays in place.
  if (next_status == render::gpu::TargetStatus::Outdated) {
    next_status = render::gpu::TargetStatus::Ready;
  }
}

render::gpu::TargetStatus TestTarget::status() { return next_status; }

void TestTarget::present(const render::gpu::PresentedFrame& frame) { frames.push_back(frame); }

std::vector<std::uint8_t> TestTarget::last_picture() const {
  if (frames.empty()) return {};
  const auto& frame = frames.back();
  // The picture starts all zero, so pixels outside every region stay transparent. Region rows are
  // tightly packed and copied to (x, y+row): for a region at x=2 in a 10-wide frame, row 0 lands
  // at byte (y*10+2)*4.
  std::vector<std::uint8_t> rgba(std::size_t{frame.width} * 4 * frame.height, 0);
  for (const auto& region : frame.regions) {
    for (std::uint32_t row = 0; row < region.rect.height; ++row) {
      std::copy_n(
          region.rgba.data() + std::size_t{row} * region.rect.width * 4,
          std::size_t{region.rect.width} * 4,
          rgba.data() + (std::size_t{region.rect.y + row} * frame.width + region.rect.x) * 4);
    }
  }
  return rgba;
}

namespace {

// Settings shared by every fixed tree; each caller passes its own seed, which fixes the shape,
// then sets its growth and counts.
domain::visual::VisualOrganismState base_tree(float seed) {
  domain::visual::VisualOrganismState visual;
  visual.title = "test tree";
  visual.accent = {0.28f, 0.96f, 0.78f, 1.0f};
  visual.seed = seed;
  visual.glow = 0.2f;
  visual.sway = 0.4f;
  visual.pulse = 0.3f;
  visual.ambient_wind_lee_bias = 0.55f;
  return visual;
}

}  // namespace

domain::visual::VisualOrganismState seedling_tree() {
  auto visual = base_tree(0.0021f);
  visual.tree_levels = 2.2f;
  visual.growth = 0.15f;
  visual.leaf_count = 3.0f;
  return visual;
}

domain::visual::VisualOrganismState grown_tree(float seed) {
  auto visual = base_tree(seed);
  visual.tree_levels = 6.2f;
  visual.growth = 0.95f;
  visual.leaf_count = 60.0f;
  visual.flower_count = 8.0f;
  visual.fruit_count = 5.0f;
  visual.bloom = 0.8f;
  visual.fruiting = 0.6f;
  return visual;
}

domain::visual::VisualOrganismState blocked_wilted_tree() {
  auto visual = base_tree(0.0007f);
  visual.accent = {0.95f, 0.45f, 0.3f, 1.0f};
  visual.tree_levels = 5.0f;
  visual.growth = 0.7f;
  visual.leaf_count = 30.0f;
  visual.wilt = 0.9f;
  visual.blocked = 1.0f;
  visual.glow = 0.5f;
  return visual;
}

domain::visual::VisualOrganismState working_tree() {
  auto visual = base_tree(0.0034f);
  visual.tree_levels = 4.5f;
  visual.growth = 0.6f;
  visual.flower_count = 6.0f;
  visual.fruit_count = 2.0f;
  visual.working_wind = 0.85f;
  visual.working_wind_spawn_rate = 0.3f;
  visual.working_wind_waves_per_group = 3.0f;
  for (std::size_t i = 0; i < 3; ++i) visual.wind_activation[i] = 1.0f;
  return visual;
}

domain::plant::CachedPlantFrame resolve_frame(const domain::visual::VisualOrganismState& visual,
                                              const tuning::RenderTuning& tuning, float time) {
  domain::plant::PlantStructureResolver resolver;
  domain::plant::CachedPlantFrame frame;
  (void)domain::plant::resolve_cached_frame_core_profiled(
      visual, tuning, resolver, domain::plant::PlantResolveFlags{}, frame, std::nullopt, time);
  return frame;
}

std::vector<std::byte> read_buffer(const render::organism::GraphicsContext& context,
                                   const render::gpu::Buffer& buffer, std::uint64_t size) {
  namespace gpu = render::gpu;
  // The source buffer is copied into a staging buffer with MapRead usage, which the CPU can map.
  gpu::Buffer staging = context.device().create_buffer(gpu::BufferDescriptor{
      "test-readback", size, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  gpu::CommandEncoder encoder = context.device().create_command_encoder("test-readback-encoder");
  encoder.copy_buffer_to_buffer(buffer, 0, staging, 0, size);
  std::vector<gpu::CommandBuffer> commands;
  commands.push_back(encoder.finish());
  context.queue().submit(std::move(commands));
  bool mapped = false;
  staging.map_async(gpu::MapMode::Read, 0, size,
                    [&](base::Status status) { mapped = status.ok(); });
  // Polling with Wait lets the copy and the mapping finish and runs the callback that sets mapped
  // before the range is read.
  EXPECT_TRUE(context.device().poll(gpu::Maintain::Wait).ok());
  EXPECT_TRUE(mapped);
  auto bytes = staging.get_mapped_range(0, size);
  std::vector<std::byte> copy(bytes.begin(), bytes.end());
  staging.unmap();
  return copy;
}

std::size_t differing_channels(const std::vector<std::uint8_t>& a,
                               const std::vector<std::uint8_t>& b, int tolerance) {
  // Pictures of different sizes count every channel of the larger as differing.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Widening to int before subtracting keeps 3 - 250 from wrapping; with tolerance 2, a
    // difference of 3 counts and one of 2 does not.
    if (std::abs(int{a[i]} - int{b[i]}) > tolerance) ++count;
  }
  return count;
}

std::filesystem::path keep_picture(const std::string& name, std::uint32_t width,
                                   std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  std::filesystem::path dir = test_support::output_dir() / "render";
  std::filesystem::create_directories(dir);
  std::filesystem::path path = dir / (name + ".png");
  auto written = render::png::write_rgba_png(path, width, height, rgba);
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().chain());
  // The same over a dark grey, as it would show on a dark desktop; halos and
  // the light strokes of the wind are easier to see there.
  std::vector<std::uint8_t> dark(rgba.size());
  // Composites over grey 48 as premultiplied colour: each channel gains 48*(255-alpha)/255,
  // rounded, and is capped at 255. A transparent pixel becomes (48,48,48), and an opaque one keeps
  // its colour.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    int alpha = rgba[i + 3];
    for (int c = 0; c < 3; ++c) {
      dark[i + c] =
          static_cast<std::uint8_t>(std::min(255, rgba[i + c] + (48 * (255 - alpha) + 127) / 255));
    }
    dark[i + 3] = 255;
  }
  auto dark_written =
      render::png::write_rgba_png(dir / (name + "-on-dark.png"), width, height, dark);
  EXPECT_TRUE(dark_written.ok());
  return path;
}

bool any_pixel_drawn(const std::vector<std::uint8_t>& rgba) {
  // Only the alpha byte of each pixel is checked, starting at index 3.
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0) return true;
  }
  return false;
}

}  // namespace render_test
