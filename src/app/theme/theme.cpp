/*
 * Turns the theme's plain values into ready answers. Theme::for_dark picks one of two fully filled
 * palettes, and the palette_* functions map a conversation's StatePalette to its name and colours.
 * The font functions choose a typeface from the families the system reports, falling back to the
 * system font. sky_header_layout assembles the header's gradients, glow, stars and two hill
 * outlines for a given width. Every function returns values computed from its arguments and
 * function-local static tables, so callers may call them in any order and as often as they like.
 */
#include "app/theme/theme.hpp"

#include <utility>

namespace app::theme {

namespace {

// Shorthand used only by the two palettes below: byte components go through Rgba::bytes, which
// divides them by 255, while alpha is passed through as a 0..1 fraction and defaults to opaque.
constexpr Rgba c(int r, int g, int b, double a = 1.0) { return Rgba::bytes(r, g, b, a); }

// Every colour field of Theme is assigned here and in dark_theme; a field left out would keep the
// Rgba default of opaque black.
Theme light_theme() {
  Theme t;
  t.window_background = c(243, 248, 236);
  t.heading_text = c(17, 60, 107);
  t.body_text = c(44, 86, 127);
  t.muted_text = c(91, 119, 147);
  t.sky_top = c(191, 224, 245);
  t.sky_middle = c(220, 237, 240);
  t.sky_horizon = c(233, 243, 221);
  t.glow_core = c(255, 243, 206);
  t.glow_edge = c(255, 217, 138);
  t.pill_border = c(255, 255, 255, 0.7);
  t.glyph_button_fill = c(17, 60, 107, 0.08);
  t.pill_fill = c(255, 255, 255, 0.45);
  t.primary_text = c(17, 60, 107);
  t.secondary_text = c(44, 86, 127);
  t.far_hill = c(104, 165, 96, 0.6);
  t.footer_background = c(46, 107, 48);
  t.footer_text = c(242, 248, 236, 0.78);
  t.claude_accent = c(193, 95, 60);
  t.codex_accent = c(59, 111, 212);
  t.card_fill = c(17, 60, 107, 0.08);
  t.on_screen_accent = c(60, 130, 60);
  t.selected_row_fill = c(255, 255, 255, 0.85);
  t.active_dot = c(232, 167, 200);
  t.active_text = c(165, 74, 128);
  t.waiting_dot = c(157, 180, 200);
  t.waiting_text = c(91, 119, 147);
  t.needs_dot = c(76, 154, 76);
  t.needs_text = c(61, 124, 48);
  t.done_dot = c(243, 155, 76);
  t.done_text = c(176, 95, 23);
  // Both stops feed sky_header_layout: the sky's middle stop is mirrored to 1 − 0.58 = 0.42 from
  // the bottom, and the glow's middle stop sits at 0.58 from its core.
  t.sky_middle_location = 0.58;
  t.glow_middle_location = 0.58;
  t.dark = false;
  // Stars are only laid out when show_stars is set, so the light sky gets none.
  t.show_stars = false;
  return t;
}

// Same fields as light_theme; besides the colours, it moves both middle stops to 0.55 (sky middle
// at 0.45 from the bottom) and turns stars on.
Theme dark_theme() {
  Theme t;
  t.window_background = c(16, 27, 18);
  t.heading_text = c(231, 240, 247);
  t.body_text = c(231, 240, 247, 0.7);
  t.muted_text = c(231, 240, 247, 0.6);
  t.sky_top = c(10, 17, 40);
  t.sky_middle = c(22, 38, 76);
  t.sky_horizon = c(35, 57, 95);
  t.glow_core = c(245, 247, 250);
  t.glow_edge = c(201, 212, 232);
  t.pill_border = c(255, 255, 255, 0.22);
  t.glyph_button_fill = c(255, 255, 255, 0.1);
  t.pill_fill = c(48, 59, 94);
  t.primary_text = c(231, 240, 247);
  t.secondary_text = c(231, 240, 247, 0.75);
  t.far_hill = c(48, 94, 54, 0.55);
  t.footer_background = c(42, 77, 72);
  t.footer_text = c(228, 239, 223, 0.72);
  t.claude_accent = c(229, 151, 123);
  t.codex_accent = c(134, 171, 240);
  t.card_fill = c(255, 255, 255, 0.1);
  t.on_screen_accent = c(143, 206, 143);
  t.selected_row_fill = c(255, 255, 255, 0.08);
  t.active_dot = c(232, 167, 200);
  t.active_text = c(234, 179, 208);
  t.waiting_dot = c(95, 122, 146);
  t.waiting_text = c(147, 169, 189);
  t.needs_dot = c(95, 174, 98);
  t.needs_text = c(159, 212, 154);
  t.done_dot = c(243, 155, 76);
  t.done_text = c(242, 178, 115);
  t.sky_middle_location = 0.55;
  t.glow_middle_location = 0.55;
  t.dark = true;
  t.show_stars = true;
  return t;
}

}  // namespace

// The only place the two palettes are handed out: true selects dark_theme, false light_theme.
Theme Theme::for_dark(bool dark) { return dark ? dark_theme() : light_theme(); }

std::string_view palette_name(StatePalette palette) {
  switch (palette) {
    case StatePalette::Active:
      return "Active";
    case StatePalette::Waiting:
      return "Waiting";
    case StatePalette::Needs:
      return "Needs";
    case StatePalette::Done:
      return "Done";
  }
  // Reached only if the value is outside the four enumerators, for instance after a cast; such
  // values are treated as Done here and in both colour lookups below.
  return "Done";
}

Rgba palette_dot(const Theme& theme, StatePalette palette) {
  switch (palette) {
    case StatePalette::Active:
      return theme.active_dot;
    case StatePalette::Waiting:
      return theme.waiting_dot;
    case StatePalette::Needs:
      return theme.needs_dot;
    case StatePalette::Done:
      return theme.done_dot;
  }
  return theme.done_dot;
}

Rgba palette_text(const Theme& theme, StatePalette palette) {
  switch (palette) {
    case StatePalette::Active:
      return theme.active_text;
    case StatePalette::Waiting:
      return theme.waiting_text;
    case StatePalette::Needs:
      return theme.needs_text;
    case StatePalette::Done:
      return theme.done_text;
  }
  return theme.done_text;
}

// --- Fonts -------------------------------------------------------------------

FontWeight font_weight_for(double weight) {
  // Thresholds are checked from heaviest down and the first match wins: 0.35 gives DemiBold,
  // exactly 0.23 gives Medium, and 0.2 gives Normal.
  if (weight >= 0.4) return FontWeight::Bold;
  if (weight >= 0.3) return FontWeight::DemiBold;
  if (weight >= 0.23) return FontWeight::Medium;
  return FontWeight::Normal;
}

FontWeight heavier(FontWeight weight) {
  auto value = static_cast<std::uint16_t>(weight);
  // Steps by 100 along the scale, e.g. Normal (400) becomes Medium (500); Black (900) stays Black.
  return value >= 900 ? FontWeight::Black : static_cast<FontWeight>(value + 100);
}

FontChoice display_font(double size, const FontFamilies& families) {
  // Tries the display family first and the body family second; whichever is found is used one step
  // above Normal, which is Medium.
  for (std::string_view family : {kDisplayFamily, kBodyFamily}) {
    if (families.contains(family)) {
      return {std::string(family), size, heavier(FontWeight::Normal)};
    }
  }
  // Neither family is installed: the system font at weight 0.4, which font_weight_for maps to
  // Bold.
  return ui_font(size, 0.4);
}

FontChoice body_font(double size, double weight, const FontFamilies& families) {
  // The lookup takes the string_view directly because FontFamilies uses the transparent
  // std::less<>, so no std::string is built just to search.
  if (families.contains(kBodyFamily)) return {std::string(kBodyFamily), size, FontWeight::Normal};
  return ui_font(size, weight);
}

FontChoice ui_font(double size, double weight) {
  // An empty family means the system font.
  return {std::nullopt, size, font_weight_for(weight)};
}

FontChoice emphasis_font(const FontChoice& plain) {
  // Family and size are kept, so only the weight differs from the plain run.
  FontChoice emphasis = plain;
  emphasis.weight = heavier(plain.weight);
  return emphasis;
}

// --- Frames --------------------------------------------------------------------

TopLeftRect to_top_left(const Rect& frame, double parent_height) {
  // Flips the y axis: a frame 20 high at y = 10 in a parent 100 high has its top at 100 − 10 − 20
  // = 70.
  return {frame.x, parent_height - frame.y - frame.height, frame.width, frame.height};
}

// Half the height fully rounds the short ends into a capsule; the glyph button uses half its
// width, which gives a circle when the frame is square.
double pill_corner_radius(const Rect& frame) { return frame.height / 2.0; }
double glyph_button_corner_radius(const Rect& frame) { return frame.width / 2.0; }

// --- Sky header ----------------------------------------------------------------

const std::array<Star, 8>& star_table() {
  // Built once on first use and then shared. x and y are fractions of the header, with y measured
  // from its top; radius and alpha are used as they are by sky_header_layout.
  static const std::array<Star, 8> stars{{
      {0.12, 0.24, 1.4, 0.9},
      {0.26, 0.12, 1.0, 0.6},
      {0.38, 0.30, 1.6, 0.8},
      {0.52, 0.16, 1.0, 0.7},
      {0.63, 0.34, 1.3, 0.9},
      {0.74, 0.14, 1.1, 0.6},
      {0.85, 0.28, 1.6, 0.85},
      {0.94, 0.18, 1.0, 0.65},
  }};
  return stars;
}

const HillDescription& far_hill() {
  // The first value is the depth at which the outline starts on the left edge; the six points
  // follow as (x at width 880, depth from the strip's top).
  static const HillDescription hill{
      30.0, {{{150, 10}, {320, 8}, {440, 18}, {560, 28}, {730, 32}, {880, 16}}}};
  return hill;
}

const HillDescription& near_hill() {
  static const HillDescription hill{
      50.0, {{{160, 32}, {330, 30}, {470, 38}, {610, 46}, {760, 50}, {880, 38}}}};
  return hill;
}

HillPath hill_path(const HillDescription& hill, double width) {
  // x values are scaled by width / 880 while depths are not. E.g. at width 440 the far hill's
  // first point (150, 10) becomes (75, 58 − 10 = 48) in bottom-up coordinates.
  const double s = width / 880.0;
  auto at = [&](std::size_t i) {
    return Point{s * hill.points[i].x, kHillStripHeight - hill.points[i].y};
  };
  HillPath path;
  path.start = {0.0, kHillStripHeight - hill.base};
  // Points 0–2 and 3–5 form the two cubic segments in order: two control points, then the end
  // point.
  path.curves[0] = {at(0), at(1), at(2)};
  path.curves[1] = {at(3), at(4), at(5)};
  // The outline closes along the strip's bottom edge (y = 0), from right to left.
  path.bottom_right = {width, 0.0};
  path.bottom_left = {0.0, 0.0};
  return path;
}

SkyHeaderLayout sky_header_layout(const Theme& theme, double width, double parent_height,
                                  double header_height) {
  SkyHeaderLayout layout;
  // The parent's frames are bottom-up, so a header along the parent's top has y = parent height −
  // header height.
  layout.frame = {0.0, parent_height - header_height, width, header_height};
  layout.sky_colours = {theme.sky_horizon, theme.sky_middle, theme.sky_top};
  // Colours run bottom to top, so the middle location is mirrored: with sky_middle_location 0.58,
  // the middle colour sits at 0.42.
  layout.sky_locations = {0.0, 1.0 - theme.sky_middle_location, 1.0};
  // The glow's frame is fixed in header points and starts 26 points left of the header's edge.
  layout.glow_frame = {-26.0, header_height - 80.0, 110.0, 110.0};
  // The last stop is the edge colour with zero alpha, so the glow has faded out completely by
  // location 0.76.
  layout.glow_colours = {theme.glow_core, theme.glow_edge, theme.glow_edge.with_alpha(0.0)};
  layout.glow_locations = {0.0, theme.glow_middle_location, 0.76};
  if (theme.show_stars) {
    for (const Star& star : star_table()) {
      // Each star becomes a square centred on (width·x, height·(1 − y)), turning the table's
      // top-down depth into bottom-up. E.g. the first star at width 400 and height 100 is centred
      // at (48, 76) with side 2.8.
      layout.star_frames.push_back({width * star.x - star.radius,
                                    header_height * (1.0 - star.y) - star.radius, 2.0 * star.radius,
                                    2.0 * star.radius});
      // star_alphas is filled in step with star_frames, so index i in one list matches index i in
      // the other.
      layout.star_alphas.push_back(star.alpha);
    }
  }
  layout.far = hill_path(far_hill(), width);
  layout.far_colour = theme.far_hill;
  layout.near = hill_path(near_hill(), width);
  layout.near_colour = theme.window_background;
  return layout;
}

}  // namespace app::theme
