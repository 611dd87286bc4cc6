/*
 * Tests the session context menu and what a right click on a placed tree asks for.
 * build_context_menu turns a ConversationMenuState's kind and flags into ordered items, each with
 * a title and an action whose selector string context_menu_selector gives.
 * orchard_right_mouse_down hit-tests the click and returns a variant: monostate for nothing, a
 * ConversationMenuRequest, or a SavedTreeMenuRequest. The RightClick fixture places trees 400
 * points apart and clicks each on its trunk, then checks both the variant and the menu_session_id
 * and selected_session_id it leaves in the state.
 */
#include "app/pointer/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/motion_fixture.hpp"
#include "app/orchard/snapshot_apply.hpp"

namespace app::test {
namespace {

using Kind = ConversationMenuState::Kind;

// Collects titles in item order, so a whole menu compares against one expected vector.
std::vector<std::string> titles(const ContextMenuModel& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) out.push_back(item.title);
  return out;
}

// Selectors come from each item's action, in the same order as the titles, so the two vectors line
// up row for row.
std::vector<std::string_view> selectors(const ContextMenuModel& menu) {
  std::vector<std::string_view> out;
  for (const auto& item : menu.items) out.push_back(context_menu_selector(item.action));
  return out;
}

TEST(ContextMenuModel, ItemsFollowTheConversationsFlagsInOrder) {
  struct Case {
    const char* name;
    ConversationMenuState state;
    std::vector<std::string> titles;
    std::vector<std::string_view> selectors;
  };
  // Read from the rows, the four flags after the kind are on screen, pinned, hidden and can save.
  // Hidden overrides pinned and on screen, a false last flag drops only Save to Orchard, and the
  // DebugPreview kind keeps just the screenshot item whatever its flags.
  const Case cases[] = {
      {"hidden (even pinned and on screen)",
       {Kind::Conversation, true, true, true, true},
       {"Show and Pin", "Remove Hidden", "Save to Orchard", "Screenshot to PNG"},
       {"showAndPinConversation:", "unhideConversation:", "saveToOrchard:", "exportSnapshot:"}},
      {"pinned",
       {Kind::Conversation, true, true, false, true},
       {"Unpin", "Hide", "Save to Orchard", "Screenshot to PNG"},
       {"unpinConversation:", "hideConversation:", "saveToOrchard:", "exportSnapshot:"}},
      {"on screen",
       {Kind::Conversation, true, false, false, true},
       {"Pin", "Hide", "Save to Orchard", "Screenshot to PNG"},
       {"pinConversation:", "hideConversation:", "saveToOrchard:", "exportSnapshot:"}},
      {"other",
       {Kind::Conversation, false, false, false, true},
       {"Show and Pin", "Mark Hidden", "Save to Orchard", "Screenshot to PNG"},
       {"showAndPinConversation:", "hideConversation:", "saveToOrchard:", "exportSnapshot:"}},
      {"cannot save",
       {Kind::Conversation, true, false, false, false},
       {"Pin", "Hide", "Screenshot to PNG"},
       {"pinConversation:", "hideConversation:", "exportSnapshot:"}},
      {"debug tree",
       {Kind::DebugPreview, true, true, true, true},
       {"Screenshot to PNG"},
       {"exportSnapshot:"}},
  };
  // ASSERT_TRUE ends the whole test at the first row without a menu, so later rows go unchecked;
  // the row name goes into every message to tell failures apart.
  for (const Case& c : cases) {
    const auto menu = build_context_menu(c.state);
    ASSERT_TRUE(menu) << c.name;
    EXPECT_EQ(menu->title, "Session") << c.name;
    EXPECT_EQ(titles(*menu), c.titles) << c.name;
    EXPECT_EQ(selectors(*menu), c.selectors) << c.name;
  }
  // A value-initialised state gives no menu at all, unlike every row above.
  EXPECT_FALSE(build_context_menu(ConversationMenuState{}));
}

class RightClick : public ::testing::Test, public MotionFixture {
 protected:
  RightClick() {
    // One conversation on screen and one that is not (its tree still stands).
    auto on_screen = make_session("on", std::chrono::minutes(5));
    // At 500 hours old, "off" is not on screen, which is what gives it the "other" menu in the
    // test below.
    auto off_screen = make_session("off", std::chrono::hours(500));
    apply_snapshot(s(), make_snapshot({on_screen, off_screen}));
    place_tree(s(), "on", {0.0, 0.0});
    place_tree(s(), "off", {400.0, 0.0});
    // The debug-preview id has no session in the snapshot; its placed tree alone is enough for a
    // right click to get the screenshot-only menu.
    place_tree(s(), "__debug-preview-1__", {800.0, 0.0});
  }

  // Adding 180 reaches the trunk centre of a tree at origin x, and 60 points up lies within the
  // trunk's hit band, so each click lands on a trunk.
  OrchardContextMenuRequest click_tree(double x) {
    return orchard_right_mouse_down(s(), {x + 180.0, 60.0});
  }
};

TEST_F(RightClick, ConversationTreesOfferTheirMenuAndSelectTheTree) {
  const auto on = click_tree(0.0);
  ASSERT_TRUE(std::holds_alternative<ConversationMenuRequest>(on));
  EXPECT_EQ(std::get<ConversationMenuRequest>(on).session_id, "on");
  EXPECT_EQ(titles(std::get<ConversationMenuRequest>(on).menu),
            (std::vector<std::string>{"Pin", "Hide", "Save to Orchard", "Screenshot to PNG"}));
  // A conversation right click records the tree both as the menu's session and as the selection.
  EXPECT_EQ(s().menu_session_id, "on");
  EXPECT_EQ(s().selected_session_id, "on");

  const auto off = click_tree(400.0);
  ASSERT_TRUE(std::holds_alternative<ConversationMenuRequest>(off));
  EXPECT_EQ(titles(std::get<ConversationMenuRequest>(off).menu),
            (std::vector<std::string>{"Show and Pin", "Mark Hidden", "Save to Orchard",
                                      "Screenshot to PNG"}));

  const auto debug = click_tree(800.0);
  ASSERT_TRUE(std::holds_alternative<ConversationMenuRequest>(debug));
  EXPECT_EQ(titles(std::get<ConversationMenuRequest>(debug).menu),
            (std::vector<std::string>{"Screenshot to PNG"}));
  EXPECT_EQ(s().menu_session_id, "__debug-preview-1__");
}

TEST_F(RightClick, NoTreeOrAGatedOutTreeShowsNothing) {
  // Seeding a value shows that a miss leaves menu_session_id as it was instead of clearing it.
  s().menu_session_id = "earlier";
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(orchard_right_mouse_down(s(), {3000.0, 60.0})));
  // With interactable_trees off, conversation trees fail the gate, so the click on "on" gets
  // nothing and selects nothing.
  s().state_store.preferences.interactable_trees = false;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(click_tree(0.0)));
  EXPECT_EQ(s().menu_session_id, "earlier");
  EXPECT_FALSE(s().selected_session_id);
}

TEST_F(RightClick, SavedTreesGetTheOrchardWindowsMenu) {
  // Saved trees only pass the interaction gate while the viewer exists, so the hook is forced to
  // say it does.
  s().hooks.saved_orchard_viewer_exists = [](const AppState&) { return true; };
  // Three stored trees put "second" at index 1 with a neighbour on each side, which is why both
  // move flags come back true.
  for (const char* id : {"first", "second", "third"}) {
    storage::saved_orchard::SavedOrchardTree tree;
    tree.id = id;
    s().saved_orchard_store.trees.push_back(tree);
  }
  // Cleared so the checks below show that a saved-tree click does not set menu_session_id.
  s().menu_session_id.reset();
  place_tree(s(), "__saved-orchard-second__", {1200.0, 0.0});
  // "gone" has the full marker form but no entry in the store.
  place_tree(s(), "__saved-orchard-gone__", {1600.0, 0.0});
  place_tree(s(), "__saved-orchard-first", {2000.0, 0.0});

  const auto second = click_tree(1200.0);
  ASSERT_TRUE(std::holds_alternative<SavedTreeMenuRequest>(second));
  const auto& request = std::get<SavedTreeMenuRequest>(second);
  EXPECT_EQ(request.saved_tree_id, "second");
  EXPECT_EQ(request.index, 1u);
  EXPECT_TRUE(request.can_move_left);
  EXPECT_TRUE(request.can_move_right);
  EXPECT_EQ(s().selected_session_id, "__saved-orchard-second__");
  // A saved-tree click selects the tree under its full prefixed id but leaves menu_session_id
  // empty.
  EXPECT_FALSE(s().menu_session_id);

  // Gone from the file: no menu.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(click_tree(1600.0)));
  // Without the closing "__" the id is no saved tree: the conversation menu's
  // answer (no snapshot session: a conversation menu all the same).
  EXPECT_TRUE(std::holds_alternative<ConversationMenuRequest>(click_tree(2000.0)));
}

}  // namespace
}  // namespace app::test
