#pragma once

// What the application state keeps of the orchard window of saved trees. The
// window's widgets belong to its view; this record holds what the window's
// plain logic reads and writes, so that it runs the same on any desktop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/orchard/overlay.hpp"
#include "app/windowing/geometry.hpp"
#include "base/date_time.hpp"

namespace app {

struct SavedOrchardPanel {
  // The list as last built; emptied to force a rebuild.
  std::string list_signature;
  // When the oldest-scaled relative time of the list next changes its text.
  std::optional<base::OffsetDateTime> list_ages_due_at;
  // Draws the viewer; absent while the window is closed or when no renderer
  // could be made (the window then works without the viewer's drawing).
  std::unique_ptr<OverlayRenderer> viewer_renderer;
  // The saved tree the "Orchard Tree" menu was opened for last.
  std::optional<std::string> context_tree_id;
  // List row index → saved tree id.
  std::map<std::uint64_t, std::string> row_tree_ids;
  // Saved tree id → canopy half width at the viewer's scale.
  std::unordered_map<std::string, double> canopy_half_widths;
  // The orchard window exists (it may be hidden).
  bool window_open = false;
  // The viewer view's bounds in screen points; empty without a viewer view.
  std::function<Rect()> viewer_screen_frame;
  double viewer_scroll_offset = 0.0;
  double viewer_content_width = 0.0;
  // The viewer surface last drew at least one tree.
  bool viewer_drawn = false;
  // 0 tutorial with trees, 1 tutorial for an empty orchard, 2 tutorial hidden.
  std::uint8_t tutorial_layout = 2;
  // 0 Sky, 1 Dark, 2 Light, 3 none applied yet.
  std::uint8_t applied_background = 3;

  // The closed window.
  static SavedOrchardPanel empty() { return SavedOrchardPanel{}; }
  bool viewer_exists() const { return window_open && static_cast<bool>(viewer_screen_frame); }
};

}  // namespace app
