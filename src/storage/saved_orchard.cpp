/*
 * Reads and writes the saved orchard file: a JSON object of schema version, background, tutorial
 * flag and a list of trees, each tree mapped field by field through a record. Loading either fails
 * with context or, in the damaged-aside form, replaces an unreadable file with a fresh store.
 * Every mutation edits the in-memory trees, saves the whole file, and undoes the edit when the
 * save fails, so memory and disk stay alike. New tree ids come from the time in nanoseconds, with
 * a numeric suffix against clashes.
 */
#include "storage/saved_orchard.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/json/date_time_json.hpp"
#include "base/json/record.hpp"
#include "paths.hpp"

namespace storage::saved_orchard {

namespace fs = std::filesystem;
namespace json = base::json;
using json::Presence;

namespace {

// from_json and to_json both go through this record, so the listed key names are exactly the keys
// read and written for each tree.
const json::Record<SavedOrchardTree, 11> kTreeRecord{
    "struct SavedOrchardTree",
    {{
        json::field<&SavedOrchardTree::id>("id"),
        json::field<&SavedOrchardTree::title>("title"),
        json::field<&SavedOrchardTree::seed>("seed"),
        json::field<&SavedOrchardTree::run_state>("run_state"),
        json::field<&SavedOrchardTree::event_stats>("event_stats"),
        json::field<&SavedOrchardTree::total_tokens>("total_tokens"),
        json::field<&SavedOrchardTree::source_session_id>("source_session_id"),
        json::field<&SavedOrchardTree::source_project>("source_project"),
        json::field<&SavedOrchardTree::created_at>("created_at"),
        json::field<&SavedOrchardTree::chat_modified_at>("chat_modified_at"),
        json::field<&SavedOrchardTree::saved_at>("saved_at"),
    }},
    json::ShortArray::Missing};

// The top object, read over the values a missing key takes (schema 0, Sky,
// tutorial shown, no trees).
const json::Record<SavedOrchardStore, 4> kStoreRecord{
    "struct SavedOrchardFile",
    {{
        {json::Field{"schema_version", Presence::Defaulted},
         [](json::Value v, SavedOrchardStore& s) { return json::from_json(v, s.schema_version); },
         nullptr},
        {json::Field{"background", Presence::Defaulted},
         [](json::Value v, SavedOrchardStore& s) { return json::from_json(v, s.background); },
         nullptr},
        {json::Field{"tutorial_visible", Presence::Defaulted},
         [](json::Value v, SavedOrchardStore& s) { return json::from_json(v, s.tutorial_visible); },
         nullptr},
        {json::Field{"trees", Presence::Defaulted},
         [](json::Value v, SavedOrchardStore& s) { return json::from_json(v, s.trees); }, nullptr},
    }},
    json::ShortArray::Missing};

// Writes a signed 128-bit value in base ten, digits least significant first and then reversed;
// -(value + 1) + 1 takes the magnitude without overflowing at the most negative value. Example:
// -42 gives magnitude 42, digits "24-", reversed "-42".
std::string decimal(__int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

base::Status from_json(json::Value value, SavedOrchardTree& out) {
  return kTreeRecord.read(value, out);
}
void to_json(json::Writer& writer, const SavedOrchardTree& tree) {
  kTreeRecord.write(writer, tree);
}

// Only path and links are set; every other member keeps its default.
SavedOrchardStore SavedOrchardStore::fresh(fs::path path, LinkPolicy links) {
  SavedOrchardStore store;
  store.path = std::move(path);
  store.links = links;
  return store;
}

namespace {

base::Result<SavedOrchardStore> parse_orchard(const fs::path& path, LinkPolicy links,
                                              std::string_view text) {
  SavedOrchardStore store = SavedOrchardStore::fresh(path, links);
  // Whatever schema_version fresh() starts with, a file without that key reads as schema 0.
  store.schema_version = 0;
  json::Document document;
  // The lambda lets TRY leave early on a JSON syntax error while the context below is still added
  // once to either kind of failure.
  auto parsed = [&]() -> base::Status {
    json::Value root = TRY(document.parse(text));
    return kStoreRecord.read(root, store);
  }();
  if (!parsed.ok()) {
    return std::move(parsed).error().context(
        fmt::format("parsing saved orchard state at {}", path.string()));
  }
  return store;
}

std::string reading_context(const fs::path& path) {
  return fmt::format("reading saved orchard state at {}", path.string());
}

}  // namespace

// Unlike the damaged-aside form, any read or parse failure is returned and the file is left
// untouched.
base::Result<SavedOrchardStore> SavedOrchardStore::load(fs::path path, LinkPolicy links) {
  if (!file_access::exists(path, links)) return fresh(std::move(path), links);
  const std::string text = TRY(file_access::read_text(path, links).context(reading_context(path)));
  return parse_orchard(path, links, text);
}

base::Result<LoadedStore<SavedOrchardStore>> SavedOrchardStore::load_keeping_damaged_aside(
    fs::path path, const base::OffsetDateTime& now, LinkPolicy links) {
  // The lambdas capture path by reference; both run inside this call, before path goes away.
  return storage::load_keeping_damaged_aside<SavedOrchardStore>(
      path, links, now, reading_context(path),
      [&](std::string_view text) { return parse_orchard(path, links, text); },
      [&] { return fresh(path, links); });
}

base::Result<LoadedStore<SavedOrchardStore>> SavedOrchardStore::load_default_keeping_damaged_aside(
    const base::OffsetDateTime& now) {
  fs::path folder = TRY(paths::app_data_dir());
  return load_keeping_damaged_aside(folder / "orchard.json", now);
}

// A seed that is not finite would not read back as a number, so the save is refused before any
// text is written.
base::Result<std::string> SavedOrchardStore::to_json_text() const {
  for (const SavedOrchardTree& tree : trees) {
    if (!std::isfinite(tree.seed)) {
      return base::Error(fmt::format(
          "saved tree `{}` has a seed that is not a finite number ({}); the file could not be "
          "read back",
          tree.id, tree.seed));
    }
  }
  json::Writer writer;
  writer.begin_object();
  writer.member("schema_version", schema_version);
  writer.member("background", background);
  writer.member("tutorial_visible", tutorial_visible);
  writer.member("trees", trees);
  writer.end_object();
  return std::move(writer).finish();
}

base::Status SavedOrchardStore::save() const {
  if (auto created = file_access::create_parent_folder(path); !created.ok()) {
    return std::move(created).error().context(
        fmt::format("creating saved orchard directory {}", path.parent_path().string()));
  }
  const std::string text = TRY(to_json_text());
  // Files in a shared location (Refuse) are created readable only by this user; otherwise 0666,
  // narrowed by the umask.
  return file_access::replace(path, text, links, links == LinkPolicy::Refuse ? 0600 : 0666)
      .context(fmt::format("writing saved orchard file {}", path.string()));
}

base::Result<std::optional<SavedOrchardTree>> SavedOrchardStore::remove_tree(std::string_view id) {
  auto found = std::find_if(trees.begin(), trees.end(),
                            [&](const SavedOrchardTree& tree) { return tree.id == id; });
  // An unknown id answers an empty optional without saving.
  if (found == trees.end()) return std::optional<SavedOrchardTree>{};
  // Saved first without the tree, so a failed save leaves the store as the
  // file and the screen still show it.
  const auto index = found - trees.begin();
  SavedOrchardTree removed = std::move(*found);
  trees.erase(found);
  if (base::Status saved = save(); !saved.ok()) {
    // Putting the tree back at its old index keeps the order the file and screen show.
    trees.insert(trees.begin() + index, std::move(removed));
    return std::move(saved).error();
  }
  return std::optional<SavedOrchardTree>{std::move(removed)};
}

base::Result<bool> SavedOrchardStore::rename_tree(std::string_view id, std::string new_title) {
  auto found = std::find_if(trees.begin(), trees.end(),
                            [&](const SavedOrchardTree& tree) { return tree.id == id; });
  // Returns false without saving when the id is unknown or the title is already the same.
  if (found == trees.end() || found->title == new_title) return false;
  // The old title is kept so a failed save can restore it.
  std::string old_title = std::exchange(found->title, std::move(new_title));
  if (base::Status saved = save(); !saved.ok()) {
    found->title = std::move(old_title);
    return std::move(saved).error();
  }
  return true;
}

std::string SavedOrchardStore::unique_tree_id(const base::OffsetDateTime& time) const {
  // 128 bits so that seconds times a billion cannot overflow. Example: timestamp 2 s and 5 ns give
  // "tree-2000000005".
  const __int128 nanoseconds =
      static_cast<__int128>(time.unix_timestamp()) * 1'000'000'000 + time.nanosecond();
  const std::string base_id = "tree-" + decimal(nanoseconds);
  auto taken = [&](const std::string& candidate) {
    return std::any_of(trees.begin(), trees.end(),
                       [&](const SavedOrchardTree& tree) { return tree.id == candidate; });
  };
  if (!taken(base_id)) return base_id;
  // The trees are finite, so the loop ends; a taken "tree-2000000005" is followed by
  // "tree-2000000005-1", then "-2", and so on.
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}-{}", base_id, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace storage::saved_orchard
