#pragma once

// The orchard fixture with saved trees and an open window whose viewer
// stands at a fixed place on the screen.

#include <string>

#include "app/orchard_fixture.hpp"
#include "app/saved_orchard_panel/viewer.hpp"
#include "storage/saved_orchard.hpp"

namespace app::test {

using domain::session::ConversationRunState;
using storage::saved_orchard::SavedOrchardTree;

inline SavedOrchardTree saved_tree(std::string id,
                                   ConversationRunState run_state = ConversationRunState::Waiting) {
  SavedOrchardTree tree;
  tree.id = std::move(id);
  tree.title = "Tree " + tree.id;
  tree.seed = 0.25f;
  tree.run_state = run_state;
  tree.total_tokens = 4200;
  tree.created_at = ago(std::chrono::hours(30));
  tree.chat_modified_at = ago(std::chrono::hours(3));
  tree.saved_at = ago(std::chrono::seconds(5));
  return tree;
}

class SavedOrchardFixture : public OrchardFixture {
 public:
  SavedOrchardFixture() { saved_orchard_panel::fill_saved_orchard_hooks(s().hooks); }
  void add_trees(std::initializer_list<const char*> ids) {
    for (const char* id : ids) s().saved_orchard_store.trees.push_back(saved_tree(id));
  }
  void open_window(Rect viewer = {100.0, 200.0, 940.0, 358.0}) {
    s().saved_orchard_panel.window_open = true;
    s().saved_orchard_panel.viewer_screen_frame = [viewer] { return viewer; };
  }
  std::string file_text() { return test_support::read_file(dir.path() / "orchard.json"); }
  bool file_exists() { return std::filesystem::exists(dir.path() / "orchard.json"); }
  // Every later save fails: the store's folder is a plain file.
  void break_store() {
    test_support::write_file(dir.path() / "blocker", "x");
    s().saved_orchard_store.path = dir.path() / "blocker" / "orchard.json";
  }
};

}  // namespace app::test
