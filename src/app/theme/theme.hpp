#pragma once

// The look shared by the themed windows (the dashboard with its tutorial and
// conversation list, the Settings window, the orchard window, the hover
// popups): one palette in a light and a dark variant, the two typefaces with
// their system fallbacks, and the geometry of the sky header. Plain values
// only; the Qt side turns them into colours, fonts and painted shapes.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/windowing/geometry.hpp"

namespace app::theme {

// sRGB components in 0..1.
struct Rgba {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  static constexpr Rgba bytes(int r, int g, int b, double a = 1.0) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
  }
  constexpr Rgba with_alpha(double a) const { return {red, green, blue, a}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Theme {
  Rgba window_background;
  Rgba heading_text;
  Rgba body_text;
  Rgba muted_text;
  Rgba sky_top;
  Rgba sky_middle;
  Rgba sky_horizon;
  Rgba glow_core;
  Rgba glow_edge;
  Rgba pill_border;
  Rgba glyph_button_fill;
  Rgba pill_fill;
  Rgba primary_text;
  Rgba secondary_text;
  Rgba far_hill;
  Rgba footer_background;
  Rgba footer_text;
  Rgba claude_accent;
  Rgba codex_accent;
  Rgba card_fill;
  Rgba on_screen_accent;
  Rgba selected_row_fill;
  Rgba active_dot;
  Rgba active_text;
  Rgba waiting_dot;
  Rgba waiting_text;
  Rgba needs_dot;
  Rgba needs_text;
  Rgba done_dot;
  Rgba done_text;
  // Where the middle stops of the sky and the glow sit.
  double sky_middle_location = 0.58;
  double glow_middle_location = 0.58;
  bool dark = false;
  bool show_stars = false;

  static Theme for_dark(bool dark);
};

// The status colouring of a listed conversation.
enum class StatePalette : std::uint8_t { Active, Waiting, Needs, Done };
std::string_view palette_name(StatePalette palette);
Rgba palette_dot(const Theme& theme, StatePalette palette);
Rgba palette_text(const Theme& theme, StatePalette palette);

// --- Fonts -------------------------------------------------------------------

inline constexpr std::string_view kDisplayFamily = "Bricolage Grotesque";
inline constexpr std::string_view kBodyFamily = "Schibsted Grotesk";

// The weights of the usual font scale (100 thin ... 900 black).
enum class FontWeight : std::uint16_t {
  Thin = 100,
  ExtraLight = 200,
  Light = 300,
  Normal = 400,
  Medium = 500,
  DemiBold = 600,
  Bold = 700,
  ExtraBold = 800,
  Black = 900,
};
// The themed weights: 0.23 medium, 0.3 semibold, 0.4 bold; anything lighter
// than 0.23 is the regular weight.
FontWeight font_weight_for(double weight);
// One step up the scale (Black stays Black).
FontWeight heavier(FontWeight weight);

// A font as the windows ask for it; no family means the system font.
struct FontChoice {
  std::optional<std::string> family;
  double size = 13.0;
  FontWeight weight = FontWeight::Normal;
  friend bool operator==(const FontChoice&, const FontChoice&) = default;
};

// Which typefaces the system provides.
using FontFamilies = std::set<std::string, std::less<>>;

// Headings: the display typeface (or the body one) one step heavier than
// its regular weight; without either, the bold system font.
FontChoice display_font(double size, const FontFamilies& families);
// Text: the body typeface at its regular weight whatever `weight` asks
// (the weight only reaches the system fallback).
FontChoice body_font(double size, double weight, const FontFamilies& families);
FontChoice ui_font(double size, double weight);
// The emphasised runs of a mixed label: the plain font one step heavier.
FontChoice emphasis_font(const FontChoice& plain);

// --- Frames --------------------------------------------------------------------

// A frame given from the bottom-left corner of a parent `parent_height`
// high, as the top-left rectangle a widget takes (top = H − y − h).
struct TopLeftRect {
  double x = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const TopLeftRect&, const TopLeftRect&) = default;
};
TopLeftRect to_top_left(const Rect& frame, double parent_height);

// Capsules and circles.
double pill_corner_radius(const Rect& frame);
double glyph_button_corner_radius(const Rect& frame);

// --- Sky header ----------------------------------------------------------------

struct Star {
  double x = 0.0;  // fractions of the header's width and depth from its top
  double y = 0.0;
  double radius = 0.0;
  double alpha = 0.0;
};
inline constexpr Rgba kStarColour = Rgba::bytes(237, 243, 255);
const std::array<Star, 8>& star_table();

// One cubic segment of a hill outline, in the header's own bottom-up points.
struct CubicSegment {
  Point control1;
  Point control2;
  Point end;
};
// A closed hill: from `start` two cubic curves, then down to the bottom
// right and bottom left corners.
struct HillPath {
  Point start;
  std::array<CubicSegment, 2> curves;
  Point bottom_right;
  Point bottom_left;
};
inline constexpr double kHillStripHeight = 58.0;
struct HillDescription {
  double base = 0.0;
  std::array<Point, 6> points;  // (x at width 880, depth)
};
HillPath hill_path(const HillDescription& hill, double width);
const HillDescription& far_hill();
const HillDescription& near_hill();

// What the header draws, bottom-up within a header `width` × `height`.
struct SkyHeaderLayout {
  Rect frame;  // in the parent
  std::array<Rgba, 3> sky_colours;
  std::array<double, 3> sky_locations;  // bottom to top
  Rect glow_frame;
  std::array<Rgba, 3> glow_colours;
  std::array<double, 3> glow_locations;
  double glow_corner_radius = 55.0;
  std::vector<Rect> star_frames;  // with their alpha in star_alphas
  std::vector<double> star_alphas;
  HillPath far;
  Rgba far_colour;
  HillPath near;
  Rgba near_colour;
};
SkyHeaderLayout sky_header_layout(const Theme& theme, double width, double parent_height,
                                  double header_height);

}  // namespace app::theme
