// The TOML tuning reader: any document it accepts writes back to a document
// that reads to the same settings.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "tuning/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tuning = tuning::read_tuning_document(fuzz::text_of(data, size));
  if (!tuning.ok()) return 0;
  const std::string once = tuning::write_tuning_document(*tuning);
  auto again = tuning::read_tuning_document(once);
  fuzz::check(again.ok(), "a written tuning document does not read", once);
  fuzz::check(tuning::write_tuning_document(*again) == once, "tuning changed in a round trip",
              once);
  return 0;
}
