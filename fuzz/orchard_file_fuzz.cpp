// The saved orchard reader: whatever loads writes a text that loads back to
// the same text.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "storage/saved_orchard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using storage::saved_orchard::SavedOrchardStore;
  // The store loads from a path, so the input goes through the scratch file, which each run
  // overwrites.
  const auto path = fuzz::scratch().write("orchard.json", fuzz::text_of(data, size));
  auto store = SavedOrchardStore::load(path);
  if (!store.ok()) return 0;
  auto once = store->to_json_text();
  fuzz::check(once.ok(), "a loaded orchard cannot be written",
              once.ok() ? std::string() : once.error().chain());
  // Overwriting the same path means the second load sees only the written text.
  fuzz::scratch().write("orchard.json", *once);
  auto again = SavedOrchardStore::load(path);
  fuzz::check(again.ok(), "a written orchard does not load", *once);
  auto twice = again->to_json_text();
  // Only the two writes must agree; the input itself may differ from both.
  fuzz::check(twice.ok() && *twice == *once, "orchard changed in a round trip", *once);
  return 0;
}
