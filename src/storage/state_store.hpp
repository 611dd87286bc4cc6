#pragma once

// The user's desktop state between runs: where each tree stood, which
// conversations the user hid or pinned, and the preferences. One JSON file,
// state.json in the data folder, read once at start-up and rewritten whole
// after every change. Main thread only.
//
// The containers are ordered (byte order of their keys), so a file is always
// written the same way for the same contents: save, load and save again give
// the same bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "domain/conversation.hpp"
#include "domain/session.hpp"
#include "storage/damaged_file.hpp"
#include "storage/file_access.hpp"

namespace storage::state_store {

enum class AutoIncludeUnit : std::uint8_t { Minutes, Hours, Days, Weeks, Months };

// 60, 3600, 86400, 604800, 2592000 (a month is 30 days).
std::uint64_t seconds_per_unit(AutoIncludeUnit unit);

inline constexpr std::uint32_t kCurrentSchemaVersion = 2;
inline constexpr std::uint16_t kMaxAutoIncludeValue = 60;
inline constexpr std::uint64_t kMaxVisibleTreeCount = 30;

// A remembered tree position in screen points (y grows upward).
struct WindowPlacement {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// What the user hid, as it was at that moment.
struct HiddenConversationEntry {
  base::OffsetDateTime hidden_at;
  std::string source_session_id;
  std::string project;
  std::string title;
  base::OffsetDateTime last_updated_at;
  std::uint64_t message_count = 0;
  std::uint64_t user_message_count = 0;
  std::uint64_t total_tokens = 0;
  domain::session::ConversationActivityCursor baseline_cursor;

  friend bool operator==(const HiddenConversationEntry&, const HiddenConversationEntry&) = default;
};

// The seventeen preferences, in the order the file writes them.
struct AppPreferences {
  bool show_conversation_status_on_hover = false;
  bool show_project_column = true;
  std::uint16_t auto_include_value = 24;
  AutoIncludeUnit auto_include_unit = AutoIncludeUnit::Hours;
  bool tutorial_visible = true;
  bool show_hover_popup_status_line = true;
  bool show_hover_popup_age_height_line = true;
  bool show_hover_popup_stats_line = true;
  bool interactable_trees = true;
  bool align_trees_with_bottom_of_window = true;
  bool hide_trees_in_screen_capture = true;
  std::uint64_t visible_tree_count = 6;
  std::uint16_t claude_projects_poll_interval_seconds = 300;
  std::uint8_t tree_scale_percent = 100;
  std::uint8_t arrange_distance_percent = 65;
  bool debug_click_target_overlay = false;
  // A file written before this preference existed counts as confirmed: a
  // `preferences` object that lacks the key reads it as true.
  bool auto_include_window_confirmed = false;

  friend bool operator==(const AppPreferences&, const AppPreferences&) = default;

  // The limits every load applies.
  void apply_load_limits();
};

// A hidden entry stamped with the current UTC time.
HiddenConversationEntry hidden_conversation_entry(
    std::string session_id, std::string project, std::string title,
    base::OffsetDateTime last_updated_at, std::uint64_t message_count,
    std::uint64_t user_message_count, std::uint64_t total_tokens,
    domain::session::ConversationActivityCursor cursor);

class StateStore {
 public:
  // The defaults (schema 2, nothing placed, hidden or pinned, default
  // preferences) bound to `path`; nothing is written.
  static StateStore defaults(std::filesystem::path path, LinkPolicy links = LinkPolicy::Follow);

  // A missing (or unreachable) file gives the defaults. Otherwise the file
  // is read ("reading persisted state at {}") and parsed ("parsing persisted
  // state at {}"); one failure fails the whole file. Then schema 0 and 1
  // become 2, the preference limits are applied and hidden keys lose their
  // pin. The corrections reach the file at the next save.
  static base::Result<StateStore> load(std::filesystem::path path,
                                       LinkPolicy links = LinkPolicy::Follow);
  // state.json in the data folder.
  static base::Result<StateStore> load_default();
  // As load, but a file whose contents cannot be read is kept aside (see
  // storage/damaged_file.hpp) and the defaults take its place, unsaved.
  static base::Result<LoadedStore<StateStore>> load_keeping_damaged_aside(
      std::filesystem::path path, const base::OffsetDateTime& now,
      LinkPolicy links = LinkPolicy::Follow);
  // The same for state.json in the data folder.
  static base::Result<LoadedStore<StateStore>> load_default_keeping_damaged_aside(
      const base::OffsetDateTime& now);

  // The whole file as it would be written.
  base::Result<std::string> to_json_text() const;
  // Creates the folder ("creating state directory {}") and replaces the file
  // through a temporary file and a rename ("writing state file {}"). A value
  // the reader would refuse (a non-finite placement) fails the save and
  // writes nothing.
  base::Status save() const;

  // Adds or removes a pin; saves only when the set changed.
  base::Status set_pinned(const std::string& key, bool pinned);
  // Hides one session under `key` (replacing an entry there); always saves.
  base::Status hide_session(const std::string& key, const domain::session::TrackedSession& session);
  // Hides a whole conversation under its key; always saves.
  base::Status hide_conversation(const domain::conversation::ConversationGroup& group);
  bool is_hidden_group(const domain::conversation::ConversationGroup& group) const;
  // Removes the keys from the hidden map; saves and answers true when one
  // was there, answers false without writing otherwise.
  base::Result<bool> remove_hidden_keys(const std::vector<std::string>& keys);
  // Forgets everything (the path stays) and saves. Answers how many
  // placements and hidden entries there were; on a save error memory stays
  // cleared.
  base::Result<std::pair<std::size_t, std::size_t>> clear_all();

  std::filesystem::path path;
  std::uint32_t schema_version = kCurrentSchemaVersion;
  std::map<std::string, WindowPlacement> placements;
  std::map<std::string, HiddenConversationEntry> hidden_conversations;
  std::set<std::string> pinned_conversations;
  AppPreferences preferences;
  LinkPolicy links = LinkPolicy::Follow;
};

// The JSON forms (records may also be read from arrays of their values).
base::Status from_json(base::json::Value value, WindowPlacement& out);
void to_json(base::json::Writer& writer, const WindowPlacement& placement);
base::Status from_json(base::json::Value value, HiddenConversationEntry& out);
void to_json(base::json::Writer& writer, const HiddenConversationEntry& entry);
// Reads over `out`: keys the object lacks keep the value `out` holds.
base::Status from_json(base::json::Value value, AppPreferences& out);
void to_json(base::json::Writer& writer, const AppPreferences& preferences);

}  // namespace storage::state_store

template <>
struct base::json::EnumNames<storage::state_store::AutoIncludeUnit> {
  static constexpr std::string_view type_name = "AutoIncludeUnit";
  static constexpr std::array<std::string_view, 5> names{"Minutes", "Hours", "Days", "Weeks",
                                                         "Months"};
};
