/*
 * Loads, normalises and saves the persisted desktop state in state.json. A `json::Record` table
 * per struct drives both reading and writing of that struct. `parse_state` starts from `defaults`,
 * reads the top object over it through `kStateRecord`, then calls `finish_load`, which every load
 * path shares. `save` refuses values that could not be read back, serialises the keys in a fixed
 * order and replaces the file. Each mutator changes memory first and then calls `save`.
 */
#include "storage/state_store.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/json/date_time_json.hpp"
#include "base/json/record.hpp"
#include "paths.hpp"
#include "storage/json_containers.hpp"

namespace storage::state_store {

namespace fs = std::filesystem;
namespace json = base::json;
using json::Presence;

// The switch covers all five enumerators. The trailing hour is reached only by a value outside
// them, such as a byte cast to the enum. For example, Days gives 86'400, so 3 Days spans 259'200
// seconds.
std::uint64_t seconds_per_unit(AutoIncludeUnit unit) {
  switch (unit) {
    case AutoIncludeUnit::Minutes:
      return 60;
    case AutoIncludeUnit::Hours:
      return 3'600;
    case AutoIncludeUnit::Days:
      return 86'400;
    case AutoIncludeUnit::Weeks:
      return 604'800;
    case AutoIncludeUnit::Months:
      return 2'592'000;
  }
  return 3'600;
}

// Clamps values read from the file into range. A poll interval of 0 becomes 1 and 5000 becomes
// 1000. A tree scale of 10 becomes 25, and an arrange distance of 120 becomes 100. An auto-include
// value of 90 becomes 60, and a visible tree count of 45 becomes 30. Zero is left alone for both
// the auto-include value and the tree count.
void AppPreferences::apply_load_limits() {
  if (claude_projects_poll_interval_seconds == 0) claude_projects_poll_interval_seconds = 1;
  if (claude_projects_poll_interval_seconds > 1000) claude_projects_poll_interval_seconds = 1000;
  if (auto_include_value > kMaxAutoIncludeValue) auto_include_value = kMaxAutoIncludeValue;
  if (tree_scale_percent < 25) tree_scale_percent = 25;
  if (tree_scale_percent > 100) tree_scale_percent = 100;
  if (arrange_distance_percent < 30) arrange_distance_percent = 30;
  if (arrange_distance_percent > 100) arrange_distance_percent = 100;
  if (visible_tree_count > kMaxVisibleTreeCount) visible_tree_count = kMaxVisibleTreeCount;
}

namespace {

// Fields are listed in the order the writer emits them.
const json::Record<WindowPlacement, 2> kPlacementRecord{
    "struct WindowPlacement",
    {{json::field<&WindowPlacement::x>("x"), json::field<&WindowPlacement::y>("y")}},
    json::ShortArray::Missing};

// Only `last_updated_at` and the three counts are marked `Defaulted`. The other five fields carry
// no such mark, which is the difference to keep in mind when adding one.
const json::Record<HiddenConversationEntry, 9> kHiddenEntryRecord{
    "struct HiddenConversationEntry",
    {{
        json::field<&HiddenConversationEntry::hidden_at>("hidden_at"),
        json::field<&HiddenConversationEntry::source_session_id>("source_session_id"),
        json::field<&HiddenConversationEntry::project>("project"),
        json::field<&HiddenConversationEntry::title>("title"),
        json::field<&HiddenConversationEntry::last_updated_at>("last_updated_at",
                                                               Presence::Defaulted),
        json::field<&HiddenConversationEntry::message_count>("message_count", Presence::Defaulted),
        json::field<&HiddenConversationEntry::user_message_count>("user_message_count",
                                                                  Presence::Defaulted),
        json::field<&HiddenConversationEntry::total_tokens>("total_tokens", Presence::Defaulted),
        json::field<&HiddenConversationEntry::baseline_cursor>("baseline_cursor"),
    }},
    json::ShortArray::Missing};

// All seventeen fields are `Defaulted`, and the template count must match the list. Because
// reading goes over the existing struct, a key the object lacks keeps whatever value the struct
// held before the read.
const json::Record<AppPreferences, 17> kPreferencesRecord{
    "struct AppPreferences",
    {{
        json::field<&AppPreferences::show_conversation_status_on_hover>(
            "show_conversation_status_on_hover", Presence::Defaulted),
        json::field<&AppPreferences::show_project_column>("show_project_column",
                                                          Presence::Defaulted),
        json::field<&AppPreferences::auto_include_value>("auto_include_value", Presence::Defaulted),
        json::field<&AppPreferences::auto_include_unit>("auto_include_unit", Presence::Defaulted),
        json::field<&AppPreferences::tutorial_visible>("tutorial_visible", Presence::Defaulted),
        json::field<&AppPreferences::show_hover_popup_status_line>("show_hover_popup_status_line",
                                                                   Presence::Defaulted),
        json::field<&AppPreferences::show_hover_popup_age_height_line>(
            "show_hover_popup_age_height_line", Presence::Defaulted),
        json::field<&AppPreferences::show_hover_popup_stats_line>("show_hover_popup_stats_line",
                                                                  Presence::Defaulted),
        json::field<&AppPreferences::interactable_trees>("interactable_trees", Presence::Defaulted),
        json::field<&AppPreferences::align_trees_with_bottom_of_window>(
            "align_trees_with_bottom_of_window", Presence::Defaulted),
        json::field<&AppPreferences::hide_trees_in_screen_capture>("hide_trees_in_screen_capture",
                                                                   Presence::Defaulted),
        json::field<&AppPreferences::visible_tree_count>("visible_tree_count", Presence::Defaulted),
        json::field<&AppPreferences::claude_projects_poll_interval_seconds>(
            "claude_projects_poll_interval_seconds", Presence::Defaulted),
        json::field<&AppPreferences::tree_scale_percent>("tree_scale_percent", Presence::Defaulted),
        json::field<&AppPreferences::arrange_distance_percent>("arrange_distance_percent",
                                                               Presence::Defaulted),
        json::field<&AppPreferences::debug_click_target_overlay>("debug_click_target_overlay",
                                                                 Presence::Defaulted),
        json::field<&AppPreferences::auto_include_window_confirmed>("auto_include_window_confirmed",
                                                                    Presence::Defaulted),
    }},
    json::ShortArray::Missing};

// The file's top object, read into a store that starts from the values a
// missing key takes.
const json::Record<StateStore, 5> kStateRecord{
    "struct PersistedState",
    {{
        {json::Field{"schema_version", Presence::Defaulted},
         [](json::Value v, StateStore& s) { return json::from_json(v, s.schema_version); },
         nullptr},
        {json::Field{"placements", Presence::Defaulted},
         [](json::Value v, StateStore& s) { return read_map(v, s.placements); }, nullptr},
        {json::Field{"hidden_conversations", Presence::Defaulted},
         [](json::Value v, StateStore& s) { return read_map(v, s.hidden_conversations); }, nullptr},
        {json::Field{"pinned_conversations", Presence::Defaulted},
         [](json::Value v, StateStore& s) { return read_set(v, s.pinned_conversations); }, nullptr},
        {json::Field{"preferences", Presence::Defaulted},
         [](json::Value v, StateStore& s) {
           // Present but without the key: written before the key existed.
           s.preferences = AppPreferences{};
           // The reset is needed because `from_json` reads over `s.preferences`. Setting the flag
           // before the read lets a key present in the file override it. When the file has no
           // `preferences` object at all, this lambda never runs and the flag keeps its default of
           // false.
           s.preferences.auto_include_window_confirmed = true;
           return from_json(v, s.preferences);
         },
         nullptr},
    }},
    json::ShortArray::Missing};

// Only placements are checked, because their doubles are the values the writer could emit as NaN
// or infinity and the reader would then reject. A placement with x = NaN fails the save here,
// naming the session, before anything touches the disk.
base::Status check_writable(const StateStore& store) {
  for (const auto& [session_id, placement] : store.placements) {
    if (!std::isfinite(placement.x) || !std::isfinite(placement.y)) {
      return base::Error(fmt::format(
          "placement of session `{}` is not a finite number (x {}, y {}); the file could not be "
          "read back",
          session_id, placement.x, placement.y));
    }
  }
  return base::ok();
}

}  // namespace

// Each of the three pairs delegates to its record, so reading and writing share one field list.
base::Status from_json(json::Value value, WindowPlacement& out) {
  return kPlacementRecord.read(value, out);
}
void to_json(json::Writer& writer, const WindowPlacement& placement) {
  kPlacementRecord.write(writer, placement);
}
base::Status from_json(json::Value value, HiddenConversationEntry& out) {
  return kHiddenEntryRecord.read(value, out);
}
void to_json(json::Writer& writer, const HiddenConversationEntry& entry) {
  kHiddenEntryRecord.write(writer, entry);
}
base::Status from_json(json::Value value, AppPreferences& out) {
  return kPreferencesRecord.read(value, out);
}
void to_json(json::Writer& writer, const AppPreferences& preferences) {
  kPreferencesRecord.write(writer, preferences);
}

// `hidden_at` is taken from the clock, not from a parameter, so two calls with equal arguments
// give entries that differ in that field.
HiddenConversationEntry hidden_conversation_entry(
    std::string session_id, std::string project, std::string title,
    base::OffsetDateTime last_updated_at, std::uint64_t message_count,
    std::uint64_t user_message_count, std::uint64_t total_tokens,
    domain::session::ConversationActivityCursor cursor) {
  HiddenConversationEntry entry;
  entry.hidden_at = base::OffsetDateTime::now_utc();
  entry.source_session_id = std::move(session_id);
  entry.project = std::move(project);
  entry.title = std::move(title);
  entry.last_updated_at = last_updated_at;
  entry.message_count = message_count;
  entry.user_message_count = user_message_count;
  entry.total_tokens = total_tokens;
  entry.baseline_cursor = std::move(cursor);
  return entry;
}

// Every other member keeps its initializer, so the schema is `kCurrentSchemaVersion` and all
// containers are empty.
StateStore StateStore::defaults(fs::path path, LinkPolicy links) {
  StateStore store;
  store.path = std::move(path);
  store.links = links;
  return store;
}

namespace {

// What every load does after the file (or its absence) gave the values.
void finish_load(StateStore& store) {
  // Only versions below the current one are raised. A file with a higher version keeps that
  // number.
  if (store.schema_version < kCurrentSchemaVersion) store.schema_version = kCurrentSchemaVersion;
  store.preferences.apply_load_limits();
  // A hidden key wins over a pin: a key both hidden and pinned in the file loads as hidden only.
  // `set_pinned` does not do this check, so such a pair can exist in memory until the next load.
  for (const auto& [key, entry] : store.hidden_conversations) {
    store.pinned_conversations.erase(key);
  }
}

// Passes even the defaults through `finish_load`, so every load result has gone through the same
// normalisation.
StateStore defaults_as_loaded(fs::path path, LinkPolicy links) {
  StateStore store = StateStore::defaults(std::move(path), links);
  finish_load(store);
  return store;
}

// The store starts from the defaults, so top-level keys absent from the file keep their default
// values. A failure in either the JSON parse or the record read returns the error with the parsing
// context and no store. `finish_load` runs only on success.
base::Result<StateStore> parse_state(const fs::path& path, LinkPolicy links,
                                     std::string_view text) {
  StateStore store = StateStore::defaults(path, links);
  json::Document document;
  auto parsed = [&]() -> base::Status {
    json::Value root = TRY(document.parse(text));
    return kStateRecord.read(root, store);
  }();
  if (!parsed.ok()) {
    return std::move(parsed).error().context(
        fmt::format("parsing persisted state at {}", path.string()));
  }
  finish_load(store);
  return store;
}

std::string reading_context(const fs::path& path) {
  return fmt::format("reading persisted state at {}", path.string());
}

}  // namespace

// A missing file is not an error. A read failure carries the reading context, while parse failures
// get their own context inside `parse_state`.
base::Result<StateStore> StateStore::load(fs::path path, LinkPolicy links) {
  if (!file_access::exists(path, links)) return defaults_as_loaded(std::move(path), links);
  const std::string text = TRY(file_access::read_text(path, links).context(reading_context(path)));
  return parse_state(path, links, text);
}

base::Result<StateStore> StateStore::load_default() {
  fs::path folder = TRY(paths::app_data_dir());
  return load(folder / "state.json");
}

// The shared helper receives the same parse and defaults paths that `load` uses, so a damaged file
// and a missing one both end up as normalised defaults.
base::Result<LoadedStore<StateStore>> StateStore::load_keeping_damaged_aside(
    fs::path path, const base::OffsetDateTime& now, LinkPolicy links) {
  return storage::load_keeping_damaged_aside<StateStore>(
      path, links, now, reading_context(path),
      [&](std::string_view text) { return parse_state(path, links, text); },
      [&] { return defaults_as_loaded(path, links); });
}

base::Result<LoadedStore<StateStore>> StateStore::load_default_keeping_damaged_aside(
    const base::OffsetDateTime& now) {
  fs::path folder = TRY(paths::app_data_dir());
  return load_keeping_damaged_aside(folder / "state.json", now);
}

// Keys are written in a fixed order: schema_version, placements, hidden_conversations,
// pinned_conversations, preferences. The containers iterate in key order, so equal contents give
// equal text. Pins are written inline as a plain array of strings.
base::Result<std::string> StateStore::to_json_text() const {
  TRY_STATUS(check_writable(*this));
  json::Writer writer;
  writer.begin_object();
  writer.member("schema_version", schema_version);
  writer.key("placements");
  write_map(writer, placements);
  writer.key("hidden_conversations");
  write_map(writer, hidden_conversations);
  writer.key("pinned_conversations");
  writer.begin_array();
  for (const std::string& key : pinned_conversations) writer.value(key);
  writer.end_array();
  writer.member("preferences", preferences);
  writer.end_object();
  return std::move(writer).finish();
}

base::Status StateStore::save() const {
  // The folder is created before serialising, so a save refused by `check_writable` can still
  // leave a newly created folder behind.
  if (auto created = file_access::create_parent_folder(path); !created.ok()) {
    return std::move(created).error().context(
        fmt::format("creating state directory {}", path.parent_path().string()));
  }
  const std::string text = TRY(to_json_text());
  // Under `Refuse` the file is replaced with mode 0600; under any other policy it gets 0666.
  return file_access::replace(path, text, links, links == LinkPolicy::Refuse ? 0600 : 0666)
      .context(fmt::format("writing state file {}", path.string()));
}

base::Status StateStore::set_pinned(const std::string& key, bool pinned) {
  // `insert().second` is true only for a new key, and `erase` returns 1 only when the key was
  // present. Pinning an already pinned key therefore returns ok without writing.
  const bool changed =
      pinned ? pinned_conversations.insert(key).second : pinned_conversations.erase(key) > 0;
  if (!changed) return base::ok();
  return save();
}

base::Status StateStore::hide_session(const std::string& key,
                                      const domain::session::TrackedSession& session) {
  // `operator[]` overwrites any existing entry under the key, including its `hidden_at`.
  hidden_conversations[key] = hidden_conversation_entry(
      session.session_id, session.project, session.title, session.last_updated_at,
      session.message_count, session.user_message_count, session.total_tokens,
      session.activity_cursor);
  return save();
}

base::Status StateStore::hide_conversation(const domain::conversation::ConversationGroup& group) {
  // The cursor is rebuilt from the group's counters and latest activity, and becomes the entry's
  // baseline.
  domain::session::ConversationActivityCursor cursor;
  cursor.line_count = group.line_count;
  cursor.event_count = group.event_count;
  cursor.message_count = group.message_count;
  cursor.user_message_count = group.user_message_count;
  cursor.assistant_message_count = group.assistant_message_count;
  cursor.tool_call_count = group.tool_call_count;
  cursor.edit_file_call_count = group.edit_file_call_count;
  cursor.blocked_count = group.blocked_count;
  cursor.last_updated_at = group.latest_activity_at;
  cursor.last_message_digest = group.last_message_digest;
  // Total tokens are stored as 0 here, unlike `hide_session`, which copies the session's count.
  hidden_conversations[group.key] = hidden_conversation_entry(
      group.representative_session_id, group.project, group.title, group.latest_activity_at,
      group.message_count, group.user_message_count, 0, std::move(cursor));
  return save();
}

bool StateStore::is_hidden_group(const domain::conversation::ConversationGroup& group) const {
  // The empty check only short-cuts the lookup; the answer would be the same without it.
  if (hidden_conversations.empty()) return false;
  return hidden_conversations.contains(group.key);
}

base::Result<bool> StateStore::remove_hidden_keys(const std::vector<std::string>& keys) {
  bool removed = false;
  // `erase` sits on the left of `||`, so every key is erased even after an earlier key has already
  // set `removed`. Swapping the operands would stop erasing after the first hit.
  for (const std::string& key : keys) removed = hidden_conversations.erase(key) > 0 || removed;
  if (!removed) return false;
  TRY_STATUS(save());
  return true;
}

base::Result<std::pair<std::size_t, std::size_t>> StateStore::clear_all() {
  // The counts are taken before clearing and do not include pins. If the save fails, memory stays
  // cleared and the error is returned instead of the counts.
  const std::pair<std::size_t, std::size_t> counts{placements.size(), hidden_conversations.size()};
  placements.clear();
  hidden_conversations.clear();
  pinned_conversations.clear();
  preferences = AppPreferences{};
  schema_version = kCurrentSchemaVersion;
  TRY_STATUS(save());
  return counts;
}

}  // namespace storage::state_store
