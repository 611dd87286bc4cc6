/*
 * Exercises apply_snapshot, which turns a provider snapshot into chosen conversation keys, tree
 * records, popups and one overlay panel, using the OrchardFixture's fake windows and clock. Each
 * test builds sessions with make_session, wraps them with make_snapshot, applies them one or more
 * times and inspects AppState and the fake window system afterwards. Later applies inside a test
 * act on the records, popups and panel left by earlier ones, so the order of steps within a test
 * matters. A separate test covers how catalog_for_snapshot reuses its catalogue for a snapshot of
 * the same time and size.
 */
#include "app/orchard/snapshot_apply.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/orchard/placement.hpp"
#include "app/orchard/popup.hpp"
#include "app/orchard_fixture.hpp"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using domain::session::ConversationEventKind;
using testing::ElementsAre;
using testing::IsEmpty;

// Lists record keys in the container's own iteration order, so each expected list below is written
// in that order rather than in snapshot order.
std::vector<std::string> record_ids(const AppState& state) {
  std::vector<std::string> ids;
  for (const auto& [id, record] : state.tree_records) ids.push_back(id);
  return ids;
}

// --- Which conversations get a tree -----------------------------------------

TEST(ChooseConversations, PinnedFirstThenRecentThenTheCap) {
  OrchardFixture f;
  // Both pins outrank every unpinned session, even though old-pin was last active nine days ago.
  f.s().state_store.pinned_conversations = {key_of("old-pin"), key_of("new-pin")};
  // A cap of 3 with two pins leaves one slot for unpinned sessions. recent-a and recent-b tie at
  // 10 minutes and recent-a wins on key order, so stale, at 48 hours, is never reached.
  f.s().visible_tree_max = 3;
  auto snapshot = make_snapshot({
      make_session("recent-b", 10min),
      make_session("new-pin", 5h),
      make_session("recent-a", 10min),  // same age as recent-b: key order decides
      make_session("old-pin", 24h * 9),
      make_session("stale", 48h),
  });
  apply_snapshot(f.s(), snapshot);
  // Pins come first, ordered by recency (new-pin at 5 h before old-pin at 9 days), then the single
  // recent slot.
  EXPECT_THAT(f.s().orchard_state.visible_conversation_keys,
              ElementsAre(key_of("new-pin"), key_of("old-pin"), key_of("recent-a")));
  // Records follow the chosen keys exactly, with none kept for sessions that were dropped.
  EXPECT_THAT(record_ids(f.s()), ElementsAre("new-pin", "old-pin", "recent-a"));

  // Two pins and room for one: the more recently active pin.
  f.s().visible_tree_max = 1;
  apply_snapshot(f.s(), snapshot);
  EXPECT_THAT(f.s().orchard_state.visible_conversation_keys, ElementsAre(key_of("new-pin")));
  EXPECT_THAT(record_ids(f.s()), ElementsAre("new-pin"));

  // A cap of zero chooses nothing, pins included.
  f.s().visible_tree_max = 0;
  apply_snapshot(f.s(), snapshot);
  EXPECT_THAT(f.s().orchard_state.visible_conversation_keys, IsEmpty());
}

TEST(ChooseConversations, AgeIsTruncatedToTheUnitItWouldBeShownIn) {
  struct Case {
    std::chrono::seconds window;
    std::chrono::nanoseconds age;
    bool chosen;
  };
  // Each age is truncated to the unit it would be displayed in before it is compared with the
  // window. For example, 1h+59min shows as 1 hour and fits a 1 h window, 47h+59min shows as 1 day
  // and fits 24 h, and a negative age counts as 0.
  const Case cases[] = {
      {59min, 59min + 59s, true},  // 59 minutes old
      {59min, 60min, false},       // 1 hour old
      {1h, 1h + 59min, true},      // still 1 hour old
      {1h, 2h, false},
      {30s, 30s + 999ms, true},  // whole seconds
      {30s, 31s, false},
      {24h, 47h + 59min, true},  // 1 day old
      {23h, 23h + 59min, true},  // 23 hours old
      {23h, 24h, false},
      {0s, -5min, true},  // from the future: age 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.count() << "s window, age "
                                    << std::chrono::duration<double>(c.age).count() << "s");
    // A fresh fixture for each case, so that no record from an earlier case affects the choice.
    OrchardFixture f;
    // The session is unpinned, so only this window decides whether it is chosen.
    f.s().auto_include_window = c.window;
    apply_snapshot(f.s(), make_snapshot({make_session("a", c.age)}));
    EXPECT_EQ(f.s().orchard_state.visible_conversation_keys.size(), c.chosen ? 1u : 0u);
  }
}

// Hiding wins over recency, and a false is_visible_candidate wins even over a pin.
TEST(ChooseConversations, HiddenAndInvisibleConversationsGetNoTree) {
  OrchardFixture f;
  TrackedSession hidden = make_session("hidden", 1min);
  TrackedSession invisible = make_session("invisible", 1min);
  invisible.is_visible_candidate = false;
  // The hide goes through state_store, which is where apply_snapshot looks for hidden
  // conversations.
  ASSERT_TRUE(f.s().state_store.hide_session(key_of("hidden"), hidden).ok());
  f.s().state_store.pinned_conversations.insert(key_of("invisible"));
  apply_snapshot(f.s(), make_snapshot({hidden, invisible, make_session("shown", 2min)}));
  EXPECT_THAT(record_ids(f.s()), ElementsAre("shown"));
}

TEST(ChooseConversations, FirstLaunchShowsNoTreeAndOrdersTheOverlayOut) {
  OrchardFixture f;
  auto snapshot = make_snapshot({make_session("a", 1min)});
  apply_snapshot(f.s(), snapshot);
  // The first apply with a tree creates the overlay and orders it in.
  ASSERT_TRUE(f.s().orchard.has_value());
  const auto overlay_id = f.s().orchard->panel->id();
  EXPECT_TRUE(f.windows->overlay(overlay_id)->ordered_in);

  // first_launch suppresses every tree, even a pinned one. The panel is only ordered out, not
  // closed, and every popup is removed.
  f.s().first_launch = true;
  f.s().state_store.pinned_conversations.insert(key_of("a"));
  apply_snapshot(f.s(), snapshot);
  EXPECT_THAT(f.s().orchard_state.visible_conversation_keys, IsEmpty());
  EXPECT_THAT(f.s().tree_records, IsEmpty());
  EXPECT_FALSE(f.windows->overlay(overlay_id)->ordered_in);
  EXPECT_FALSE(f.windows->overlay(overlay_id)->closed);
  EXPECT_THAT(f.windows->open_popups(), IsEmpty());

  // The next apply with trees orders the same panel in again.
  f.s().first_launch = false;
  apply_snapshot(f.s(), snapshot);
  EXPECT_TRUE(f.windows->overlay(overlay_id)->ordered_in);
  // The panel kept through first_launch is reused, so exactly one overlay has ever been created.
  EXPECT_EQ(f.windows->overlays_created(), 1u);
}

// --- Records --------------------------------------------------------------

TEST(TreeRecords, CreatedKeptAndRemovedWithTheirPopups) {
  OrchardFixture f;
  auto both = make_snapshot({make_session("a", 1min), make_session("b", 2min)});
  apply_snapshot(f.s(), both);
  ASSERT_THAT(record_ids(f.s()), ElementsAre("a", "b"));
  EXPECT_EQ(f.windows->open_popups().size(), 2u);
  // The applied snapshot is stored, and later code reads it back through last_snapshot.
  EXPECT_EQ(f.s().last_snapshot, both);
  // Each apply marks the conversation list dirty and triggers exactly one summary update.
  EXPECT_TRUE(f.s().conversation_list_dirty);
  EXPECT_EQ(f.summary_updates, 1);
  for (const auto& [id, record] : f.s().tree_records) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(record.popup_window);
    const auto* popup = f.windows->popup(record.popup_window->id());
    // New popups start ordered out, at alpha 0 and with no text, until something asks for them to
    // be shown.
    EXPECT_FALSE(popup->ordered_in);
    EXPECT_EQ(popup->alpha, 0.0);
    EXPECT_FALSE(record.popup_visible);
    EXPECT_TRUE(record.popup_text_shown.empty());
    EXPECT_NE(record.frame.structure_fingerprint, 0u);  // a first frame was resolved
    // A new tree's displayed look starts at -0.5 levels, with no growth and no leaves, so it grows
    // in toward its target.
    EXPECT_EQ(record.displayed.tree_levels, -0.5f);
    EXPECT_EQ(record.displayed.growth, 0.0f);
    EXPECT_EQ(record.displayed.leaf_count, 0.0f);
    // The record's live resolve time comes from the fixture's clock at apply time.
    EXPECT_EQ(record.last_live_resolve_at, f.instant);
    // The half width is derived from the target visual at a scale of 1.0.
    EXPECT_EQ(record.canopy_half_width,
              canopy_half_width_for_visual(record.target, f.s().tuning, 1.0));
  }

  // The same snapshot again: nothing is made, nothing moves.
  const Point a_origin = f.s().tree_records.at("a").visible_origin;
  const auto a_target = f.s().tree_records.at("a").target;
  // Reapplying an equal snapshot creates no popup and moves neither origin nor target.
  apply_snapshot(f.s(), both);
  EXPECT_EQ(f.windows->popups_created(), 2u);
  EXPECT_EQ(f.s().tree_records.at("a").visible_origin, a_origin);
  EXPECT_TRUE(visual_states_equal(f.s().tree_records.at("a").target, a_target));

  // b leaves: its record and popup go in the same apply.
  const auto b_popup = f.s().tree_records.at("b").popup_window->id();
  // A session missing from the snapshot loses its record and has its popup closed in the same
  // apply.
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  EXPECT_THAT(record_ids(f.s()), ElementsAre("a"));
  EXPECT_TRUE(f.windows->popup(b_popup)->closed);

  // a loses its visible flag: its tree goes too.
  TrackedSession gone = make_session("a", 1min);
  gone.is_visible_candidate = false;
  // Losing is_visible_candidate removes the tree just as leaving the snapshot would.
  apply_snapshot(f.s(), make_snapshot({gone}));
  EXPECT_THAT(f.s().tree_records, IsEmpty());
  EXPECT_THAT(f.windows->open_popups(), IsEmpty());
}

TEST(TreeRecords, AContinuationBecomingRepresentativeKeepsTheStandingTree) {
  OrchardFixture f;
  apply_snapshot(f.s(), make_snapshot({make_session("root", 30min)}));
  ASSERT_THAT(record_ids(f.s()), ElementsAre("root"));

  // A newer session continues the conversation and now represents it, and a
  // subagent works beside it; the conversation's tree stays the root's.
  TrackedSession continued = make_session("continued", 1min, "root");
  continued.first_own_activity_at = ago(1min);
  TrackedSession helper = make_session("helper", 10s, "root", SessionKind::Subagent);
  auto snapshot = make_snapshot({make_session("root", 30min), continued, helper});
  // The catalogue groups all three sessions into one conversation and picks "continued" as its
  // representative.
  auto catalog = catalog_for_snapshot(f.s(), *snapshot);
  ASSERT_EQ(catalog->groups.size(), 1u);
  ASSERT_EQ(catalog->groups[0].representative_session_id, "continued");

  apply_snapshot(f.s(), snapshot);
  // The standing record keeps the id "root" rather than switching to the representative's, and no
  // second popup is made.
  EXPECT_THAT(record_ids(f.s()), ElementsAre("root"));
  EXPECT_EQ(f.windows->popups_created(), 1u);

  // Once the root is gone from the snapshot, the representative takes over.
  apply_snapshot(f.s(), make_snapshot({continued, helper}));
  // With no "root" record left to keep, the new record takes the representative's id.
  EXPECT_THAT(record_ids(f.s()), ElementsAre("continued"));
}

TEST(TreeRecords, NewEventBoostsTheDisplayedLook) {
  OrchardFixture f;
  TrackedSession s = make_session("a", 1min);
  s.recent_event = ConversationEventKind::ToolCall;
  apply_snapshot(f.s(), make_snapshot({s}));
  OrchardTreeRecord& record = f.s().tree_records.at("a");
  // Zeroing the displayed values makes any later boost measurable.
  record.displayed.bloom = 0.0f;
  record.displayed.glow = 0.0f;
  record.displayed.pulse = 0.0f;

  // The same counters: no new event.
  apply_snapshot(f.s(), make_snapshot({s}));
  EXPECT_EQ(record.displayed.bloom, 0.0f);

  // A rise in tool_calls counts as a new event, so each displayed value becomes target plus the
  // tool_call boost, clamped to 0..1.
  s.event_stats.tool_calls += 1;
  apply_snapshot(f.s(), make_snapshot({s}));
  const auto& boost = f.s().tuning.visuals.tool_call;
  EXPECT_FLOAT_EQ(record.displayed.bloom,
                  std::clamp(record.target.bloom + boost.bloom_boost, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(record.displayed.glow,
                  std::clamp(record.target.glow + boost.glow_boost, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(record.displayed.pulse,
                  std::clamp(record.target.pulse + boost.pulse_boost, 0.0f, 1.0f));
  // The counters are stored, so applying the same stats again will not boost a second time.
  EXPECT_EQ(record.last_event_stats, s.event_stats);
  // A tool call boosts the look but leaves the push spring at rest.
  EXPECT_EQ(record.push_velocity, (std::array<float, 2>{0.0f, 0.0f}));

  // A higher displayed value is kept.
  record.displayed.bloom = 1.0f;
  s.event_stats.tool_calls += 1;
  apply_snapshot(f.s(), make_snapshot({s}));
  EXPECT_EQ(record.displayed.bloom, 1.0f);
}

TEST(TreeRecords, BlockedEventKicksThePushSpring) {
  OrchardFixture f;
  TrackedSession s = make_session("a", 1min);
  s.recent_event = ConversationEventKind::Blocked;
  apply_snapshot(f.s(), make_snapshot({s}));
  OrchardTreeRecord& record = f.s().tree_records.at("a");
  const float strength = f.s().tuning.interaction.blocked_impulse_strength;

  // blocked_events goes from 0 to 1, which is seen as a new blocked event.
  s.event_stats.blocked_events = 1;
  apply_snapshot(f.s(), make_snapshot({s}));
  // An offset of exactly 0 kicks to the negative side.
  EXPECT_FLOAT_EQ(record.push_velocity[0], -strength * 9.0f);
  // The vertical kick is upward, at 1.2 times the strength.
  EXPECT_FLOAT_EQ(record.push_velocity[1], strength * 1.2f);
  // Blocked borrows thinking's boosts.
  EXPECT_GE(record.displayed.sway,
            std::clamp(record.target.sway + f.s().tuning.visuals.thinking.sway_boost, 0.0f, 1.0f));

  // With the offset already negative, the horizontal kick goes positive, at the same 9 times the
  // strength.
  record.push_offset = {-0.3f, 0.0f};
  record.push_velocity = {0.0f, 0.0f};
  s.event_stats.blocked_events = 2;
  apply_snapshot(f.s(), make_snapshot({s}));
  EXPECT_FLOAT_EQ(record.push_velocity[0], strength * 9.0f);
}

TEST(TreeRecords, AShowingPopupIsRefreshedAtOnce) {
  OrchardFixture f;
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  OrchardTreeRecord& record = f.s().tree_records.at("a");
  // A popup_until in the future marks the popup as showing.
  record.popup_until = f.instant + 2s;
  TrackedSession renamed = make_session("a", 1min);
  renamed.title = "Renamed conversation";
  // Because the popup is showing, the apply rewrites its text with the new title as the first line
  // and shows it at full alpha.
  apply_snapshot(f.s(), make_snapshot({renamed}));
  const auto* popup = f.windows->popup(record.popup_window->id());
  EXPECT_TRUE(popup->text.starts_with("Renamed conversation\n")) << popup->text;
  EXPECT_EQ(popup->alpha, 1.0);
  EXPECT_TRUE(popup->ordered_in);
  EXPECT_TRUE(record.popup_visible);

  // Past its deadline a visible popup is ordered out by the next apply.
  f.instant += 5s;
  // Five seconds later the two-second deadline has passed.
  apply_snapshot(f.s(), make_snapshot({renamed}));
  EXPECT_FALSE(popup->ordered_in);
  EXPECT_FALSE(record.popup_visible);
}

TEST(TreeRecords, SelectionOfAVanishedSessionIsCleared) {
  OrchardFixture f;
  // The selected id is cleared when no session in the snapshot has it.
  f.s().selected_session_id = "gone";
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  EXPECT_FALSE(f.s().selected_session_id);
  // A debug preview id keeps its selection even though the snapshot lacks it.
  f.s().selected_session_id = "__debug-preview-1__";
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  EXPECT_EQ(f.s().selected_session_id, "__debug-preview-1__");
  f.s().selected_session_id = "a";
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  EXPECT_EQ(f.s().selected_session_id, "a");
}

TEST(TreeRecords, DebugPreviewsAndSavedTreesJoinThroughTheirHooks) {
  OrchardFixture f;
  f.s().first_launch = true;  // conversation trees stay away
  // Preview sessions come from a hook, and their origin comes from the frame hook, giving {100,
  // 50} here because the frame's x is 0.
  f.s().hooks.debug_preview_sessions = [](const AppState&) {
    return std::vector<TrackedSession>{make_session("__debug-preview-1__", 0s)};
  };
  f.s().hooks.debug_preview_origin_in_frame = [](std::string_view, const Rect& frame, double,
                                                 double) {
    return Point{frame.x + 100, 50};
  };
  bool viewer = false;
  // viewer is captured by reference, so flipping it later switches the saved trees on.
  f.s().hooks.saved_orchard_viewer_exists = [&](const AppState&) { return viewer; };
  f.s().hooks.saved_orchard_sessions = [](const AppState&) {
    return std::vector<TrackedSession>{make_session("__saved-orchard-t1__", 1h)};
  };
  f.s().hooks.initial_origin_for_saved_orchard_session = [](const AppState&, std::string_view) {
    return std::optional<Point>(Point{300, 40});
  };
  storage::saved_orchard::SavedOrchardTree tree;
  tree.id = "t1";
  tree.seed = 0.001953125f;
  // The stored tree "t1" matches the saved session "__saved-orchard-t1__", so the record takes
  // this tree's seed.
  f.s().saved_orchard_store.trees = {tree};
  auto snapshot = make_snapshot({make_session("a", 1min)});

  // With debug_mode off and no viewer, neither hook adds a tree, and first_launch keeps the
  // conversation out.
  apply_snapshot(f.s(), snapshot);
  EXPECT_THAT(f.s().tree_records, IsEmpty());

  f.s().debug_mode = true;
  viewer = true;
  apply_snapshot(f.s(), snapshot);
  ASSERT_THAT(record_ids(f.s()), ElementsAre("__debug-preview-1__", "__saved-orchard-t1__"));
  // Neither stands on the base line: their own places hold.
  EXPECT_EQ(f.s().tree_records.at("__debug-preview-1__").visible_origin, (Point{100, 50}));
  EXPECT_EQ(f.s().tree_records.at("__saved-orchard-t1__").visible_origin, (Point{300, 40}));
  // A saved tree keeps the seed it was saved with.
  EXPECT_EQ(f.s().tree_records.at("__saved-orchard-t1__").target.seed, 0.001953125f);
}

TEST(TreeRecords, CatalogueIsBuiltOncePerSnapshot) {
  OrchardFixture f;
  auto snapshot = make_snapshot({make_session("a", 1min)});
  auto first = catalog_for_snapshot(f.s(), *snapshot);
  // The same snapshot returns the same catalogue pointer instead of building a new one.
  EXPECT_EQ(catalog_for_snapshot(f.s(), *snapshot), first);
  // Another snapshot of the same time and size counts as the same one.
  auto same_time = make_snapshot({make_session("a", 1min)});
  // Copying generated_at makes the new snapshot match in both time and size.
  std::const_pointer_cast<ProviderSnapshot>(same_time)->generated_at = snapshot->generated_at;
  EXPECT_EQ(catalog_for_snapshot(f.s(), *same_time), first);
  auto later = make_snapshot({make_session("a", 1min)});
  // A different time, or more sessions, produces a new catalogue.
  EXPECT_NE(catalog_for_snapshot(f.s(), *later), first);
  auto more = make_snapshot({make_session("a", 1min), make_session("b", 1min)});
  EXPECT_NE(catalog_for_snapshot(f.s(), *more), first);
}

// --- The overlay ------------------------------------------------------------

windowing::Screen screen(windowing::ScreenId id, Rect frame) {
  // The visible frame starts 70 above the frame's y and is 95 shorter, with a backing scale of
  // 2.0. The base line y checked in FollowsTheScreenOfTheFirstTree depends on that 70.
  return windowing::Screen{id, frame, Rect{frame.x, frame.y + 70, frame.width, frame.height - 95},
                           2.0};
}

TEST(Overlay, FollowsTheScreenOfTheFirstTree) {
  OrchardFixture f;
  f.windows->set_screens({screen(1, {0, 0, 1440, 900}), screen(2, {1440, 0, 1920, 1080})});
  // A stored placement of the first presented session lies on screen 2.
  f.s().state_store.placements["a"] = {2000, 300};
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min), make_session("b", 2min)}));
  ASSERT_TRUE(f.s().orchard);
  EXPECT_EQ(f.s().orchard->panel->frame(), (Rect{1440, 0, 1920, 1080}));
  // Its stored x is kept (clamped into the screen), on the base line.
  const OrchardTreeRecord& a = f.s().tree_records.at("a");
  EXPECT_EQ(a.visible_origin.x, 2000);
  // y is the visible frame's 70, minus 6, minus the canopy base height.
  EXPECT_DOUBLE_EQ(a.visible_origin.y, 70 - 6 - a.canopy_bounds().base_px());
}

TEST(Overlay, ANewScreenFrameMakesANewPanel) {
  OrchardFixture f;
  auto snapshot = make_snapshot({make_session("a", 1min)});
  apply_snapshot(f.s(), snapshot);
  const auto first = f.s().orchard->panel->id();
  // Unchanged screens keep the same panel.
  apply_snapshot(f.s(), snapshot);
  EXPECT_EQ(f.s().orchard->panel->id(), first);

  // A different screen frame closes the old panel and opens a new one sized to the new frame,
  // leaving exactly one open.
  f.windows->set_screens({screen(1, {0, 0, 2560, 1440})});
  apply_snapshot(f.s(), snapshot);
  EXPECT_NE(f.s().orchard->panel->id(), first);
  EXPECT_TRUE(f.windows->overlay(first)->closed);
  EXPECT_EQ(f.s().orchard->panel->frame(), (Rect{0, 0, 2560, 1440}));
  EXPECT_EQ(f.windows->open_overlays().size(), 1u);
}

TEST(Overlay, PanelFollowsTheCaptureAndCuaSettings) {
  OrchardFixture f;
  // With cua_mode on, the panel gets a title built from display_name plus " orchard", is excluded
  // from sharing and ignores the mouse. Popups are excluded from sharing too.
  f.s().cua_mode = true;
  f.s().display_name = "lumivale local";
  apply_snapshot(f.s(), make_snapshot({make_session("a", 1min)}));
  const auto* overlay = f.windows->overlay(f.s().orchard->panel->id());
  EXPECT_TRUE(overlay->titled);
  EXPECT_EQ(overlay->title, "lumivale local orchard");
  EXPECT_EQ(overlay->sharing, windowing::SharingType::None);
  EXPECT_TRUE(overlay->ignores_mouse);
  const auto* popup = f.windows->popup(f.s().tree_records.at("a").popup_window->id());
  EXPECT_EQ(popup->sharing, windowing::SharingType::None);
}

TEST(Overlay, RendererIsMadeForTheNewPanelAndToldTheScale) {
  struct Renderer : OverlayRenderer {
    std::vector<double>* scales;
    explicit Renderer(std::vector<double>* s) : scales(s) {}
    // Records each scale the renderer is told.
    void set_backing_scale(double scale) override { scales->push_back(scale); }
  };
  OrchardFixture f;
  std::vector<double> scales;
  std::vector<double> sizes;
  f.s().hooks.create_overlay_renderer = [&](windowing::OverlayPanel&, double w, double h,
                                            double scale) -> std::unique_ptr<OverlayRenderer> {
    sizes = {w, h, scale};
    return std::make_unique<Renderer>(&scales);
  };
  auto snapshot = make_snapshot({make_session("a", 1min)});
  apply_snapshot(f.s(), snapshot);
  // The default screen gives a 1440 by 900 panel at scale 2.0.
  EXPECT_EQ(sizes, (std::vector<double>{1440, 900, 2.0}));
  apply_snapshot(f.s(), snapshot);
  // Across two applies on the same panel, the renderer is told the scale exactly once.
  EXPECT_EQ(scales, (std::vector<double>{2.0}));
}

}  // namespace
}  // namespace app::test
