// The strict JSON reader, the owned copy and the writer, and the record
// layer: whatever parses writes back to a text that parses to the same value,
// and a record read from it writes and reads back to itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/record.hpp"
#include "fuzz_support.hpp"

namespace {

namespace json = base::json;

// A required string, an optional double and a defaulted integer array.
struct Inner {
  std::string name;
  std::optional<double> weight;
  std::vector<std::int64_t> counts;
};

// Nests Inner both as an optional object and inside an array, and adds an unsigned 32-bit integer
// and a float, types narrower than a JSON number.
struct Outer {
  std::uint32_t id = 0;
  bool enabled = false;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  std::optional<float> scale;
};

// The count in the type matches the three fields listed.
const json::Record<Inner, 3> kInnerRecord{
    "struct Inner",
    {{
        json::field<&Inner::name>("name"),
        json::field<&Inner::weight>("weight", json::Presence::Optional),
        json::field<&Inner::counts>("counts", json::Presence::Defaulted),
    }},
    json::ShortArray::Missing};

// Reading and writing go through the one record, so both sides use the same field names and
// presence rules.
base::Status from_json(json::Value value, Inner& out) { return kInnerRecord.read(value, out); }
void to_json(json::Writer& writer, const Inner& in) { kInnerRecord.write(writer, in); }

// Five fields, matching the count in the type; only `id` is given without a presence argument.
const json::Record<Outer, 5> kOuterRecord{
    "struct Outer",
    {{
        json::field<&Outer::id>("id"),
        json::field<&Outer::enabled>("enabled", json::Presence::Defaulted),
        json::field<&Outer::inner>("inner", json::Presence::Optional, "nested"),
        json::field<&Outer::items>("items", json::Presence::Defaulted),
        json::field<&Outer::scale>("scale", json::Presence::Optional),
    }}};

base::Status from_json(json::Value value, Outer& out) { return kOuterRecord.read(value, out); }
void to_json(json::Writer& writer, const Outer& in) { kOuterRecord.write(writer, in); }

// A failure to write stops the run instead of skipping the input, since anything that parsed must
// be writable.
std::string written(const json::OwnedValue& value) {
  auto text = json::to_string(value, json::Style::Compact);
  fuzz::check(text.ok(), "a parsed value cannot be written");
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  json::Document document;
  auto root = document.parse(text);
  // Text that does not parse is skipped; only accepted text has a round trip to check.
  if (!root.ok()) return 0;

  // The values are compared as owned copies rather than as texts, since the input's spacing or
  // escapes may differ from `once`.
  const json::OwnedValue owned = json::OwnedValue::from(*root);
  const std::string once = written(owned);
  json::Document again;
  auto reparsed = again.parse(once);
  fuzz::check(reparsed.ok(), "written text does not parse", once);
  // The written text, not the input, is the detail, so a failure shows what the writer produced.
  fuzz::check(json::OwnedValue::from(*reparsed) == owned, "value changed in a round trip", once);

  Outer record;
  // The same root is also tried as an Outer; input that does not read as one skips this part.
  if (from_json(*root, record).ok()) {
    auto record_text = json::to_string(record, json::Style::Compact);
    fuzz::check(record_text.ok(), "a read record cannot be written");
    json::Document record_document;
    auto record_root = record_document.parse(*record_text);
    fuzz::check(record_root.ok(), "written record does not parse", *record_text);
    Outer back;
    fuzz::check(from_json(*record_root, back).ok(), "written record does not read", *record_text);
    // The records are compared through their written texts, so the second write must give exactly
    // the first write's bytes.
    fuzz::check(json::to_string(back, json::Style::Compact).value() == *record_text,
                "record changed in a round trip", *record_text);
  }
  return 0;
}
