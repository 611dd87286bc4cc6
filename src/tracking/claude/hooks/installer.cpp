#include "tracking/claude/hooks/installer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/environment.hpp"
#include "base/json/read.hpp"
#include "base/json/text_edit.hpp"
#include "base/json/writer.hpp"
#include "base/path.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/read_file.hpp"
#include "platform/stop_signal.hpp"

namespace tracking::claude::hooks {
namespace {

namespace fs = std::filesystem;
using base::json::OwnedValue;

bool is_text(const OwnedValue* value, std::string_view text) {
  const std::string* string = value ? value->as_string() : nullptr;
  return string && *string == text;
}

bool is_installed_event(std::string_view event) {
  return std::find(kHookEvents.begin(), kHookEvents.end(), event) != kHookEvents.end();
}

// A group as the program writes it: one own entry, no matcher.
OwnedValue own_hook_group(std::string_view collector_url) {
  OwnedValue entry(OwnedValue::Object{
      {"statusMessage", OwnedValue(std::string(kHookStatusMessage))},
      {"timeout", OwnedValue(1.5)},
      {"type", OwnedValue("http")},
      {"url", OwnedValue(std::string(collector_url))},
  });
  return OwnedValue(OwnedValue::Object{{"hooks", OwnedValue(OwnedValue::Array{std::move(entry)})}});
}

// The "hooks" array of a group, when the group is an object holding one.
template <class V>
auto group_entries(V& group) -> decltype(group.as_array()) {
  auto* hooks = group.find("hooks");
  return hooks ? hooks->as_array() : nullptr;
}

// Parses a settings file's text, past a byte-order mark as Claude Code
// reads it; repeated keys keep their last value, as every other reader of
// the file sees them.
base::Result<OwnedValue> parse_settings(std::string_view text) {
  base::json::Document document;
  const base::json::Value root = TRY(document.parse(settings_json(text)));
  OwnedValue settings = OwnedValue::from(root);
  settings.sort_keys();
  return settings;
}

std::string path_text(const fs::path& path) { return path.string(); }

// What was read, and enough about the file to tell later whether another
// program replaced or rewrote it since.
struct SettingsFileState {
  bool exists = false;
  std::string contents;
  platform::FileStatus status;
};

// Absent only when the file does not exist; any other failure is an error.
base::Result<SettingsFileState> read_settings_state(const fs::path& path) {
  SettingsFileState state;
  auto read = platform::read_whole_file_with_status(path, platform::FinalLink::Follow,
                                                    kMaxSettingsFileBytes);
  if (!read.ok()) {
    if (read.error().is_not_found()) return state;
    return std::move(read).error();
  }
  state.exists = true;
  state.contents = std::move(read->bytes);
  state.status = read->status;
  return state;
}

// Whether the file at `path` is still the one `read` describes: the same
// file, size, times and bytes (or still missing).
bool unchanged_since(const fs::path& path, const SettingsFileState& read) {
  auto now = read_settings_state(path);
  if (!now.ok()) return false;
  if (now->exists != read.exists) return false;
  if (!read.exists) return true;
  const platform::FileStatus& a = read.status;
  const platform::FileStatus& b = now->status;
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed && read.contents == now->contents;
}

// A user who took the write bits off the file asked for it to stay as it is:
// the rename would replace it anyway (and keep the mode, not the protection).
bool is_read_only(const fs::path& path, const SettingsFileState& state) {
  return state.exists &&
         ((state.status.permissions & 0200u) == 0 || !platform::writable_by_user(path));
}

// Every failure to change the hooks reads: why, then that nothing changed,
// then the file or program it concerns. The dashboard's status line cuts a
// long message at its end, and a long path before the reason would leave
// only the path.
base::Error hooks_not_changed(std::string_view cause, const fs::path& concerning,
                              std::error_code code = {}) {
  return base::Error(
      fmt::format("{}; hooks were not changed \u2014 {}", cause, path_text(concerning)), code);
}

// The messages of an error below its outermost one, which names the file or
// program that the failure line gives at its end.
std::string cause_below_outermost(const base::Error& error) {
  const std::vector<base::Error::Frame>& frames = error.frames();
  if (frames.size() < 2) return error.chain();
  std::string cause = frames[1].message;
  for (std::size_t i = 2; i < frames.size(); ++i) cause += ": " + frames[i].message;
  return cause;
}

base::Error read_only_message(const fs::path& path) {
  return hooks_not_changed("the settings file is read-only", path);
}

// One read-edit-write of the settings file. `plan` turns what was read into
// the text to write, or nothing to leave the file alone. When another
// program saves the file between the read and the replacement, the whole
// operation runs again, a bounded number of times. A raised cancel keeps the
// file as it is up to the moment it would be replaced.
template <class Plan>
base::Status rewrite_settings_file(const fs::path& path, bool create_folder,
                                   const SettingsWriteOptions& options, Plan&& plan) {
  const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->raised(); };
  const int attempts = options.max_attempts > 0 ? options.max_attempts : 1;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    auto state = read_settings_state(path);
    if (!state.ok()) {
      return hooks_not_changed(
          fmt::format("could not read the settings file ({})", state.error().chain()), path,
          state.error().code());
    }
    auto planned = plan(*state);
    if (!planned.ok()) {
      return hooks_not_changed(planned.error().chain(), path, planned.error().code());
    }
    const std::optional<std::string>& text = *planned;
    if (!text) return base::ok();
    if (is_read_only(path, *state)) return read_only_message(path);
    if (cancelled()) return hooks_not_changed(platform::kCancelledMessage, path);

    if (create_folder) {
      if (const auto folder = base::path::parent(path); folder && !folder->empty()) {
        std::error_code error;
        fs::create_directories(*folder, error);
        if (error) {
          return hooks_not_changed(
              fmt::format("could not create the settings folder ({})", error.message()), *folder,
              error);
        }
      }
    }

    bool changed = false;
    bool stopped = false;
    platform::AtomicWriteOptions write_options;
    write_options.new_file_mode = 0600;
    write_options.before_replace = [&]() -> base::Status {
      if (options.before_check) options.before_check(attempt);
      if (cancelled()) {
        stopped = true;
        return base::Error(std::string(platform::kCancelledMessage));
      }
      if (unchanged_since(path, *state)) return base::ok();
      changed = true;
      return base::Error("changed while being updated");
    };
    auto written = platform::write_file_atomically(path, *text, write_options);
    if (written.ok()) return base::ok();
    if (stopped) return hooks_not_changed(platform::kCancelledMessage, path);
    if (!changed) {
      return hooks_not_changed(
          fmt::format("could not write the settings file ({})", written.error().chain()), path,
          written.error().code());
    }
  }
  return hooks_not_changed(
      fmt::format("another program kept changing the settings file (gave up after {} attempts)",
                  attempts),
      path);
}

// The settings text after an edit, and whether anything of ours was removed.
struct EditedSettings {
  std::string text;
  bool removed = false;
};

enum class SettingsEdit { Uninstall, Install };

using base::json::find_last_member;
using base::json::FoundMember;
using base::json::TextEditor;
using base::json::Value;

// What a removal found: whether anything of ours went, and the addresses of
// the entries removed and of the entries that stay.
struct Removal {
  bool removed_any = false;
  std::set<std::string, std::less<>> removed_urls;
  std::set<std::string, std::less<>> kept_urls;
  // The allow list still holds the collector address: an entry of the
  // user's names it.
  bool collector_url_stays = false;
};

// Where each key of an object last stands, and how often it appears, found
// in one pass: looking them up member by member would take time growing
// with the square of the keys.
struct KeyCopies {
  std::size_t last = 0;
  std::size_t count = 0;
};
std::unordered_map<std::string_view, KeyCopies> key_copies(Value object) {
  std::unordered_map<std::string_view, KeyCopies> copies;
  copies.reserve(object.size());
  std::size_t index = 0;
  for (const base::json::Member& member : object.members()) {
    KeyCopies& copy = copies[member.key];
    copy.last = index++;
    ++copy.count;
  }
  return copies;
}

// Marks the own entries of every event for removal, with the groups this
// empties; then the event arrays it empties, unless the install refills
// them. The user's own empty groups and event arrays stay, and so does the
// "hooks" object, even emptied: after an install its text no longer tells
// whether the user wrote it.
void remove_own_entries(TextEditor& editor, const FoundMember& hooks,
                        std::string_view collector_url, bool install, Removal& removal) {
  const std::unordered_map<std::string_view, KeyCopies> events = key_copies(hooks.value);
  std::size_t event_index = 0;
  for (const base::json::Member& event : hooks.value.members()) {
    const std::size_t this_event = event_index++;
    const Value groups = event.value();
    const KeyCopies& copies = events.at(event.key);
    // An earlier copy of a repeated event is read by nobody.
    if (copies.last != this_event) continue;
    if (!groups.is_array() || groups.size() == 0) continue;
    std::size_t groups_removed = 0;
    std::size_t group_index = 0;
    for (const Value group : groups.elements()) {
      const std::size_t this_group = group_index++;
      const auto entries = find_last_member(group, "hooks");
      if (!entries || !entries->value.is_array()) continue;
      std::vector<std::size_t> own;
      std::size_t entry_index = 0;
      for (const Value entry : entries->value.elements()) {
        OwnedValue value = OwnedValue::from(entry);
        // A repeated key reads as its last copy, as it does for the status.
        value.sort_keys();
        const OwnedValue* url = value.as_object() ? value.find("url") : nullptr;
        const bool is_own = hook_is_lumivale(value, collector_url);
        if (url && url->as_string()) {
          (is_own ? removal.removed_urls : removal.kept_urls).insert(*url->as_string());
        }
        if (is_own) own.push_back(entry_index);
        ++entry_index;
      }
      if (own.empty()) continue;
      removal.removed_any = true;
      if (own.size() == entries->value.size()) {
        editor.remove(groups, this_group);
        ++groups_removed;
      } else {
        for (const std::size_t index : own) editor.remove(entries->value, index);
      }
    }
    // An emptied copy of a repeated event stays: removing it would bring the
    // earlier copy, read by nobody until then, into force.
    if (groups_removed == groups.size() && !(install && is_installed_event(event.key)) &&
        copies.count == 1) {
      editor.remove(hooks.value, this_event);
    }
  }
}

// An address goes when it is ours, or was used by an entry of ours alone;
// anything an entry of the user's still names stays allowed.
void remove_own_addresses(TextEditor& editor, Value allowed, std::string_view collector_url,
                          Removal& removal) {
  std::size_t index = 0;
  for (const Value element : allowed.elements()) {
    if (element.is_string()) {
      const std::string_view text = element.as_string();
      if (removal.kept_urls.contains(text)) {
        removal.collector_url_stays = removal.collector_url_stays || text == collector_url;
      } else if (text == collector_url || removal.removed_urls.contains(text)) {
        editor.remove(allowed, index);
        removal.removed_any = true;
      }
    }
    ++index;
  }
}

// One own group at the end of each event (the event, or "hooks" itself,
// added when missing), and the collector address at the end of an existing
// allow list that does not keep it already: every install would add one
// more copy.
base::Status append_own_hooks(TextEditor& editor, Value root,
                              const std::optional<FoundMember>& hooks,
                              const std::optional<FoundMember>& allowed,
                              std::string_view collector_url, const Removal& removal) {
  const auto own_groups = [&] {
    return OwnedValue(OwnedValue::Array{own_hook_group(collector_url)});
  };
  if (!hooks) {
    OwnedValue::Object events;
    for (const std::string_view event : kHookEvents) {
      events.emplace_back(std::string(event), own_groups());
    }
    editor.append(root, "hooks", OwnedValue(std::move(events)));
  } else if (!hooks->value.is_object()) {
    return base::Error("Claude settings \"hooks\" must be a JSON object");
  } else {
    for (const std::string_view event : kHookEvents) {
      const auto groups = find_last_member(hooks->value, event);
      if (!groups) {
        editor.append(hooks->value, std::string(event), own_groups());
      } else if (!groups->value.is_array()) {
        return base::Error(fmt::format("Claude settings hooks.{} must be an array", event));
      } else {
        editor.append(groups->value, own_hook_group(collector_url));
      }
    }
  }
  if (allowed) {
    if (!allowed->value.is_array()) {
      return base::Error("Claude settings \"allowedHttpHookUrls\" must be an array");
    }
    if (!removal.collector_url_stays) {
      editor.append(allowed->value, OwnedValue(std::string(collector_url)));
    }
  }
  return base::ok();
}

// Edits the parsed settings text in place: removes the program's entries
// (and what their removal empties) and its allowed addresses, then, to
// install, appends the new ones. Only those spans change: the rest of the
// text is the user's, and stays byte for byte. Where a key repeats, the last
// one is edited, as it is the one Claude Code reads.
base::Result<EditedSettings> edit_settings_text(Value root, std::string_view collector_url,
                                                SettingsEdit edit) {
  if (!root.is_object()) return base::Error("Claude settings root must be a JSON object");
  const bool install = edit == SettingsEdit::Install;
  TextEditor editor(root);
  Removal removal;
  const auto hooks = find_last_member(root, "hooks");
  if (hooks && hooks->value.is_object()) {
    remove_own_entries(editor, *hooks, collector_url, install, removal);
  }
  const auto allowed = find_last_member(root, "allowedHttpHookUrls");
  if (allowed && allowed->value.is_array()) {
    remove_own_addresses(editor, allowed->value, collector_url, removal);
  }
  if (install) TRY_STATUS(append_own_hooks(editor, root, hooks, allowed, collector_url, removal));
  return EditedSettings{TRY(editor.text()), removal.removed_any};
}

// The edit on a settings value, made through its compact text.
base::Result<bool> edit_settings_value(OwnedValue& settings, std::string_view collector_url,
                                       SettingsEdit edit) {
  if (!settings.as_object()) return base::Error("Claude settings root must be a JSON object");
  const std::string text = TRY(base::json::to_string(settings, base::json::Style::Compact));
  base::json::Document document;
  const base::json::Value root = TRY(document.parse(text));
  const EditedSettings edited = TRY(edit_settings_text(root, collector_url, edit));
  settings = TRY(base::json::parse<OwnedValue>(edited.text));
  return edited.removed;
}

// The edit on the file's text, or nothing when an uninstall finds nothing of
// ours. Installing into a file that does not exist writes the program's own
// text; an empty file is no JSON, and is refused as such.
base::Result<std::optional<std::string>> edited_settings_file(const SettingsFileState& state,
                                                              std::string_view collector_url,
                                                              SettingsEdit edit) {
  if (!state.exists) {
    if (edit == SettingsEdit::Uninstall) return std::optional<std::string>();
    OwnedValue settings{OwnedValue::Object{}};
    TRY_STATUS(install_hooks_into_settings(settings, collector_url));
    return std::optional<std::string>(TRY(serialize_settings(std::move(settings))));
  }
  // The JSON is edited; a byte-order mark before it stays.
  const std::string_view json = settings_json(state.contents);
  const std::string_view mark =
      std::string_view(state.contents).substr(0, state.contents.size() - json.size());
  base::json::Document document;
  auto root = document.parse(json);
  if (!root.ok()) {
    return base::Error(
        fmt::format("the settings file is not valid JSON ({})", root.error().chain()),
        root.error().code());
  }
  EditedSettings edited = TRY(edit_settings_text(*root, collector_url, edit));
  if (edit == SettingsEdit::Uninstall && !edited.removed) return std::optional<std::string>();
  // What is written must read back: the file is Claude Code's whole
  // configuration.
  base::json::Document check;
  if (auto reread = check.parse(edited.text); !reread.ok()) {
    return std::move(reread).error().context("the edited settings are not valid JSON");
  }
  edited.text.insert(0, mark);
  // Hooks in a file the program can no longer read could not be removed.
  if (edited.text.size() > kMaxSettingsFileBytes) {
    return base::Error(
        fmt::format("the settings would grow past {} bytes, the most the program "
                    "reads",
                    kMaxSettingsFileBytes));
  }
  return std::optional<std::string>(std::move(edited.text));
}

// Refuses an install that the Claude Code on the search path would not
// survive. The version is read by running the program found, never through
// a shell; a raised `cancel` kills it.
base::Status check_claude_version(const HookInstallTarget& target,
                                  const platform::StopSignal* cancel) {
  const std::optional<fs::path> program =
      target.program_search_path ? platform::find_program("claude", *target.program_search_path)
                                 : platform::find_program_on_search_path("claude");
  if (!program) return base::ok();
  const auto cannot_tell = [&](std::string_view why, std::error_code code = {}) {
    return hooks_not_changed(fmt::format("could not read the version of Claude Code ({})", why),
                             *program, code);
  };
  platform::Command command;
  command.program = program->string();
  command.args = {"--version"};
  platform::RunOptions run;
  run.time_limit = kClaudeVersionTimeLimit;
  run.max_output_bytes = 4096;
  run.stop = cancel;
  auto output = platform::run_to_completion(std::move(command), run);
  // The run's own context names the program, which the line ends with.
  if (!output.ok()) {
    return cannot_tell(cause_below_outermost(output.error()), output.error().code());
  }
  if (!output->status.success()) {
    return cannot_tell(
        output->status.code
            ? fmt::format("it exited with status {}", *output->status.code)
            : fmt::format("it was ended by signal {}", output->status.signal.value_or(0)));
  }
  const std::optional<ClaudeVersion> version = parse_claude_version(output->stdout_bytes);
  if (!version) return cannot_tell("it printed no version number");
  if (*version < kOldestClaudeVersionForHooks) {
    return hooks_not_changed(fmt::format("Claude Code {} is too old for live hooks ({} or newer "
                                         "is needed)",
                                         version->text(), kOldestClaudeVersionForHooks.text()),
                             *program);
  }
  return base::ok();
}

std::string unreadable_settings_reason(const fs::path& path, const base::Error& error) {
  return "failed to read Claude settings: " + path_text(path) + ": " + error.chain();
}

// The settings of one file for the status: nothing when it is absent, or
// when Claude Code would reject it whole (not JSON, not an object), so that
// it adds nothing; an error, naming the file, when it cannot be read.
base::Result<std::optional<LevelSettings>> read_level_settings(SettingsLevel level,
                                                               const fs::path& path) {
  auto text = read_settings_text(path);
  if (!text.ok()) return base::Error(unreadable_settings_reason(path, text.error()));
  if (!*text) return std::optional<LevelSettings>();
  auto parsed = parse_settings(**text);
  if (!parsed.ok() || !parsed->as_object()) return std::optional<LevelSettings>();
  return std::optional<LevelSettings>(LevelSettings{level, path, std::move(*parsed)});
}

std::optional<fs::path> home_folder() {
  const std::optional<std::string> home = base::utf8_env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

// Why the settings Claude Code merges keep it from running the user's
// hooks. Every session sees the managed files and the user's; a session
// started in one of the project folders sees that folder's files too.
std::optional<std::string> merged_settings_block_reason(const HookInstallTarget& target,
                                                        const LevelSettings* user) {
  std::vector<LevelSettings> managed;
  for (const fs::path& file : managed_settings_files(target.managed_settings_dir)) {
    auto read = read_level_settings(SettingsLevel::Managed, file);
    if (!read.ok()) return read.error().message();
    if (*read) managed.push_back(std::move(**read));
  }
  // The files of one session, highest precedence first: managed, the
  // folder's, the user's.
  const auto merged = [&](const std::vector<LevelSettings>& folder_files) {
    std::vector<const LevelSettings*> files;
    for (const LevelSettings& file : managed) files.push_back(&file);
    for (const LevelSettings& file : folder_files) files.push_back(&file);
    if (user) files.push_back(user);
    return files;
  };
  if (auto reason = hook_block_reason(merged({}), target.collector_url)) return reason;

  std::vector<FolderSettingsFiles> found;
  if (!target.project_settings_files) found = project_settings_files(target.project_folders);
  for (const FolderSettingsFiles& folder_files :
       target.project_settings_files ? *target.project_settings_files : found) {
    std::vector<LevelSettings> files;
    for (const auto& [level, path] : folder_files) {
      // Started in the home folder, the shared file may be the user's own.
      if (path.lexically_normal() == target.settings_path->lexically_normal()) continue;
      auto read = read_level_settings(level, path);
      if (!read.ok()) return read.error().message();
      if (*read) files.push_back(std::move(**read));
    }
    if (files.empty()) continue;
    if (auto reason = hook_block_reason(merged(files), target.collector_url)) return reason;
  }
  return std::nullopt;
}

}  // namespace

std::vector<FolderSettingsFiles> project_settings_files(const std::vector<fs::path>& folders) {
  const std::optional<fs::path> home = home_folder();
  std::vector<FolderSettingsFiles> files;
  files.reserve(folders.size());
  for (const fs::path& folder : folders) files.push_back(folder_settings_files(folder, home));
  return files;
}

std::string ClaudeVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::optional<ClaudeVersion> parse_claude_version(std::string_view output) {
  std::size_t at = 0;
  while (at < output.size() &&
         (output[at] == ' ' || output[at] == '\t' || output[at] == '\n' || output[at] == '\r')) {
    ++at;
  }
  const auto number = [&](unsigned& value) {
    const std::size_t start = at;
    std::uint64_t read = 0;
    while (at < output.size() && output[at] >= '0' && output[at] <= '9' && at - start < 9) {
      read = read * 10 + static_cast<unsigned>(output[at] - '0');
      ++at;
    }
    value = static_cast<unsigned>(read);
    return at > start && (at == output.size() || output[at] < '0' || output[at] > '9');
  };
  ClaudeVersion version;
  if (!number(version.major) || at >= output.size() || output[at] != '.') return std::nullopt;
  ++at;
  if (!number(version.minor) || at >= output.size() || output[at] != '.') return std::nullopt;
  ++at;
  if (!number(version.patch)) return std::nullopt;
  // "2.1.78.4" or "2.1.78a" is no version of this shape.
  if (at < output.size() &&
      (output[at] == '.' || std::isalnum(static_cast<unsigned char>(output[at])))) {
    return std::nullopt;
  }
  return version;
}

std::string ClaudeHookInstallationStatus::summary() const {
  if (blocked_reason) return "blocked: " + *blocked_reason;
  if (outdated) return "outdated install \u2014 reinstall hooks";
  if (installed) return "installed";
  return "not installed";
}

bool hook_is_lumivale(const OwnedValue& hook, std::string_view collector_url) {
  if (!hook.as_object() || !is_text(hook.find("type"), "http")) return false;
  return is_text(hook.find("statusMessage"), kHookStatusMessage) ||
         is_text(hook.find("url"), collector_url);
}

base::Result<bool> uninstall_hooks_from_settings(OwnedValue& settings,
                                                 std::string_view collector_url) {
  return edit_settings_value(settings, collector_url, SettingsEdit::Uninstall);
}

base::Status install_hooks_into_settings(OwnedValue& settings, std::string_view collector_url) {
  TRY(edit_settings_value(settings, collector_url, SettingsEdit::Install));
  return base::ok();
}

ClaudeHookInstallationStatus status_of_settings(const OwnedValue& settings,
                                                const HookInstallTarget& target) {
  ClaudeHookInstallationStatus status;
  status.collector_url = target.collector_url;
  status.settings_path = target.settings_path;
  const std::string& url = target.collector_url;

  if (!settings.as_object()) status.blocked_reason = "Claude settings root must be a JSON object";

  const OwnedValue* hooks_value = settings.find("hooks");
  const OwnedValue::Object* hooks = hooks_value ? hooks_value->as_object() : nullptr;

  auto event_has_current_entry = [&](std::string_view event) {
    const OwnedValue* groups_value = hooks_value->find(event);
    const OwnedValue::Array* groups = groups_value ? groups_value->as_array() : nullptr;
    if (!groups) return false;
    for (const OwnedValue& group : *groups) {
      const OwnedValue::Array* entries = group.as_object() ? group_entries(group) : nullptr;
      if (!entries) continue;
      for (const OwnedValue& entry : *entries) {
        if (entry.as_object() && is_text(entry.find("type"), "http") &&
            is_text(entry.find("url"), url)) {
          return true;
        }
      }
    }
    return false;
  };
  if (hooks) {
    status.installed = true;
    for (const std::string_view event : kHookEvents) {
      if (!event_has_current_entry(event)) {
        status.installed = false;
        break;
      }
    }
  }

  if (hooks) {
    for (const auto& [event, groups_value] : *hooks) {
      const OwnedValue::Array* groups = groups_value.as_array();
      if (!groups) continue;
      for (const OwnedValue& group : *groups) {
        const OwnedValue::Array* entries = group.as_object() ? group_entries(group) : nullptr;
        if (!entries) continue;
        for (const OwnedValue& entry : *entries) {
          // An own entry at another address, or on an event that gets none
          // any more, is left from an earlier install.
          if (hook_is_lumivale(entry, url) &&
              (!is_text(entry.find("url"), url) || !is_installed_event(event))) {
            status.outdated = true;
          }
        }
      }
    }
  }
  return status;
}

base::Result<std::string> serialize_settings(OwnedValue settings) {
  settings.sort_keys();
  return base::json::to_string(settings, base::json::Style::Pretty);
}

base::Result<ClaudeHookInstallationStatus> install_user_hooks(const HookInstallTarget& target,
                                                              const SettingsWriteOptions& options) {
  if (!target.enabled) return base::Error("Claude hook runtime is disabled");
  if (target.collector_error) {
    return base::Error("Claude hook collector is unavailable: " + *target.collector_error);
  }
  if (!target.settings_path) return base::Error("Claude settings path is unavailable");
  const fs::path& path = *target.settings_path;
  TRY_STATUS(check_claude_version(target, options.cancel));

  TRY_STATUS(rewrite_settings_file(path, true, options, [&](const SettingsFileState& state) {
    return edited_settings_file(state, target.collector_url, SettingsEdit::Install);
  }));
  return installation_status(target);
}

base::Result<ClaudeHookInstallationStatus> uninstall_user_hooks(
    const HookInstallTarget& target, const SettingsWriteOptions& options) {
  if (!target.enabled) return base::Error("Claude hook runtime is disabled");
  if (!target.settings_path) return base::Error("Claude settings path is unavailable");
  const fs::path& path = *target.settings_path;

  TRY_STATUS(rewrite_settings_file(path, false, options, [&](const SettingsFileState& state) {
    return edited_settings_file(state, target.collector_url, SettingsEdit::Uninstall);
  }));
  return installation_status(target);
}

ClaudeHookInstallationStatus installation_status(const HookInstallTarget& target) {
  ClaudeHookInstallationStatus status;
  status.collector_url = target.collector_url;
  status.settings_path = target.settings_path;
  if (!target.enabled) return status;
  if (!target.settings_path) {
    status.blocked_reason = "Claude settings path is unavailable";
    return status;
  }
  const fs::path& path = *target.settings_path;
  auto state = read_settings_state(path);
  if (!state.ok()) {
    status.blocked_reason = unreadable_settings_reason(path, state.error());
    return status;
  }
  std::optional<LevelSettings> user;
  if (state->exists) {
    auto settings = parse_settings(state->contents);
    if (!settings.ok()) {
      status.blocked_reason = "Claude settings are invalid JSON: " + settings.error().chain();
      return status;
    }
    status = status_of_settings(*settings, target);
    if (!settings->as_object()) return status;
    user = LevelSettings{SettingsLevel::User, path, std::move(*settings)};
  }
  // The user's own switches count only where no managed setting overrides
  // them: the file alone does not decide.
  status.blocked_reason = merged_settings_block_reason(target, user ? &*user : nullptr);
  // Installed hooks work from a read-only file; missing or outdated ones
  // cannot be put there.
  if (!status.blocked_reason && (!status.installed || status.outdated) &&
      is_read_only(path, *state)) {
    status.blocked_reason = path_text(path) + " is read-only";
  }
  return status;
}

std::vector<std::string> warning_messages(const HookInstallTarget& target) {
  std::vector<std::string> warnings;
  if (!target.enabled) return warnings;
  if (target.collector_error) {
    warnings.push_back("Claude live hook collector is unavailable: " + *target.collector_error);
  }
  const ClaudeHookInstallationStatus status = installation_status(target);
  if (status.blocked_reason) {
    warnings.push_back("Claude live hooks are blocked: " + *status.blocked_reason);
  } else if (status.outdated) {
    warnings.push_back(
        "Claude live hooks point at an outdated collector address. Reinstall hooks from the "
        "dashboard to repair them.");
  } else if (!status.installed) {
    warnings.push_back(
        "Claude live hooks are not installed. Use the dashboard to enable richer live state.");
  }
  return warnings;
}

}  // namespace tracking::claude::hooks
