/*
 * Tests the hover popup shown over orchard trees. The first group covers the pure helpers: the
 * popup text built from session inputs, the token, age and height formatting, the run-state and
 * event labels, the window frames placed beside a tree or near the pointer, the hover band hit
 * test and the fade alpha taken from a deadline. The PopupRecords fixture then creates headless
 * popup windows for tree records and drives update_popup, sync_popup_position and
 * refresh_popup_for_frame. It reads back each window's frame, alpha, ordering and text, and moves
 * the fixture's instant forward by hand to step through a fade.
 */
#include "app/orchard/popup.hpp"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard_fixture.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;

// Baseline inputs that the expected strings are built from: 5 s since the update shows "5s ago", 2
// h 30 min since creation shows "2h ago" because only whole hours are kept, 12,345 tokens shows
// "12.3k" and 3 tool calls shows "3 tools".
PopupInputs inputs() {
  PopupInputs in;
  in.last_updated_at = ago(5s);
  in.created_at = ago(2h + 30min);
  in.total_tokens = 12'345;
  in.tool_calls = 3;
  in.run_state = ConversationRunState::Running;
  in.recent_event = ConversationEventKind::ToolCall;
  return in;
}

CanopyBounds bounds(float top_y = 0.5f, float base_y = -0.9f) {
  CanopyBounds b;
  b.top_point_y = top_y;
  b.base_y = base_y;
  b.trunk_center_x = 0.0f;
  b.trunk_half_width = 0.02f;
  return b;
}

// The buffer starts as "stale text", so every expectation also checks that
// popup_text_for_session_into replaces the old contents instead of appending to them.
std::string text(const PopupInputs& in, const CanopyBounds& b,
                 const storage::state_store::AppPreferences& prefs = {}) {
  std::string out = "stale text";
  popup_text_for_session_into(out, "Fix the parser", in, b, prefs, fixed_now());
  return out;
}

// With default preferences there are four lines: title, status, age with height, and stats. The
// last two each join their parts with a bullet.
TEST(PopupText, AllLines) {
  EXPECT_EQ(text(inputs(), bounds()),
            "Fix the parser\nRunning - Tool call 5s ago\nAge 2h ago \u2022 Height 5.0 ft\n"
            "12.3k tokens \u2022 3 tools");
}

// Each show_hover_popup_* flag drops exactly one line. The title stays even when all three are
// off, and no newline is left dangling after the last line kept.
TEST(PopupText, LinesFollowTheirPreferences) {
  storage::state_store::AppPreferences prefs;
  prefs.show_hover_popup_status_line = false;
  EXPECT_EQ(text(inputs(), bounds(), prefs),
            "Fix the parser\nAge 2h ago \u2022 Height 5.0 ft\n12.3k tokens \u2022 3 tools");
  prefs.show_hover_popup_age_height_line = false;
  prefs.show_hover_popup_stats_line = false;
  EXPECT_EQ(text(inputs(), bounds(), prefs), "Fix the parser");
  prefs.show_hover_popup_status_line = true;
  EXPECT_EQ(text(inputs(), bounds(), prefs), "Fix the parser\nRunning - Tool call 5s ago");
}

// Only the title and stats lines remain. The cases pin the rounding: below 1000 the count is
// printed as is, 1260 rounds up to 1.3k, 999,949 stays at 999.9k rather than switching to M, and a
// million shows 1.0M.
TEST(PopupText, TokenCounts) {
  storage::state_store::AppPreferences prefs;
  prefs.show_hover_popup_status_line = false;
  prefs.show_hover_popup_age_height_line = false;
  const struct {
    std::uint64_t tokens;
    const char* shown;
  } cases[] = {{0, "0"},           {999, "999"},        {1000, "1.0k"},
               {1260, "1.3k"},     {999'949, "999.9k"}, {1'260'000, "1.3M"},
               {1'000'000, "1.0M"}};
  for (const auto& c : cases) {
    PopupInputs in = inputs();
    in.total_tokens = c.tokens;
    EXPECT_EQ(text(in, bounds(), prefs),
              std::string("Fix the parser\n") + c.shown + " tokens \u2022 3 tools");
  }
}

TEST(PopupText, Labels) {
  const std::pair<ConversationRunState, const char*> states[] = {
      {ConversationRunState::Running, "Running"},
      {ConversationRunState::NeedingUser, "Needing user"},
      {ConversationRunState::Interrupted, "Interrupted"},
      {ConversationRunState::Waiting, "Waiting"}};
  for (const auto& [state, label] : states) EXPECT_EQ(run_state_label(state), label);
  const std::pair<ConversationEventKind, const char*> events[] = {
      {ConversationEventKind::Idle, "Idle"},
      {ConversationEventKind::Thinking, "Thinking"},
      {ConversationEventKind::ToolCall, "Tool call"},
      {ConversationEventKind::EditFileCall, "Edit file"},
      {ConversationEventKind::Blocked, "Blocked"}};
  for (const auto& [kind, label] : events) EXPECT_EQ(event_label(kind), label);
}

// Spans are (seconds, nanoseconds), and each unit truncates: 59.9 s stays 59s, 3599.999 s is 59m,
// 86399 s is 23h and 25 h is 1d. A negative part in either field shows 0s, and days have no larger
// unit above them. The "Age " prefix survives, so the duration is appended to the buffer.
TEST(PopupText, Ages) {
  const struct {
    base::SignedDuration span;
    const char* shown;
  } cases[] = {
      {{59, 900'000'000}, "59s ago"},
      {{60, 0}, "1m ago"},
      {{-3, 0}, "0s ago"},
      {{0, -5}, "0s ago"},
      {{3599, 999'999'999}, "59m ago"},
      {{3600, 0}, "1h ago"},
      {{86399, 0}, "23h ago"},
      {{25 * 3600, 0}, "1d ago"},
      {{400 * 86400, 0}, "400d ago"},
  };
  for (const auto& c : cases) {
    std::string out = "Age ";
    write_popup_duration(out, c.span);
    EXPECT_EQ(out, std::string("Age ") + c.shown);
  }
}

// A canopy 1.4 units tall (0.5 minus -0.9) reads as 5.04 ft. A top at or below the base is floored
// to 0.1 ft, and the last check shows that floor printed in the text with one decimal.
TEST(PopupText, Heights) {
  EXPECT_FLOAT_EQ(popup_height_feet(bounds(0.5f, -0.9f)), 5.04f);
  // A tree growing in, its top still below its base.
  EXPECT_EQ(popup_height_feet(bounds(-0.95f, -0.9f)), 0.1f);
  EXPECT_EQ(popup_height_feet(bounds(-0.9f, -0.9f)), 0.1f);
  storage::state_store::AppPreferences prefs;
  prefs.show_hover_popup_status_line = false;
  prefs.show_hover_popup_stats_line = false;
  EXPECT_EQ(text(inputs(), bounds(-0.95f, -0.9f), prefs),
            "Fix the parser\nAge 2h ago \u2022 Height 0.1 ft");
}

// Lines are the newline-separated pieces, with at least one. A trailing newline does not start a
// new line, while an empty line in the middle does count.
TEST(PopupGeometry, LineCount) {
  EXPECT_EQ(popup_line_count(""), 1u);
  EXPECT_EQ(popup_line_count("a"), 1u);
  EXPECT_EQ(popup_line_count("a\n"), 1u);
  EXPECT_EQ(popup_line_count("\n"), 1u);
  EXPECT_EQ(popup_line_count("a\nb"), 2u);
  EXPECT_EQ(popup_line_count("a\n\nb"), 3u);
  EXPECT_EQ(popup_line_count("a\nb\nc\nd"), 4u);
}

// The first frame's x is the tree origin plus 0.62 of the 360-point tree box. Its height of 45 is
// one 17-point line plus 14 points of padding above and below. Near an edge the frame is kept 8
// points inside the visible rect, so 1440 - 240 - 8 = 1192. On a screen narrower than the popup
// the lower bound wins, giving x = 8.
TEST(PopupGeometry, NewWindowBesideTheTreeInsideTheScreen) {
  tuning::PopupTuning tuning;  // width 240, padding 14, anchors 0.62 / 0.7
  const Rect visible{0, 70, 1440, 805};
  EXPECT_EQ(initial_popup_frame({100, 50}, tuning, visible),
            (Rect{100 + 0.62 * 360, 302, 240, 45}));
  // Near the top-right corner: kept 8 points inside.
  EXPECT_EQ(initial_popup_frame({1400, 700}, tuning, visible), (Rect{1192, 822, 240, 45}));
  // Too narrow a screen: the lower end wins.
  EXPECT_EQ(initial_popup_frame({100, 50}, tuning, Rect{0, 70, 100, 805}).x, 8.0);
  // Small tuning values have floors.
  tuning.width = 50;
  tuning.padding = 1;
  // A width of 50 is floored to 120 for the frame. The label frame still uses the unfloored width
  // with a padding floor of 4 (50 - 2 × 4 = 42), and the 17-point line gets a label height of 20.
  const Rect floored = initial_popup_frame({100, 100}, tuning, visible);
  EXPECT_EQ(floored.width, 120.0);
  EXPECT_EQ(floored.height, 45.0);
  EXPECT_EQ(popup_label_frame(tuning, 17.0), (Rect{4, 4, 42, 20}));
}

// x is the pointer's x plus 18, and y is the pointer's y minus half the height plus 18: 400 - 48 +
// 18 = 370. The height is the text plus twice the padding: 68 + 28 = 96. At the corner, x clamps
// to 1440 - 240 - 8 and y clamps to 70 + 8.
TEST(PopupGeometry, WindowNearThePointer) {
  tuning::PopupTuning tuning;
  const Rect visible{0, 70, 1440, 805};
  // Four lines: 68 points of text, 96 with the padding.
  EXPECT_EQ(popup_frame_near_pointer({500, 400}, tuning, 68, visible), (Rect{518, 370, 240, 96}));
  // Title alone: 45 points high.
  EXPECT_EQ(popup_frame_near_pointer({500, 400}, tuning, 17, visible).height, 45.0);
  // Clamped at the edges.
  EXPECT_EQ(popup_frame_near_pointer({1430, 72}, tuning, 68, visible), (Rect{1192, 78, 240, 96}));
  EXPECT_EQ(popup_label_frame(tuning, 68), (Rect{14, 14, 212, 68}));
}

// With a 54-point hit width the band spans x 153 to 207 inclusive about the trunk. In y it starts
// just above the base (18 itself misses) and reaches the top (270 itself hits).
TEST(PopupGeometry, HoverBand) {
  const Point origin{0, 0};
  const CanopyBounds b = bounds(0.5f, -0.9f);  // base 18 above the origin, top 270
  // The trunk is thinner than the hit width: the band is 54 wide about x = 180.
  EXPECT_TRUE(in_hover_band(origin, b, 54, {180, 100}));
  EXPECT_TRUE(in_hover_band(origin, b, 54, {153, 18.01}));
  EXPECT_TRUE(in_hover_band(origin, b, 54, {207, 270}));
  EXPECT_FALSE(in_hover_band(origin, b, 54, {152.9, 100}));
  EXPECT_FALSE(in_hover_band(origin, b, 54, {180, 17.9}));
  EXPECT_FALSE(in_hover_band(origin, b, 54, {180, 270.1}));
  // A wide trunk widens it.
  CanopyBounds wide = b;
  wide.trunk_half_width = 0.5f;  // 180 points
  EXPECT_TRUE(in_hover_band(origin, wide, 54, {100, 100}));
  // A low canopy still gives 80 points of band.
  const CanopyBounds low = bounds(-0.95f, -0.9f);
  EXPECT_TRUE(in_hover_band(origin, low, 54, {180, 97}));
  EXPECT_FALSE(in_hover_band(origin, low, 54, {180, 99}));
  // Outside the canvas square nothing counts.
  CanopyBounds tall = b;
  tall.top_point_y = 2.0f;
  EXPECT_TRUE(in_hover_band(origin, tall, 54, {180, 540}));
  EXPECT_FALSE(in_hover_band(origin, tall, 54, {180, 541}));
}

// Points are mapped about the anchor (180, 18) by dividing the offset by the scale. At 0.5, (280,
// 118) becomes 180 + 100 / 0.5 = 380 and 18 + 100 / 0.5 = 218. The anchor itself maps to itself.
TEST(PopupGeometry, PointerInTreeSpace) {
  EXPECT_EQ(pointer_in_tree_space({180, 18}, 1.0, {280, 118}), (Point{280, 118}));
  EXPECT_EQ(pointer_in_tree_space({180, 18}, 0.5, {280, 118}), (Point{380, 218}));
  EXPECT_EQ(pointer_in_tree_space({180, 18}, 0.5, {180, 18}), (Point{180, 18}));
}

// Alpha is the time left before the deadline divided by the fade, clamped to [0, 1]. No deadline,
// or one already reached, gives 0. 250 ms left of a 500 ms fade gives 0.5 and 100 ms gives 0.2.
// With a zero fade, 5 ms left gives 0.5.
TEST(PopupFade, AlphaFromTheDeadline) {
  const Instant now = Instant{} + 100s;
  EXPECT_EQ(popup_alpha(std::nullopt, now, 0.5f), 0.0);
  EXPECT_EQ(popup_alpha(now, now, 0.5f), 0.0);
  EXPECT_EQ(popup_alpha(now - 1s, now, 0.5f), 0.0);
  EXPECT_EQ(popup_alpha(now + 1s, now, 0.5f), 1.0);
  EXPECT_EQ(popup_alpha(now + 500ms, now, 0.5f), 1.0);
  EXPECT_DOUBLE_EQ(popup_alpha(now + 250ms, now, 0.5f), 0.5);
  EXPECT_DOUBLE_EQ(popup_alpha(now + 100ms, now, 0.5f), 0.2);
  // A zero fade still takes 10 ms.
  EXPECT_DOUBLE_EQ(popup_alpha(now + 5ms, now, 0.0f), 0.5);
  EXPECT_EQ(popup_alpha(now + 10ms, now, 0.0f), 1.0);
}

// --- The record's window ------------------------------------------------------

struct PopupRecords : testing::Test {
  // The canopy frame matches bounds()' defaults, so the band numbers from PopupGeometry apply,
  // shifted by the origin.
  OrchardTreeRecord& add_tree(const std::string& id, Point origin) {
    OrchardTreeRecord& record = f.s().tree_records[id];
    record.visible_origin = origin;
    record.frame.top_point = {0.0f, 0.5f};
    record.frame.base_y = -0.9f;
    record.frame.trunk_half_width = 0.02f;
    record.popup_window = create_popup_window(f.s(), origin);
    return record;
  }
  // This dereferences the record's popup window, so it is only used on records made by add_tree.
  const windowing::HeadlessPopupState& window(const OrchardTreeRecord& record) {
    return *f.windows->popup(record.popup_window->id());
  }

  OrchardFixture f;
};

// A dark system appearance gives the spec a dark background and dark text. Leaving screen capture
// on gives ReadOnly sharing. The frame is the same one initial_popup_frame gives for (100, 50).
TEST_F(PopupRecords, CreatedEmptyTransparentAndOrderedOut) {
  f.s().system_prefers_dark = true;
  f.s().state_store.preferences.hide_trees_in_screen_capture = false;
  const OrchardTreeRecord& record = add_tree("a", {100, 50});
  const auto& w = window(record);
  EXPECT_EQ(w.frame, (Rect{100 + 0.62 * 360, 302, 240, 45}));
  EXPECT_EQ(w.label_frame, (Rect{14, 14, 212, 20}));
  EXPECT_EQ(w.alpha, 0.0);
  EXPECT_FALSE(w.ordered_in);
  EXPECT_EQ(w.text, "");
  EXPECT_EQ(w.sharing, windowing::SharingType::ReadOnly);
  EXPECT_TRUE(w.spec.dark_background);
  EXPECT_TRUE(w.spec.dark_text);
}

// The label is only set when the text differs from popup_text_shown, so sending "one" a second
// time leaves text_changes at 1.
TEST_F(PopupRecords, LabelIsSetOnlyWhenTheTextChanges) {
  OrchardTreeRecord& record = add_tree("a", {100, 50});
  update_popup(record, "one");
  update_popup(record, "one");
  EXPECT_EQ(window(record).text_changes, 1u);
  update_popup(record, "two");
  EXPECT_EQ(window(record).text, "two");
  EXPECT_EQ(record.popup_text_shown, "two");
  EXPECT_EQ(window(record).text_changes, 2u);
}

// For the origin (100, 50), (150, 500) lies above the band, so the frame stays where it was
// created while the label frame still grows to two 17-point lines. At (280, 200) the frame follows
// the pointer: x 298, height 34 + 28 = 62.
TEST_F(PopupRecords, MovesWithThePointerOnlyOverTheBand) {
  OrchardTreeRecord& record = add_tree("a", {100, 50});
  update_popup(record, "Title\nline two");
  const Rect created = window(record).frame;
  f.windows->set_mouse_location({150, 500});  // above the canopy
  sync_popup_position(*f.windows, record, f.s().tuning, 1.0);
  EXPECT_EQ(window(record).frame, created);
  EXPECT_EQ(window(record).label_frame, (Rect{14, 14, 212, 34}));

  f.windows->set_mouse_location({280, 200});
  sync_popup_position(*f.windows, record, f.s().tuning, 1.0);
  EXPECT_EQ(window(record).frame, (Rect{298, 200 - 31 + 18, 240, 62}));
}

// At full scale the same pointer is inside the band, so the frame moves.
TEST_F(PopupRecords, AScaledTreeIsHitInItsOwnSpace) {
  OrchardTreeRecord& record = add_tree("a", {100, 50});
  const Rect created = window(record).frame;
  // At half size the band's top (270 above the origin at full size) is
  // 135 above the anchor's base line: 250 points up is outside.
  f.windows->set_mouse_location({280, 50 + 18 + 150});
  sync_popup_position(*f.windows, record, f.s().tuning, 0.5);
  EXPECT_EQ(window(record).frame, created);
  sync_popup_position(*f.windows, record, f.s().tuning, 1.0);
  EXPECT_NE(window(record).frame, created);
}

// Trace: a's deadline is 500 ms ahead, so alpha is 1. The text begins with a newline because
// refresh_popup_for_frame leaves the title empty. 250 ms later half the fade remains, so alpha is
// 0.5, and a's frame stays put because the pointer is no longer over it, while b opens at 680 +
// 18. Another 250 ms reaches a's deadline: alpha 0, ordered out, and not visible.
TEST_F(PopupRecords, ShowsWhileTheDeadlineHoldsThenFadesInPlace) {
  OrchardTreeRecord& a = add_tree("a", {100, 50});
  OrchardTreeRecord& b = add_tree("b", {500, 50});
  const PopupInputs in = inputs();
  const float fade = f.s().tuning.popup.fade_duration_seconds;  // 0.5 s

  // Hovering a: its deadline is held one fade ahead.
  f.windows->set_mouse_location({280, 200});
  a.popup_until = f.instant + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::duration<double>(fade));
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant);
  EXPECT_EQ(window(a).alpha, 1.0);
  EXPECT_TRUE(window(a).ordered_in);
  EXPECT_TRUE(a.popup_visible);
  EXPECT_TRUE(window(a).text.starts_with("\nRunning - Tool call 5s ago"));  // empty title
  const Rect a_frame = window(a).frame;

  // The pointer moves on to b: a fades where it was, b opens at the pointer.
  f.instant += 250ms;
  f.windows->set_mouse_location({680, 200});
  b.popup_until = f.instant + 500ms;
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant);
  refresh_popup_for_frame(f.s(), "b", b, &in, f.instant);
  EXPECT_DOUBLE_EQ(window(a).alpha, 0.5);
  EXPECT_EQ(window(a).frame, a_frame);
  EXPECT_EQ(window(b).frame.x, 698.0);
  EXPECT_EQ(window(b).alpha, 1.0);

  f.instant += 250ms;
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant);
  EXPECT_EQ(window(a).alpha, 0.0);
  EXPECT_FALSE(window(a).ordered_in);
  EXPECT_FALSE(a.popup_visible);

  // Neither pending nor visible: skipped entirely.
  f.windows->clear_log();
  f.instant += 1s;
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant);
  EXPECT_THAT(f.windows->log(), testing::IsEmpty());
}

// Hiding for a screenshot orders the window out and clears popup_visible but leaves popup_until
// set. Once hiding ends inside the 5 s deadline, the popup is ordered back in.
TEST_F(PopupRecords, ScreenshotHidingKeepsTheDeadline) {
  OrchardTreeRecord& a = add_tree("a", {100, 50});
  const PopupInputs in = inputs();
  a.popup_until = f.instant + 5s;
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant);
  ASSERT_TRUE(window(a).ordered_in);

  f.s().trees_hidden_for_screenshot = true;
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant + 1s);
  EXPECT_FALSE(window(a).ordered_in);
  EXPECT_FALSE(a.popup_visible);
  EXPECT_TRUE(a.popup_until);

  f.s().trees_hidden_for_screenshot = false;
  refresh_popup_for_frame(f.s(), "a", a, &in, f.instant + 2s);
  EXPECT_TRUE(window(a).ordered_in);
}

// With null inputs the label keeps the last text from update_popup, while alpha is still computed
// from the deadline.
TEST_F(PopupRecords, WithoutInputsTheTextStays) {
  OrchardTreeRecord& a = add_tree("a", {100, 50});
  update_popup(a, "Kept");
  a.popup_until = f.instant + 5s;
  refresh_popup_for_frame(f.s(), "a", a, nullptr, f.instant);
  EXPECT_EQ(window(a).text, "Kept");
  EXPECT_EQ(window(a).alpha, 1.0);
}

}  // namespace
}  // namespace app::test
