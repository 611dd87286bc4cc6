/*
 * Spot-checks Theme's light and dark palettes, the font choices made from the available families,
 * the conversion to top-left frames, corner radii, and the sky header layout for a 980 by 733
 * window with a 150-point header.
 */
#include "app/theme/theme.hpp"

#include <gtest/gtest.h>

namespace app::theme {
namespace {

TEST(ThemePalette, SpotValues) {
  const Theme light = Theme::for_dark(false);
  const Theme dark = Theme::for_dark(true);
  EXPECT_EQ(light.window_background, Rgba::bytes(243, 248, 236));
  EXPECT_EQ(dark.window_background, Rgba::bytes(16, 27, 18));
  EXPECT_EQ(dark.body_text, Rgba::bytes(231, 240, 247, 0.7));
  EXPECT_EQ(dark.secondary_text, Rgba::bytes(231, 240, 247, 0.75));
  // In the light theme body and secondary text share one colour; in dark they differ only in
  // alpha.
  EXPECT_EQ(light.body_text, light.secondary_text);
  EXPECT_EQ(light.footer_background, Rgba::bytes(46, 107, 48));
  EXPECT_EQ(dark.done_text, Rgba::bytes(242, 178, 115));
  EXPECT_DOUBLE_EQ(light.sky_middle_location, 0.58);
  EXPECT_DOUBLE_EQ(dark.glow_middle_location, 0.55);
  EXPECT_FALSE(light.dark || light.show_stars);
  EXPECT_TRUE(dark.dark && dark.show_stars);
  EXPECT_EQ(palette_dot(light, StatePalette::Needs), light.needs_dot);
  EXPECT_EQ(palette_text(dark, StatePalette::Waiting), dark.waiting_text);
  EXPECT_EQ(palette_name(StatePalette::Done), "Done");
}

// Without families the display font is the system font in Bold. With the body family only, that
// family is used at Medium. When both are present, the display family wins.
TEST(ThemeFonts, FamiliesAndFallbacks) {
  const FontFamilies none;
  const FontFamilies body_only{std::string(kBodyFamily)};
  const FontFamilies both{std::string(kBodyFamily), std::string(kDisplayFamily)};
  EXPECT_EQ(display_font(14, none), (FontChoice{std::nullopt, 14, FontWeight::Bold}));
  EXPECT_EQ(display_font(14, body_only),
            (FontChoice{std::string(kBodyFamily), 14, FontWeight::Medium}));
  EXPECT_EQ(display_font(14, both),
            (FontChoice{std::string(kDisplayFamily), 14, FontWeight::Medium}));
  EXPECT_EQ(body_font(12.5, 0.3, none), (FontChoice{std::nullopt, 12.5, FontWeight::DemiBold}));
  // With the body family present, weights 0.3 and 0.23 give the same choice.
  EXPECT_EQ(body_font(12.5, 0.3, body_only), body_font(12.5, 0.23, body_only));
  EXPECT_EQ(ui_font(13, 0.23).weight, FontWeight::Medium);
  EXPECT_EQ(ui_font(13, 0.0).weight, FontWeight::Normal);
  EXPECT_EQ(emphasis_font(body_font(13.5, 0.23, none)).weight, FontWeight::DemiBold);
  // heavier stays at Black rather than going past the heaviest weight.
  EXPECT_EQ(heavier(FontWeight::Black), FontWeight::Black);
}

TEST(ThemeGeometry, FramesAndRadii) {
  // The y axis flips within a 733-high container: 733 − 703 − 20 = 10.
  EXPECT_EQ(to_top_left(Rect{78, 703, 320, 20}, 733), (TopLeftRect{78, 10, 320, 20}));
  // Both pills give 13, half their 26-point height, whatever their width.
  EXPECT_EQ(pill_corner_radius(Rect{0, 0, 100, 26}), 13.0);
  EXPECT_EQ(pill_corner_radius(Rect{0, 0, 70, 26}), 13.0);
  // 24 by 30 gives 12, half the smaller side.
  EXPECT_EQ(glyph_button_corner_radius(Rect{0, 0, 24, 30}), 12.0);
}

TEST(ThemeSkyHeader, StarsGlowAndHills) {
  const SkyHeaderLayout light = sky_header_layout(Theme::for_dark(false), 980, 733, 150);
  const SkyHeaderLayout dark = sky_header_layout(Theme::for_dark(true), 980, 733, 150);
  EXPECT_TRUE(light.star_frames.empty());
  ASSERT_EQ(dark.star_frames.size(), 8u);
  // The first star sits at 12% of the width and 24% down from the header's top, moved back 1.4 to
  // its frame's corner.
  EXPECT_DOUBLE_EQ(dark.star_frames[0].x, 980 * 0.12 - 1.4);
  EXPECT_DOUBLE_EQ(dark.star_frames[0].y, 150 * (1 - 0.24) - 1.4);
  EXPECT_DOUBLE_EQ(dark.star_alphas[6], 0.85);
  // 583 is 733 minus the 150-point header, so the header sits at the window's top in bottom-up
  // coordinates.
  EXPECT_EQ(light.frame, (Rect{0, 583, 980, 150}));
  // The glow disc's top lies 30 points above the header's top edge.
  EXPECT_EQ(light.glow_frame, (Rect{-26, 70, 110, 110}));
  EXPECT_DOUBLE_EQ(light.glow_frame.max_y() - 150, 30.0);
  // The stop is mirrored: a theme location of 0.58 becomes 1 − 0.58.
  EXPECT_DOUBLE_EQ(light.sky_locations[1], 1 - 0.58);
  EXPECT_EQ(dark.glow_colours[2].alpha, 0.0);
  // Hills scale by 980/880; far starts 28 points up, near 8.
  EXPECT_DOUBLE_EQ(light.far.start.y, 28.0);
  EXPECT_DOUBLE_EQ(light.near.start.y, 8.0);
  EXPECT_DOUBLE_EQ(light.far.curves[0].control1.x, 150.0 * 980.0 / 880.0);
  EXPECT_DOUBLE_EQ(light.far.curves[1].end.x, 980.0);
  EXPECT_DOUBLE_EQ(light.near.curves[1].end.y, 58.0 - 38.0);
  EXPECT_EQ(light.near_colour, Theme::for_dark(false).window_background);
  EXPECT_EQ(light.far.bottom_right, (Point{980, 0}));
}

}  // namespace
}  // namespace app::theme
