/*
 * Judges, from the settings files Claude Code merges for a session, whether it would run an http
 * hook posting to the collector, and names the files that apply. read_settings_text and
 * settings_json turn a path into JSON text, and a missing file yields nothing rather than an
 * error. That text, wrapped as LevelSettings and ordered highest precedence first, is what
 * hook_block_reason judges. folder_settings_files and managed_settings_files only build paths and
 * never read the files. The two switches are checked before the allow-lists, so a session whose
 * hooks are switched off reports that reason even if a list would also refuse the address.
 */
#include "tracking/claude/hooks/settings_gate.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path.hpp"
#include "platform/directory.hpp"
#include "platform/file_status.hpp"
#include "platform/read_file.hpp"

namespace tracking::claude::hooks {

namespace fs = std::filesystem;
using base::json::OwnedValue;

base::Result<std::optional<std::string>> read_settings_text(const fs::path& path) {
  auto read = platform::read_whole_file(path, platform::FinalLink::Follow, kMaxSettingsFileBytes);
  if (!read.ok()) {
    // An absent file takes no part in the merge; every other read error is passed on to the
    // caller.
    if (read.error().is_not_found()) return std::optional<std::string>();
    return std::move(read).error();
  }
  return std::optional<std::string>(std::move(*read));
}

std::string_view settings_json(std::string_view file_text) {
  if (file_text.starts_with(kByteOrderMark)) file_text.remove_prefix(kByteOrderMark.size());
  return file_text;
}

bool allowed_url_pattern_matches(std::string_view pattern, std::string_view url) {
  // Each "*" may take any run of characters: on a mismatch the latest star
  // takes one character more, which is enough for patterns without other
  // wildcards.
  std::size_t p = 0;
  std::size_t u = 0;
  std::optional<std::size_t> star;
  std::size_t star_u = 0;
  while (u < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_u = u;
    } else if (p < pattern.size() && pattern[p] == url[u]) {
      ++p;
      ++u;
    } else if (star) {
      // The latest star takes one more character and matching resumes after it; e.g. "a*c" against
      // "abbc": the star starts at u=1, "c" fails on both "b"s, and then matches at u=3.
      p = *star + 1;
      u = ++star_u;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> hook_block_reason(const std::vector<const LevelSettings*>& files,
                                             std::string_view collector_url) {
  // Managed settings merge with the later file winning; below them the
  // first file that sets a switch decides.
  const LevelSettings* managed_only = nullptr;
  bool managed_only_on = false;
  const LevelSettings* disabled_by = nullptr;
  bool disabled = false;
  for (const LevelSettings* each : files) {
    const LevelSettings& file = *each;
    // A file whose settings are not a JSON object takes part in neither switch nor in the lists.
    if (!file.settings.as_object()) continue;
    const bool managed = file.level == SettingsLevel::Managed;
    if (managed) {
      if (const OwnedValue* value = file.settings.find("allowManagedHooksOnly")) {
        // Anything but false counts as true: the switch fails closed.
        const bool* flag = value->as_bool();
        managed_only = &file;
        managed_only_on = !flag || *flag;
      }
    }
    if (const OwnedValue* value = file.settings.find("disableAllHooks")) {
      // Unlike allowManagedHooksOnly, a non-bool value is ignored. A managed file always
      // overrides, but a lower file decides only if no earlier file did; e.g. local false and user
      // true leave hooks on.
      if (const bool* flag = value->as_bool(); flag && (managed || disabled_by == nullptr)) {
        disabled_by = &file;
        disabled = *flag;
      }
    }
  }
  // Checked first, so it is the reason given when both switches would block.
  if (managed_only && managed_only_on) {
    return fmt::format("allowManagedHooksOnly in {} lets Claude Code run managed hooks only",
                       managed_only->path.string());
  }
  if (disabled_by && disabled) {
    return fmt::format("disableAllHooks is true in {}, so Claude Code runs no hooks",
                       disabled_by->path.string());
  }

  std::vector<std::string> lists;
  bool only_user = true;
  bool allowed = false;
  // The lists of all files count together: one matching string pattern in any file allows the
  // address, and non-string elements are skipped.
  for (const LevelSettings* each : files) {
    const LevelSettings& file = *each;
    const OwnedValue* value =
        file.settings.as_object() ? file.settings.find("allowedHttpHookUrls") : nullptr;
    const OwnedValue::Array* patterns = value ? value->as_array() : nullptr;
    if (!patterns) continue;
    lists.push_back(file.path.string());
    if (file.level != SettingsLevel::User) only_user = false;
    for (const OwnedValue& element : *patterns) {
      const std::string* pattern = element.as_string();
      if (pattern && allowed_url_pattern_matches(*pattern, collector_url)) allowed = true;
    }
  }
  // With no list in any file, every address is allowed.
  if (lists.empty() || allowed) return std::nullopt;
  if (only_user) return std::string("allowedHttpHookUrls does not allow the lumivale collector");
  return fmt::format("allowedHttpHookUrls in {} does not allow the lumivale collector",
                     fmt::join(lists, ", "));
}

namespace {

bool something_at(const fs::path& path) { return platform::file_status(path).ok(); }

// The folder holding ".git" at or above `folder`.
std::optional<fs::path> repository_root(const fs::path& folder) {
  // A relative folder is searched only up to its first component, not above the working directory.
  // Any kind of entry named ".git" counts.
  fs::path current = folder.lexically_normal();
  while (!current.empty()) {
    if (something_at(base::path::join(current, ".git"))) return current;
    const fs::path parent = current.parent_path();
    // The root's parent is the root itself, which ends the walk.
    if (parent == current) break;
    current = parent;
  }
  return std::nullopt;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  // The appended empty element gives both paths a trailing separator, so "/a/b" and "/a/b/"
  // compare equal.
  return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

FolderSettingsFiles folder_settings_files(const fs::path& folder,
                                          const std::optional<fs::path>& home) {
  FolderSettingsFiles files;
  const fs::path claude = base::path::join(folder, ".claude");
  // The repository root's local file wins over an older copy in the start
  // folder; a repository rooted at the home folder has none of its own.
  if (const auto root = repository_root(folder);
      root && !same_folder(*root, folder) && !(home && same_folder(*root, *home))) {
    files.emplace_back(SettingsLevel::Local,
                       base::path::join(base::path::join(*root, ".claude"), "settings.local.json"));
  }
  // The start folder's own files are listed whether or not they exist.
  files.emplace_back(SettingsLevel::Local, base::path::join(claude, "settings.local.json"));
  files.emplace_back(SettingsLevel::Project, base::path::join(claude, "settings.json"));
  return files;
}

std::vector<fs::path> managed_settings_files(const fs::path& folder) {
  std::vector<fs::path> files = {base::path::join(folder, "managed-settings.json")};
  const fs::path drop_ins = base::path::join(folder, "managed-settings.d");
  auto listing = platform::Directory::open(drop_ins);
  // A missing or unreadable drop-in folder leaves only the main file.
  if (!listing.ok()) return files;
  std::vector<std::string> names;
  while (const auto name = listing->next_name()) {
    if (name->starts_with(".") || !name->ends_with(".json")) continue;
    names.emplace_back(*name);
  }
  // The sort is by byte order, so "10-x.json" comes before "9-y.json" and therefore wins over it.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) files.push_back(base::path::join(drop_ins, name));
  return files;
}

}  // namespace tracking::claude::hooks
