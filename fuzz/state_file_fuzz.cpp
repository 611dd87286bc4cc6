// The state file reader: whatever loads writes a text that loads back to the
// same text.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "storage/state_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using storage::state_store::StateStore;
  const auto path = fuzz::scratch().write("state.json", fuzz::text_of(data, size));
  auto store = StateStore::load(path);
  if (!store.ok()) return 0;
  auto once = store->to_json_text();
  fuzz::check(once.ok(), "a loaded state cannot be written");
  fuzz::scratch().write("state.json", *once);
  auto again = StateStore::load(path);
  fuzz::check(again.ok(), "a written state does not load", *once);
  auto twice = again->to_json_text();
  fuzz::check(twice.ok() && *twice == *once, "state changed in a round trip", *once);
  return 0;
}
