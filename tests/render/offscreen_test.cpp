// Offscreen pictures of fixed trees, compared with committed golden pictures.
// Every picture is also written to the build folder's test output
// (render/<name>.png and, over a dark grey, render/<name>-on-dark.png).
//
// LUMIVALE_UPDATE_GOLDENS=1 rewrites the golden pictures instead of
// comparing; look at them before committing.

#include <gmock/gmock.h>

#include <cstdlib>

#include "render/gpu_test_support.hpp"
#include "render/offscreen.hpp"
#include "render/png.hpp"
#include "support/test_support.hpp"

namespace {

using render::offscreen::OffscreenOrganismRenderer;
using render_test::GpuTest;

constexpr std::uint32_t kSize = 256;
// Pictures may differ from their golden by more than 2 levels in at most
// 0.5 % of the channel values (different drivers round differently).
constexpr int kTolerance = 2;
constexpr double kDifferingShare = 0.005;

std::filesystem::path golden_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "golden";
}

void expect_matches_golden(const std::string& name, const render::offscreen::RenderedImage& image) {
  render_test::keep_picture(name, image.width, image.height, image.rgba);
  std::filesystem::path golden = golden_dir() / (name + ".png");
  const char* update = std::getenv("LUMIVALE_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(render::png::write_rgba_png(golden, image.width, image.height, image.rgba).ok());
    return;
  }
  auto expected = render::png::read_rgba_png(golden);
  ASSERT_TRUE(expected.ok()) << expected.error().chain();
  ASSERT_EQ(expected->width, image.width);
  ASSERT_EQ(expected->height, image.height);
  std::size_t differing = render_test::differing_channels(expected->rgba, image.rgba, kTolerance);
  EXPECT_LE(static_cast<double>(differing),
            kDifferingShare * static_cast<double>(image.rgba.size()))
      << name << ": " << differing << " channel values differ by more than " << kTolerance;
}

std::uint8_t alpha_at(const render::offscreen::RenderedImage& image, std::uint32_t x,
                      std::uint32_t y) {
  return image.rgba[(std::size_t{y} * image.width + x) * 4 + 3];
}

struct Picture {
  const char* name;
  domain::visual::VisualOrganismState (*tree)();
  bool selected;
  float time;
  float hour;
};

void PrintTo(const Picture& picture, std::ostream* os) { *os << picture.name; }

domain::visual::VisualOrganismState default_grown_tree() { return render_test::grown_tree(); }

class GoldenPictures : public GpuTest, public testing::WithParamInterface<Picture> {};

TEST_P(GoldenPictures, MatchGolden) {
  const Picture& picture = GetParam();
  OffscreenOrganismRenderer renderer(context_, kSize, kSize);
  tuning::RenderTuning tuning;
  auto image = renderer.render_image_with_scene_scale(picture.tree(), picture.selected, false,
                                                      tuning, picture.time, picture.hour, 1.0f);
  ASSERT_TRUE(image.ok()) << image.error().to_string();
  EXPECT_TRUE(render_test::any_pixel_drawn(image->rgba));
  // Nothing is drawn in the top corners: empty areas are fully transparent.
  EXPECT_EQ(alpha_at(*image, 0, 0), 0);
  EXPECT_EQ(alpha_at(*image, kSize - 1, 0), 0);
  expect_matches_golden(picture.name, *image);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, GoldenPictures,
    testing::Values(Picture{"seedling", render_test::seedling_tree, false, 0.5f, 10.0f},
                    Picture{"grown-tree", default_grown_tree, false, 1.0f, 14.0f},
                    Picture{"blocked-wilted-tree", render_test::blocked_wilted_tree, false, 0.7f,
                            20.0f},
                    Picture{"selected-tree", default_grown_tree, true, 1.0f, 14.0f},
                    Picture{"working-wind", render_test::working_tree, false, 3.0f, 12.0f}),
    [](const testing::TestParamInfo<Picture>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST_F(GpuTest, SelectionHaloIsOrangeAndOnlyOnSelectedPictures) {
  OffscreenOrganismRenderer renderer(context_, kSize, kSize);
  tuning::RenderTuning tuning;
  auto tree = render_test::grown_tree();
  auto plain =
      renderer.render_image_with_scene_scale(tree, false, false, tuning, 1.0f, 14.0f, 1.0f);
  auto selected =
      renderer.render_image_with_scene_scale(tree, true, false, tuning, 1.0f, 14.0f, 1.0f);
  ASSERT_TRUE(plain.ok() && selected.ok());
  // Where the plain picture is empty, the selected one shows the halo: more
  // red than blue.
  std::size_t halo = 0;
  for (std::size_t i = 0; i < plain->rgba.size(); i += 4) {
    if (plain->rgba[i + 3] != 0 || selected->rgba[i + 3] == 0) continue;
    ++halo;
    EXPECT_GT(selected->rgba[i], selected->rgba[i + 2]);
  }
  EXPECT_GT(halo, 200u);
}

TEST_F(GpuTest, RenderPngWritesThePictureItReturns) {
  test_support::TempDir dir;
  OffscreenOrganismRenderer renderer(context_, 100, 80);
  EXPECT_EQ(renderer.padded_row(), 512u);
  tuning::RenderTuning tuning;
  auto path = dir / "tree.png";
  auto image = renderer.render_png(render_test::seedling_tree(), false, tuning, path, 0.0f, 9.0f);
  ASSERT_TRUE(image.ok()) << image.error().chain();
  EXPECT_EQ(image->width, 100u);
  EXPECT_EQ(image->height, 80u);
  auto written = render::png::read_rgba_png(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->rgba, image->rgba);

  auto failed = renderer.render_png(render_test::seedling_tree(), false, tuning,
                                    dir / "missing" / "tree.png", 0.0f, 9.0f);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().chain(),
              testing::StartsWith("saving " + (dir / "missing" / "tree.png").string() + ": "));
}

TEST_F(GpuTest, ZeroWidthRendererDrawsOnePixelWide) {
  OffscreenOrganismRenderer renderer(context_, 0, 16);
  tuning::RenderTuning tuning;
  auto image = renderer.render_image_with_scene_scale(render_test::seedling_tree(), false, false,
                                                      tuning, 0.0f, 12.0f, 1.0f);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->rgba.size(), 16u * 4u);
}

TEST_F(GpuTest, SamePictureTwiceContinuesTheSprings) {
  // Each picture runs one spring step; a second picture of the same tree
  // continues from the first, so wind keeps the leaves where it put them.
  OffscreenOrganismRenderer renderer(context_, 128, 128);
  tuning::RenderTuning tuning;
  auto tree = render_test::grown_tree();
  tree.ambient_wind = {0.9f, 0.0f};
  ASSERT_TRUE(
      renderer.render_image_with_scene_scale(tree, false, false, tuning, 1.0f, 12.0f, 1.0f).ok());
  const auto& springs = renderer.instance_buffers().springs;
  auto first =
      render_test::read_buffer(context(), springs.buffer(springs.current), springs.capacity * 48);
  tree.ambient_wind = {0.0f, 0.0f};
  ASSERT_TRUE(
      renderer.render_image_with_scene_scale(tree, false, false, tuning, 1.1f, 12.0f, 1.0f).ok());
  auto second =
      render_test::read_buffer(context(), springs.buffer(springs.current), springs.capacity * 48);
  // The wind displaced the leaves, and they are relaxing from there, not from rest.
  auto any_nonzero = [](const std::vector<std::byte>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; });
  };
  EXPECT_TRUE(any_nonzero(first));
  EXPECT_TRUE(any_nonzero(second));
  EXPECT_NE(first, second);
}

}  // namespace
