#pragma once

// A file of ours whose contents cannot be read (cut short, not our format,
// not text) is never used, deleted or overwritten: it is kept for the user
// under a new name beside it, and the program goes on with a fresh file at
// the usual place. A file that cannot be reached at all (no permission, the
// folder is gone) is not damaged and stays where it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "storage/file_access.hpp"

namespace storage {

struct DamagedFile {
  std::filesystem::path path;     // where it lay; the fresh file goes there
  std::filesystem::path kept_as;  // its new name beside it
  std::string reason;             // why it could not be read
};

// A store as loaded, or a fresh one in place of a damaged file kept aside.
template <class Store>
struct LoadedStore {
  Store store;
  std::optional<DamagedFile> damaged;
};

// "{file name}.damaged-{YYYYMMDD}T{HHMMSS}Z" beside `path` with `time` in
// UTC; from the second attempt on "-{attempt}" follows.
std::filesystem::path damaged_file_name(const std::filesystem::path& path,
                                        const base::OffsetDateTime& time, int attempt);

// Renames the file at `path` to the first damaged_file_name that no file
// has yet ("keeping the damaged file {} aside" on failure).
base::Result<std::filesystem::path> keep_damaged_file_aside(const std::filesystem::path& path,
                                                            const base::OffsetDateTime& time);

// Loads `path` with `parse` (the text to a store, its errors with their own
// context). No file gives `fresh()`. A read that fails for the bytes
// themselves, or a parse failure, keeps the file aside and gives `fresh()`
// with what happened; any other read failure is answered with
// `reading_context`.
template <class Store, class Parse, class Fresh>
base::Result<LoadedStore<Store>> load_keeping_damaged_aside(const std::filesystem::path& path,
                                                            LinkPolicy links,
                                                            const base::OffsetDateTime& now,
                                                            const std::string& reading_context,
                                                            Parse parse, Fresh fresh) {
  if (!file_access::exists(path, links)) return LoadedStore<Store>{fresh(), std::nullopt};
  auto text = file_access::read_text(path, links);
  std::optional<base::Error> damage;
  if (!text.ok()) {
    base::Error error = std::move(text).error().context(reading_context);
    if (error.code() != std::errc::illegal_byte_sequence) return error;
    damage = std::move(error);
  } else {
    base::Result<Store> parsed = parse(*text);
    if (parsed.ok()) return LoadedStore<Store>{std::move(*parsed), std::nullopt};
    damage = std::move(parsed).error();
  }
  std::filesystem::path kept = TRY(keep_damaged_file_aside(path, now));
  return LoadedStore<Store>{fresh(), DamagedFile{path, std::move(kept), damage->chain()}};
}

}  // namespace storage
