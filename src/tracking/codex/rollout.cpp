/*
 * Finds rollout files and reads one into a session. discover_recent_rollout_files takes the hinted
 * paths that lie below the sessions folder, then the rollout-named files in the newest day folders
 * that recent_days finds. It drops repeats through one set of normalized paths, then orders the
 * list: hinted first, then newest modification time, then path descending.
 * reduce_rollout_path_to_session streams the file in fixed chunks, cuts it into lines and feeds
 * each line to a RolloutAccumulator, whose finish builds the session. finish also uses
 * rollout_session_id_from_path and file_modified_at.
 */
#include "tracking/codex/rollout.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/directory_walk.hpp"
#include "platform/regular_file.hpp"
#include "tracking/codex/rollout_accumulator.hpp"

namespace tracking::codex::rollout {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRolloutPrefix = "rollout-";
constexpr std::string_view kRolloutSuffix = ".jsonl";

// True only when the text has exactly `count` bytes, all ASCII digits: "2024" with count 4 passes,
// while "24" or "20x4" fail.
bool is_ascii_digits(std::string_view text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the character set is tested here: hex digits of either case and the hyphen.
bool is_uuid_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// A path found by discovery. `hinted` marks a path that came from the hint list. `modified_at` is
// empty when metadata could not be read or the time is out of range, and such paths sort after
// those that have a time.
struct Candidate {
  fs::path path;
  std::optional<base::OffsetDateTime> modified_at;
  bool hinted = false;
};

// `key` is "YYYY-MM-DD" built from fixed-width digit names, so comparing keys as strings orders
// days by date.
struct Day {
  std::string key;
  fs::path folder;
};

// Walks year, month and day folders three levels deep. A name without the right digit count, or a
// folder that cannot be listed, is skipped silently. Only the day level must be an actual
// directory.
std::vector<Day> recent_days(const fs::path& sessions_dir) {
  std::vector<Day> days;
  const auto years = platform::folder_entry_names(sessions_dir);
  if (!years) return days;
  for (const std::string& year : *years) {
    // The lossy text is used only for the digit test and the key. The path is joined from the raw
    // name, so it matches what is on disk.
    const std::string year_text = base::text::decode_utf8_lossy(year);
    if (!is_ascii_digits(year_text, 4)) continue;
    const fs::path year_folder = base::path::join(sessions_dir, year);
    const auto months = platform::folder_entry_names(year_folder);
    if (!months) continue;
    for (const std::string& month : *months) {
      const std::string month_text = base::text::decode_utf8_lossy(month);
      if (!is_ascii_digits(month_text, 2)) continue;
      const fs::path month_folder = base::path::join(year_folder, month);
      const auto day_names = platform::folder_entry_names(month_folder);
      if (!day_names) continue;
      for (const std::string& day : *day_names) {
        const std::string day_text = base::text::decode_utf8_lossy(day);
        if (!is_ascii_digits(day_text, 2)) continue;
        const fs::path day_folder = base::path::join(month_folder, day);
        const auto metadata = platform::file_metadata(day_folder);
        // An entry named like a day ("07") that is a file, or whose metadata cannot be read, is
        // not a day folder.
        if (!metadata || metadata->kind != platform::FileKind::Directory) continue;
        days.push_back(Day{year_text + "-" + month_text + "-" + day_text, day_folder});
      }
    }
  }
  // Sorting by descending key puts the newest date first.
  std::stable_sort(days.begin(), days.end(),
                   [](const Day& a, const Day& b) { return a.key > b.key; });
  // Keeps the kRolloutDayFolders (7) latest dates. For example, 10 day folders spread over two
  // months leave the 7 most recent.
  if (days.size() > kRolloutDayFolders) days.resize(kRolloutDayFolders);
  return days;
}

}  // namespace

// The bytes must also be valid UTF-8, so a name with stray bytes is never treated as a rollout
// file.
bool is_rollout_file_name(std::string_view name) {
  return name.size() >= kRolloutPrefix.size() && name.starts_with(kRolloutPrefix) &&
         name.ends_with(kRolloutSuffix) && base::text::is_valid_utf8(name);
}

std::vector<fs::path> discover_recent_rollout_files(const fs::path& sessions_dir,
                                                    const std::vector<fs::path>& hinted,
                                                    std::size_t limit) {
  // A sessions folder without readable metadata gives an empty list before any listing.
  if (!platform::file_metadata(sessions_dir)) return {};
  std::vector<Candidate> candidates;
  std::set<fs::path, base::path::Less> seen;

  // Each hint is tested against both the given and the canonical sessions folder, so a hint
  // spelled either way is accepted.
  std::optional<fs::path> canonical_sessions_dir = platform::canonical_path(sessions_dir);
  for (const fs::path& hint : hinted) {
    // Hints come from file events, which may name a path anywhere (a file
    // renamed into the folder from elsewhere).
    const bool inside =
        base::path::is_plain_path_below(sessions_dir, hint) ||
        (canonical_sessions_dir && base::path::is_plain_path_below(*canonical_sessions_dir, hint));
    if (!inside) continue;
    const std::optional<std::string> name = base::path::file_name(hint);
    // The hint must still have metadata, so a file that was deleted after its event is dropped.
    if (!name || !is_rollout_file_name(*name) || !platform::file_metadata(hint)) continue;
    fs::path path = normalize_transcript_path(hint);
    // The normalized path is the key for dropping repeats. A file that is both hinted and found in
    // a day folder appears once, as hinted, because hints are inserted first.
    if (!seen.insert(path).second) continue;
    candidates.push_back(Candidate{path, file_modified_at(path), true});
  }
  // The number of hints kept, which widens the cap below so no kept hint is cut off.
  const std::size_t hinted_count = candidates.size();

  for (const Day& day : recent_days(sessions_dir)) {
    const auto names = platform::folder_entry_names(day.folder);
    if (!names) continue;
    for (const std::string& name : *names) {
      if (!is_rollout_file_name(name)) continue;
      fs::path path = normalize_transcript_path(base::path::join(day.folder, name));
      if (!seen.insert(path).second) continue;
      candidates.push_back(Candidate{path, file_modified_at(path), false});
    }
  }

  // Orders hinted paths first. Within each group, paths with a time come newest first and paths
  // without a time come last. Remaining ties fall to the path in descending order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.hinted != b.hinted) return a.hinted;
                     if (a.modified_at != b.modified_at) {
                       // A missing time never sorts ahead of a present one.
                       if (!a.modified_at) return false;
                       if (!b.modified_at) return true;
                       return *a.modified_at > *b.modified_at;
                     }
                     return base::path::compare(a.path, b.path) > 0;
                   });

  // Saturating keeps a `limit` near the size maximum from wrapping. With limit 20 and 3 kept
  // hints, up to 23 paths survive, and the hints are all among them because they sort first.
  const std::size_t keep = saturating_add(limit, hinted_count);
  if (candidates.size() > keep) candidates.resize(keep);
  std::vector<fs::path> paths;
  paths.reserve(candidates.size());
  for (Candidate& candidate : candidates) paths.push_back(std::move(candidate.path));
  return paths;
}

// Examples: "rollout-abc.jsonl" gives "abc", and "rollout-rollout-x.jsonl" gives "x". A stem whose
// last 36 bytes are all hex digits or hyphens gives those 36 bytes.
std::optional<std::string> rollout_session_id_from_path(const fs::path& path) {
  const std::optional<std::string> name = base::path::file_name(path);
  if (!name) return std::nullopt;
  std::string_view stem = *name;
  // Only the last extension is cut. A name whose only dot is its first character keeps that dot.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = stem.substr(0, dot);
  }
  // A stem that is exactly "rollout-" passes this test, and the loop below then yields an empty
  // id.
  if (!base::text::is_valid_utf8(stem) || stem.size() < kRolloutPrefix.size() ||
      !stem.starts_with(kRolloutPrefix)) {
    return std::nullopt;
  }
  constexpr std::size_t kUuidBytes = 36;
  if (stem.size() >= kUuidBytes) {
    const std::string_view tail = stem.substr(stem.size() - kUuidBytes);
    if (std::all_of(tail.begin(), tail.end(), is_uuid_char)) return std::string(tail);
  }
  while (stem.starts_with(kRolloutPrefix)) stem.remove_prefix(kRolloutPrefix.size());
  return std::string(stem);
}

// Negative seconds (before the epoch) are rejected here, before conversion.
std::optional<base::OffsetDateTime> file_modified_at(const fs::path& path) {
  const std::optional<platform::FileMetadata> metadata = platform::file_metadata(path);
  if (!metadata || metadata->modified.seconds < 0) return std::nullopt;
  return base::OffsetDateTime::from_unix(
      metadata->modified.seconds, static_cast<std::uint32_t>(metadata->modified.nanoseconds));
}

base::Result<domain::session::TrackedSession> reduce_rollout_path_to_session(
    const fs::path& path, const base::OffsetDateTime& now) {
  // Adds the "reading {path}" context to any open or read error.
  const auto reading_error = [&path](base::Error cause) {
    return std::move(cause).context(fmt::format("reading {}", base::path::display(path)));
  };
  base::Result<platform::RegularFileReader> file = platform::RegularFileReader::open(path);
  if (!file) return reading_error(std::move(file).error());

  RolloutAccumulator accumulator;
  // Lines are handed over whole; only the unfinished last line is kept
  // between reads, so memory follows the longest line, not the file.
  std::string pending;
  // One 256 KiB buffer is reused for every read.
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const base::Result<std::size_t> got = file->read(buffer.data(), buffer.size());
    if (!got) return reading_error(got.error());
    // A read of zero bytes marks the end of the file.
    if (*got == 0) break;
    std::string_view chunk(buffer.data(), *got);
    std::size_t newline;
    while ((newline = chunk.find('\n')) != std::string_view::npos) {
      // When nothing is pending, the line is passed as a view into the buffer with no copy.
      if (pending.empty()) {
        accumulator.add_line(chunk.substr(0, newline));
      } else {
        pending.append(chunk.substr(0, newline));
        accumulator.add_line(pending);
        pending.clear();
      }
      // Steps past the newline, so the next search starts on the following line.
      chunk.remove_prefix(newline + 1);
    }
    // The tail after the last newline is kept and joined with the start of the next chunk.
    pending.append(chunk);
  }
  // A final line with no trailing newline is still read.
  if (!pending.empty()) accumulator.add_line(pending);
  // finish consumes the accumulator, so it runs once, after every line has been added.
  return std::move(accumulator).finish(path, now);
}

}  // namespace tracking::codex::rollout
