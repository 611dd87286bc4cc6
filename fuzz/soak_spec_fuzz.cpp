// The soak spec reader: whatever parses writes a text that parses back to the
// same text.

#include <cstdint>
#include <string>

#include "app/soak/soak_spec.hpp"
#include "base/json/writer.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto spec = app::parse_app_subprocess_soak_spec(fuzz::text_of(data, size));
  if (!spec.ok()) return 0;
  auto once = base::json::to_string(*spec);
  fuzz::check(once.ok(), "a parsed soak spec cannot be written");
  auto again = app::parse_app_subprocess_soak_spec(*once);
  fuzz::check(again.ok(), "a written soak spec does not parse", *once);
  auto twice = base::json::to_string(*again);
  fuzz::check(twice.ok() && *twice == *once, "soak spec changed in a round trip", *once);
  return 0;
}
