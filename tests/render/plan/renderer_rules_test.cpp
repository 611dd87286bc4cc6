// Rules of the window and offscreen renderers that need no GPU.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/gpu/gpu.hpp"
#include "render/offscreen.hpp"
#include "render/organism.hpp"
#include "render/png.hpp"
#include "support/test_support.hpp"

namespace render::gpu {
// gtest calls this to print a PixelRect as {x, y, width, height} in failure messages.
void PrintTo(const PixelRect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace render::gpu

namespace {

using namespace render::organism;
namespace gpu = render::gpu;

TEST(PixelExtent, RoundsHalvesAwayFromZeroAndIgnoresUnusableScales) {
  struct Case {
    std::uint32_t logical;
    double scale;
    std::uint32_t pixels;
  };
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // Logical size times scale rounds half away from zero, so 3 * 1.5 = 4.5 gives 5. A result under
  // 1 becomes 1, as for 0 or 1 * 0.4. A zero, negative, NaN or infinite scale counts as 1.
  for (Case c : {Case{301, 2.0, 602}, Case{3, 1.5, 5}, Case{0, 2.0, 1}, Case{940, 0.0, 940},
                 Case{940, -2.0, 940}, Case{940, nan, 940}, Case{940, inf, 940}, Case{1, 0.4, 1},
                 Case{358, 1.0, 358}}) {
    EXPECT_EQ(pixel_extent(c.logical, c.scale), c.pixels) << c.logical << " x " << c.scale;
  }
}

TEST(SurfaceFormat, FirstNonSrgbFormatElseTheFirst) {
  using F = gpu::TextureFormat;
  // The list is scanned in order: both sRGB formats are skipped, and Rgba8Unorm, being third, wins
  // over Bgra8Unorm.
  std::vector<F> mixed{F::Bgra8UnormSrgb, F::Rgba8UnormSrgb, F::Rgba8Unorm, F::Bgra8Unorm};
  EXPECT_EQ(choose_surface_format(mixed), F::Rgba8Unorm);
  std::vector<F> all_srgb{F::Rgba8UnormSrgb, F::Bgra8UnormSrgb};
  EXPECT_EQ(choose_surface_format(all_srgb), F::Rgba8UnormSrgb);
  EXPECT_EQ(choose_surface_format(std::vector<F>{}), std::nullopt);
}

TEST(AlphaMode, PremultipliedThenPostMultipliedThenAutomatic) {
  using A = gpu::CompositeAlphaMode;
  struct Case {
    std::vector<A> offered;
    A chosen;
    bool transparent;
  };
  // Premultiplied wins over postmultiplied whatever the list order. With neither offered the
  // result is Auto, which counts as not transparent.
  for (const Case& c :
       {Case{{A::Opaque, A::PostMultiplied, A::PreMultiplied}, A::PreMultiplied, true},
        Case{{A::Opaque, A::PostMultiplied}, A::PostMultiplied, true},
        Case{{A::Opaque, A::Inherit}, A::Auto, false}, Case{{}, A::Auto, false}}) {
    A chosen = choose_alpha_mode(c.offered);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(alpha_mode_is_transparent(chosen), c.transparent);
  }
}

TEST(RenderErrorText, DisplayAndDebugForms) {
  base::Error inner("device lost");
  EXPECT_EQ(RenderError::missing_adapter().to_string(), "no suitable GPU adapter was found");
  EXPECT_EQ(RenderError::missing_surface_format().to_string(),
            "surface did not expose a renderable format");
  // Wrapped errors append the inner error's whole chain after a colon, including its own context,
  // as in "mapping: busy".
  EXPECT_EQ(RenderError::poll(inner).to_string(),
            "failed while polling the GPU device: device lost");
  EXPECT_EQ(RenderError::buffer_map(base::Error("busy").context("mapping")).to_string(),
            "failed to map render buffer: mapping: busy");
  EXPECT_EQ(RenderError::surface(inner).to_string(),
            "failed to create the GPU surface: device lost");
  EXPECT_EQ(RenderError::device(inner).to_string(),
            "failed to request the GPU device: device lost");
  EXPECT_EQ(RenderError::missing_adapter().debug_string(), "MissingAdapter");
  // The debug form is the variant name, with any inner message quoted in parentheses.
  EXPECT_EQ(RenderError::poll(inner).debug_string(), "Poll(\"device lost\")");
  EXPECT_EQ(RenderError::poll(inner).to_error().chain(),
            "failed while polling the GPU device: device lost");
}

TEST(ReadRgba, PaddedRowsAreJoined) {
  // There are two rows of 3 pixels, 12 bytes each, starting at 0 and 256. Bytes 12 to 255 are
  // padding and must not reach the result.
  std::vector<std::byte> padded(512 + 12);
  // Counting modulo 251 makes the byte at 256 + i differ from the one at i.
  for (std::size_t i = 0; i < padded.size(); ++i) padded[i] = std::byte(i % 251);
  std::vector<std::uint8_t> rgba = unpad_rows(padded, 3, 2, 256);
  ASSERT_EQ(rgba.size(), 24u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(rgba[i], i % 251);
    EXPECT_EQ(rgba[12 + i], (256 + i) % 251);
  }
}

TEST(CoveredPixels, CanvasRectanglesScaleToPixelsAndClip) {
  domain::visual::VisualOrganismState visual;
  domain::plant::CachedPlantFrame frame;
  auto scene_at = [&](std::array<float, 4> rect) {
    render::composite::OrganismScene scene;
    scene.visual = &visual;
    scene.frame = &frame;
    scene.canvas_rect = rect;
    return scene;
  };
  // At scale 2, {10, 20, 100, 50.5} becomes {20, 40, 200, 101}. The second rect spans x from -60
  // and y from 700 to 900, so it is clipped to {0, 700, 140, 100}. The third lies wholly off the
  // frame and the fourth has no width, so both are dropped.
  std::vector<render::composite::OrganismScene> scenes{
      scene_at({10.0f, 20.0f, 100.0f, 50.5f}), scene_at({-30.0f, 350.0f, 100.0f, 100.0f}),
      scene_at({500.0f, 0.0f, 10.0f, 10.0f}), scene_at({0.25f, 0.25f, 0.0f, 10.0f})};
  // A 400 x 400 point view at backing scale 2.
  EXPECT_THAT(
      covered_pixel_rects(scenes, 400.0f, 400.0f, 800, 800),
      testing::ElementsAre(gpu::PixelRect{20, 40, 200, 101}, gpu::PixelRect{0, 700, 140, 100}));
}

TEST(MergePixelRects, OverlapsMergeUntilNoneOverlap) {
  using R = gpu::PixelRect;
  // {5, 5, 20, 2} spans x 5 to 25, so it overlaps both squares. {0, 50, 0, 5} has no width and
  // vanishes. {90, 95, 30, 30}, clipped to {90, 95, 20, 15}, contains {100, 100, 5, 5}.
  std::vector<R> rects{R{0, 0, 10, 10},   R{20, 0, 10, 10}, R{5, 5, 20, 2},
                       R{100, 100, 5, 5}, R{0, 50, 0, 5},   R{90, 95, 30, 30}};
  // The third joins the first two into one box; the last one is clipped to
  // the 110 x 110 frame and overlaps the fourth.
  EXPECT_THAT(gpu::merge_pixel_rects(rects, 110, 110),
              testing::UnorderedElementsAre(R{0, 0, 30, 10}, R{90, 95, 20, 15}));
  // Touching rectangles stay apart.
  std::vector<R> touching{R{0, 0, 10, 10}, R{10, 0, 10, 10}};
  // A shared edge at x = 10 does not count as an overlap.
  EXPECT_EQ(gpu::merge_pixel_rects(touching, 100, 100), touching);
  // A rectangle wholly outside the frame is dropped.
  EXPECT_TRUE(gpu::merge_pixel_rects(std::vector<R>{R{200, 0, 5, 5}}, 100, 100).empty());
}

TEST(DrawArea, HoldsEveryRegionReadBackAndNothingElse) {
  using R = gpu::PixelRect;
  struct Case {
    const char* name;
    std::vector<R> covered;
    std::optional<R> area;
  };
  // The area is the bounding box of the clipped rectangles, or none when none has area. Canvases
  // apart still give one box, from (0, 0) to (200, 160).
  const std::vector<Case> cases{
      {"nothing covered", {}, std::nullopt},
      {"only rectangles without area", {R{5, 5, 0, 4}, R{5, 5, 4, 0}}, std::nullopt},
      {"one canvas", {R{10, 20, 30, 40}}, R{10, 20, 30, 40}},
      // Merged into their box, which the read-back covers whole.
      {"overlapping canvases", {R{0, 0, 100, 100}, R{50, 50, 100, 100}}, R{0, 0, 150, 150}},
      {"canvases apart", {R{0, 150, 10, 10}, R{190, 0, 10, 10}}, R{0, 0, 200, 160}},
      {"a canvas over the edge", {R{180, 150, 50, 50}, R{250, 0, 5, 5}}, R{180, 150, 20, 50}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::organism::draw_area(c.covered, 200, 200), c.area) << c.name;
  }
}

TEST(PicturePart, HoldsTheAreaInsideTheFrameAndKeepsItsSizeWhileItServes) {
  using R = gpu::PixelRect;
  using E = gpu::Extent3d;
  struct Case {
    const char* name;
    R area;
    E current;
    R part;
  };
  // A 1920 x 1080 frame; parts grow in steps of 128 pixels.
  const std::vector<Case> cases{
      {"first frame: rounded up to steps", R{100, 800, 900, 250}, E{1, 1, 1},
       R{100, 800, 1024, 256}},
      {"moved back inside the frame", R{1500, 900, 300, 180}, E{1, 1, 1}, R{1500, 824, 384, 256}},
      {"kept while it holds the area", R{110, 810, 880, 240}, E{1024, 256, 1},
       R{110, 810, 1024, 256}},
      {"kept at four times the pixels needed", R{0, 0, 200, 100}, E{512, 256, 1},
       R{0, 0, 512, 256}},
      {"let go beyond four times", R{0, 0, 200, 100}, E{1024, 256, 1}, R{0, 0, 256, 128}},
      {"grows with the area", R{0, 0, 1100, 250}, E{1024, 256, 1}, R{0, 0, 1152, 256}},
      {"never beyond the frame", R{0, 0, 1920, 1080}, E{1, 1, 1}, R{0, 0, 1920, 1080}},
      {"a size beyond the frame is not kept", R{0, 0, 1800, 1000}, E{2048, 1152, 1},
       R{0, 0, 1920, 1024}},
      {"nothing drawn: the smallest part", R{0, 0, 1, 1}, E{1920, 1080, 1}, R{0, 0, 128, 128}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::organism::picture_part(c.area, c.current, 1920, 1080), c.part) << c.name;
  }
}

TEST(AdapterRank, DiscreteThenIntegratedThenVirtualThenOtherThenCpu) {
  using D = gpu::DeviceType;
  // Lower ranks are chosen first. Preferring high performance puts discrete before integrated, and
  // low power reverses those two.
  auto rank = [](D type) { return gpu::adapter_rank(type, gpu::PowerPreference::HighPerformance); };
  EXPECT_LT(rank(D::DiscreteGpu), rank(D::IntegratedGpu));
  EXPECT_LT(rank(D::IntegratedGpu), rank(D::VirtualGpu));
  EXPECT_LT(rank(D::VirtualGpu), rank(D::Other));
  EXPECT_LT(rank(D::Other), rank(D::Cpu));
  EXPECT_LT(gpu::adapter_rank(D::IntegratedGpu, gpu::PowerPreference::LowPower),
            gpu::adapter_rank(D::DiscreteGpu, gpu::PowerPreference::LowPower));
}

TEST(AdapterRank, EveryOtherDeviceOutranksACpuOneWhateverThePreference) {
  using D = gpu::DeviceType;
  using P = gpu::PowerPreference;
  for (P preference : {P::None, P::HighPerformance, P::LowPower}) {
    for (D type : {D::DiscreteGpu, D::IntegratedGpu, D::VirtualGpu, D::Other}) {
      EXPECT_LT(gpu::adapter_rank(type, preference), gpu::adapter_rank(D::Cpu, preference))
          << static_cast<int>(type) << " preference " << static_cast<int>(preference);
    }
  }
}

TEST(OffscreenPicture, RowsArePaddedToMultiplesOf256Bytes) {
  using render::offscreen::padded_row_length;
  // The width times 4 bytes is rounded up to 256: 100 gives 400 bytes, padded to 512, and 65 gives
  // 260, also padded to 512.
  EXPECT_EQ(padded_row_length(512), 2048u);
  EXPECT_EQ(padded_row_length(100), 512u);
  EXPECT_EQ(padded_row_length(64), 256u);
  EXPECT_EQ(padded_row_length(1), 256u);
  EXPECT_EQ(padded_row_length(65), 512u);
}

TEST(OffscreenFrameProfile, AccumulatesExactlyAndAverages) {
  using render::offscreen::OffscreenFrameProfile;
  using render::offscreen::StageDuration;
  OffscreenFrameProfile total;
  OffscreenFrameProfile frame;
  frame.counters = {1, 2, 3, std::numeric_limits<std::uint64_t>::max()};
  // Durations are whole seconds plus nanoseconds.
  frame.stages[0] = StageDuration{1, 600'000'000};
  frame.stages[26] = StageDuration{0, 7};
  OffscreenFrameProfile::accumulate(total, frame);
  OffscreenFrameProfile::accumulate(total, frame);
  // Twice 1.6 s is 3.2 s: the 1.2e9 nanoseconds carry one second over.
  EXPECT_EQ(total.stages[0], (StageDuration{3, 200'000'000}));
  EXPECT_EQ(total.stages[26], (StageDuration{0, 14}));
  EXPECT_EQ(total.counters[0], 2u);
  // max + max wraps to max - 1 modulo 2^64.
  EXPECT_EQ(total.counters[3], std::numeric_limits<std::uint64_t>::max() - 1);  // wraps

  // The seconds are spread into nanoseconds: 3.2 s / 4 = 0.8 s, and 14 ns / 4 rounds down to 3.
  OffscreenFrameProfile average = OffscreenFrameProfile::averaged_over(total, 4);
  EXPECT_EQ(average.stages[0], (StageDuration{0, 800'000'000}));
  EXPECT_EQ(average.stages[26], (StageDuration{0, 3}));
  EXPECT_EQ(average.counters[1], 1u);
  // Averaging over zero frames returns the total unchanged.
  EXPECT_EQ(OffscreenFrameProfile::averaged_over(total, 0), total);
}

TEST(OffscreenFrameProfileDeathTest, OverflowingDurationsEndTheProcess) {
  using render::offscreen::OffscreenFrameProfile;
  OffscreenFrameProfile total;
  // Adding 1 ns carries a whole second into seconds already at their maximum.
  total.stages[3] = {std::numeric_limits<std::uint64_t>::max(), 999'999'999};
  OffscreenFrameProfile frame;
  frame.stages[3] = {0, 1};
  EXPECT_DEATH(OffscreenFrameProfile::accumulate(total, frame), "overflow when adding durations");
}

TEST(Png, WritesRgbaBytesUnchanged) {
  test_support::TempDir dir;
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 3 * 2 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i * 10));
  auto path = dir / "picture.png";
  // 3 x 2 pixels take 24 bytes, here 0, 10, ..., 230.
  ASSERT_TRUE(render::png::write_rgba_png(path, 3, 2, rgba).ok());
  auto image = render::png::read_rgba_png(path);
  ASSERT_TRUE(image.ok()) << image.error().chain();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, rgba);
  // Nothing but the picture is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Png, FailuresNameWhatFailed) {
  test_support::TempDir dir;
  std::vector<std::uint8_t> rgba(16, 0);
  auto missing_folder = render::png::write_rgba_png(dir / "no" / "p.png", 2, 2, rgba);
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_THAT(missing_folder.error().chain(), testing::HasSubstr("No such file or directory"));
  // 2 x 3 pixels need 24 bytes, but only 16 are given.
  EXPECT_FALSE(render::png::write_rgba_png(dir / "p.png", 2, 3, rgba).ok());  // too few bytes

  test_support::write_file(dir / "not.png", "plain text");
  auto read = render::png::read_rgba_png(dir / "not.png");
  ASSERT_FALSE(read.ok());
  // A file that is not a PNG fails with an error that begins by naming the read.
  EXPECT_THAT(read.error().chain(), testing::StartsWith("reading "));
}

}  // namespace
