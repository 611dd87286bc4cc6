/*
 * Finds a free name beside a damaged file and renames the file to it without replacing anything.
 * damaged_file_name only builds candidate names; keep_damaged_file_aside tries them in order until
 * a rename succeeds or fails for another reason.
 */
#include "storage/damaged_file.hpp"

#include <fmt/format.h>

#include "platform/rename_file.hpp"

namespace storage {

namespace fs = std::filesystem;

fs::path damaged_file_name(const fs::path& path, const base::OffsetDateTime& time, int attempt) {
  // When conversion to UTC fails, the time is used as given, though the name still ends in Z.
  const base::OffsetDateTime utc = time.to_utc().value_or(time);
  std::string name =
      fmt::format("{}.damaged-{:04}{:02}{:02}T{:02}{:02}{:02}Z", path.filename().string(),
                  utc.year(), utc.month(), utc.day(), utc.hour(), utc.minute(), utc.second());
  // Attempt 1 has no suffix; attempt 3 adds "-3".
  if (attempt > 1) name += fmt::format("-{}", attempt);
  return path.parent_path() / name;
}

base::Result<fs::path> keep_damaged_file_aside(const fs::path& path,
                                               const base::OffsetDateTime& time) {
  // A file kept at an earlier start (or in the same second) keeps its name.
  constexpr int kAttempts = 1000;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    fs::path kept = damaged_file_name(path, time, attempt);
    base::Status renamed = platform::rename_without_replacing(path, kept);
    if (renamed.ok()) return kept;
    // Only a name already taken moves on to the next attempt; any other rename failure ends the
    // search with context.
    if (renamed.error().code() != std::errc::file_exists) {
      return std::move(renamed).error().context(
          fmt::format("keeping the damaged file {} aside as {}", path.string(), kept.string()));
    }
  }
  return base::Error(fmt::format("keeping the damaged file {} aside: {} names are taken",
                                 path.string(), kAttempts),
                     std::make_error_code(std::errc::file_exists));
}

}  // namespace storage
