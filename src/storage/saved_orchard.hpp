#pragma once

// The saved orchard: trees the user kept after their conversations are
// gone, with the orchard viewer's background and whether its tutorial shows.
// One JSON file, orchard.json in the data folder, read once at start-up and
// rewritten whole after each change. Main thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "domain/session.hpp"
#include "storage/damaged_file.hpp"
#include "storage/file_access.hpp"

namespace storage::saved_orchard {

enum class SavedOrchardBackground : std::uint8_t { Sky, Dark, Light };

struct SavedOrchardTree {
  std::string id;
  std::string title;
  // The plant structure's seed; finite (a non-finite one cannot be saved).
  float seed = 0.0f;
  domain::session::ConversationRunState run_state = domain::session::ConversationRunState::Waiting;
  domain::session::ConversationEventStats event_stats;
  std::uint64_t total_tokens = 0;
  std::string source_session_id;
  std::string source_project;
  base::OffsetDateTime created_at;
  base::OffsetDateTime chat_modified_at;
  base::OffsetDateTime saved_at;

  friend bool operator==(const SavedOrchardTree&, const SavedOrchardTree&) = default;
};

class SavedOrchardStore {
 public:
  // A store with no file behind it yet: schema 1, Sky, tutorial shown, no trees.
  static SavedOrchardStore fresh(std::filesystem::path path, LinkPolicy links = LinkPolicy::Follow);

  // A missing (or unreachable) file gives fresh(). Otherwise the file is read
  // ("reading saved orchard state at {}") and parsed ("parsing saved orchard
  // state at {}"), values kept as read (the schema version too).
  static base::Result<SavedOrchardStore> load(std::filesystem::path path,
                                              LinkPolicy links = LinkPolicy::Follow);
  // As load, but a file whose contents cannot be read is kept aside (see
  // storage/damaged_file.hpp) and fresh() takes its place, unsaved.
  static base::Result<LoadedStore<SavedOrchardStore>> load_keeping_damaged_aside(
      std::filesystem::path path, const base::OffsetDateTime& now,
      LinkPolicy links = LinkPolicy::Follow);
  // The same for orchard.json in the data folder.
  static base::Result<LoadedStore<SavedOrchardStore>> load_default_keeping_damaged_aside(
      const base::OffsetDateTime& now);

  base::Result<std::string> to_json_text() const;
  // Creates the folder ("creating saved orchard directory {}") and replaces
  // the file through a temporary file and a rename ("writing saved orchard
  // file {}"). A tree whose seed is not finite fails the save (the reader
  // would refuse the whole file) and nothing is written.
  base::Status save() const;

  // Removes the first tree with `id` and saves. None, without writing, when
  // no tree has the id; on a save error the tree is back in its place.
  base::Result<std::optional<SavedOrchardTree>> remove_tree(std::string_view id);
  // Retitles the first tree with `id` and saves; false without writing when
  // the id is unknown or the title unchanged. On a save error the old title
  // stays.
  base::Result<bool> rename_tree(std::string_view id, std::string new_title);
  // "tree-{nanoseconds since 1970}", with "-1", "-2", ... appended while a
  // tree already has the id.
  std::string unique_tree_id(const base::OffsetDateTime& time) const;

  std::filesystem::path path;
  std::vector<SavedOrchardTree> trees;
  std::uint32_t schema_version = 1;
  bool tutorial_visible = true;
  SavedOrchardBackground background = SavedOrchardBackground::Sky;
  LinkPolicy links = LinkPolicy::Follow;
};

base::Status from_json(base::json::Value value, SavedOrchardTree& out);
void to_json(base::json::Writer& writer, const SavedOrchardTree& tree);

}  // namespace storage::saved_orchard

template <>
struct base::json::EnumNames<storage::saved_orchard::SavedOrchardBackground> {
  static constexpr std::string_view type_name = "SavedOrchardBackground";
  static constexpr std::array<std::string_view, 3> names{"Sky", "Dark", "Light"};
};
