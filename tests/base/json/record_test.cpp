/*
 * Tests mapping JSON onto C++ structs. Each Record table lists a struct's fields with a key, a
 * Presence, an optional second key and a rule for short arrays. The from_json and to_json
 * overloads hand their work to those tables, and json::parse<T> and json::to_string reach the
 * tables through them. A record reads from an object in any key order, or from an array by field
 * position. Errors follow serde's wording and carry the position where reading stopped. EnumNames
 * maps enums to variant names, and read_record with a RecordShape does the same key matching but
 * hands each field to a callback.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace json = base::json;

enum class Color { Red, Green };
enum class Step { Idle, Thinking, ToolCall };

// type_name and names, listed in enumerator order, feed both reading and writing of Color by name.
template <>
struct base::json::EnumNames<Color> {
  static constexpr std::string_view type_name = "Color";
  static constexpr std::array<std::string_view, 2> names = {"Red", "Green"};
};
template <>
struct base::json::EnumNames<Step> {
  static constexpr std::string_view type_name = "Step";
  static constexpr std::array<std::string_view, 3> names = {"Idle", "Thinking", "ToolCall"};
};

namespace records {

using json::Presence;

// Two required counters.
struct Stats {
  // No Presence is given for these fields in kStats, so both are required.
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};
// Everything optional; a short array leaves the rest absent.
struct Machine {
  // Every field here is Optional and the table uses ShortArray::Missing, so "[]" reads as an
  // all-empty Machine.
  std::optional<Color> state;
  std::optional<std::string> at;
  friend bool operator==(const Machine&, const Machine&) = default;
};
// A required field and fields with two keys.
struct Payload {
  // hook_event_name is required; the other two are optional, and each field also accepts a second
  // key.
  std::string name;
  std::optional<std::string> session;
  std::optional<bool> flag;
};
// Fields with defaults for missing keys, where null is an error.
struct Reduced {
  // Defaulted fields keep these initial values when the key is absent, but a null value is an
  // error. title is Optional, so a null there leaves it empty.
  std::optional<std::string> title;
  std::string text;
  std::uint64_t count = 0;
  Color color = Color::Green;
  std::vector<Stats> history;
  friend bool operator==(const Reduced&, const Reduced&) = default;
};

// Declared ahead so they are visible where kReduced is built, since its history field holds Stats.
base::Status from_json(json::Value v, Stats& out);
void to_json(json::Writer& w, const Stats& in);

// Without a ShortArray rule, an array shorter than two fails with "invalid length".
inline const json::Record<Stats, 2> kStats{
    "struct Stats", {{json::field<&Stats::a>("a"), json::field<&Stats::b>("b")}}};
inline const json::Record<Machine, 2> kMachine{
    "struct Machine",
    {{json::field<&Machine::state>("state", Presence::Optional),
      json::field<&Machine::at>("at", Presence::Optional)}},
    json::ShortArray::Missing};
// A value under a second key fills the same field. Reading both keys of one field is a duplicate,
// reported under the first key.
inline const json::Record<Payload, 3> kPayload{
    "struct HookPayload",
    {{json::field<&Payload::name>("hook_event_name", Presence::Required, "hookEventName"),
      json::field<&Payload::session>("session_id", Presence::Optional, "sessionId"),
      json::field<&Payload::flag>("is_sidechain", Presence::Optional, "isSidechain")}},
    json::ShortArray::Missing};
// ShortArray::Missing here lets "[]" read as a default Reduced, because no field is required.
inline const json::Record<Reduced, 5> kReduced{
    "struct Reduced",
    {{json::field<&Reduced::title>("title", Presence::Optional),
      json::field<&Reduced::text>("text", Presence::Defaulted),
      json::field<&Reduced::count>("count", Presence::Defaulted),
      json::field<&Reduced::color>("color", Presence::Defaulted),
      json::field<&Reduced::history>("history", Presence::Defaulted)}},
    json::ShortArray::Missing};

base::Status from_json(json::Value v, Stats& out) { return kStats.read(v, out); }
void to_json(json::Writer& w, const Stats& in) { kStats.write(w, in); }
base::Status from_json(json::Value v, Machine& out) { return kMachine.read(v, out); }
base::Status from_json(json::Value v, Payload& out) { return kPayload.read(v, out); }
base::Status from_json(json::Value v, Reduced& out) { return kReduced.read(v, out); }
void to_json(json::Writer& w, const Reduced& in) { kReduced.write(w, in); }

}  // namespace records

namespace {

using records::Machine;
using records::Payload;
using records::Reduced;
using records::Stats;

// Reads `text` as T and returns the error message, or "" on success.
template <class T>
std::string error_of(const std::string& text) {
  // Reads the whole text as T; any trailing text is an error.
  auto r = json::parse<T>(text);
  return r.ok() ? std::string() : r.error().message();
}

struct ErrorCase {
  std::string name;
  std::function<std::string()> read;
  // The name becomes the test name, through the name generator at the end of the table.
  std::string message;  // "" = reads
};

class RecordErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(RecordErrors, FollowTheRecordRule) { EXPECT_EQ(GetParam().read(), GetParam().message); }

// The lambda captures text by value, so the input lives until the case runs.
ErrorCase stats(std::string name, std::string text, std::string message) {
  return {std::move(name), [text] { return error_of<Stats>(text); }, std::move(message)};
}
ErrorCase payload(std::string name, std::string text, std::string message) {
  return {std::move(name), [text] { return error_of<Payload>(text); }, std::move(message)};
}
ErrorCase machine(std::string name, std::string text, std::string message) {
  return {std::move(name), [text] { return error_of<Machine>(text); }, std::move(message)};
}
ErrorCase reduced(std::string name, std::string text, std::string message) {
  return {std::move(name), [text] { return error_of<Reduced>(text); }, std::move(message)};
}
template <class T>
ErrorCase value(std::string name, std::string text, std::string message) {
  return {std::move(name), [text] { return error_of<T>(text); }, std::move(message)};
}

// Type faults on containers point just before the opening bracket, e.g. column 5 for `[` at column
// 6 in {"a":[1]}. A duplicate key is reported at its closing quote (column 16). A missing field is
// reported at the object's `}`. A negative value for u64 is an "invalid value", while a fraction
// is an "invalid type". Float messages print the parsed double, as `100.0` for 1e2.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordErrors,
    testing::Values(
        stats("object", R"({"b":2,"a":1})", ""), stats("array", "[1,2]", ""),
        stats("unknown_keys_skipped", R"({"zz":{"deep":[1,{"x":null}]},"a":1,"other":"s","b":2})",
              ""),
        stats("largest_counter", R"({"a":18446744073709551615,"b":0})", ""),
        stats("duplicate", R"({"a":1,"b":2,"a":3})", "duplicate field `a` at line 1 column 16"),
        stats("duplicate_multiline", "{\n  \"a\": 1,\n  \"a\": 2\n}",
              "duplicate field `a` at line 3 column 5"),
        stats("missing", R"({"a":1})", "missing field `b` at line 1 column 7"),
        stats("missing_first_in_order", "{}", "missing field `a` at line 1 column 2"),
        stats("missing_multiline", "{\n  \"a\": 1\n}", "missing field `b` at line 3 column 1"),
        stats("short_array", "[1]",
              "invalid length 1, expected struct Stats with 2 elements at line 1 column 3"),
        stats("long_array", "[1,2,3]", "trailing characters at line 1 column 6"),
        stats("not_a_record", R"("x")",
              "invalid type: string \"x\", expected struct Stats at line 1 column 3"),
        stats("null_record", "null",
              "invalid type: null, expected struct Stats at line 1 column 4"),
        stats("negative_counter", "[1,-1]",
              "invalid value: integer `-1`, expected u64 at line 1 column 5"),
        stats("fractional_counter", R"({"a":1.5,"b":1})",
              "invalid type: floating point `1.5`, expected u64 at line 1 column 8"),
        stats("exponent_counter", R"({"a":1e2,"b":1})",
              "invalid type: floating point `100.0`, expected u64 at line 1 column 8"),
        stats("counter_past_64_bits", R"({"a":18446744073709551616,"b":1})",
              "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
              "column 25"),
        stats("null_counter", R"({"a":null,"b":1})",
              "invalid type: null, expected u64 at line 1 column 9"),
        stats("array_counter", R"({"a":[1],"b":1})",
              "invalid type: sequence, expected u64 at line 1 column 5"),
        stats("string_counter", R"({"a":"1","b":1})",
              "invalid type: string \"1\", expected u64 at line 1 column 8"),
        stats("trailing_text", R"({"a":1,"b":2} x)", "trailing characters at line 1 column 15"),
        payload("alias", R"({"hookEventName":"X","sessionId":"s"})", ""),
        payload("only_required_element", R"(["X"])", ""),
        payload("null_optional_elements", R"(["X",null,true])", ""),
        payload("duplicate_through_alias",
                R"({"session_id":"a","sessionId":"b","hook_event_name":"X"})",
                "duplicate field `session_id` at line 1 column 29"),
        payload("missing_required_element", "[]",
                "invalid length 0, expected struct HookPayload with 3 elements at line 1 column 2"),
        payload("long_payload_array", R"(["X",null,true,1])",
                "trailing characters at line 1 column 16"),
        payload("wrong_flag_type", R"({"hook_event_name":"X","is_sidechain":"true"})",
                "invalid type: string \"true\", expected a boolean at line 1 column 44"),
        payload("null_required", R"({"hook_event_name":null})",
                "invalid type: null, expected a string at line 1 column 23"),
        payload("keys_are_case_sensitive", R"({"Hook_Event_Name":"X"})",
                "missing field `hook_event_name` at line 1 column 23"),
        payload("number_record", "5",
                "invalid type: integer `5`, expected struct HookPayload at line 1 column 1"),
        reduced("empty_object_is_default", "{}", ""), reduced("empty_array_is_default", "[]", ""),
        reduced("null_optional", R"({"title":null})", ""),
        reduced("null_defaulted", R"({"text":null})",
                "invalid type: null, expected a string at line 1 column 12"),
        reduced("nested_record_error", R"({"history":[{"a":1,"b":2},{"a":1}]})",
                "missing field `b` at line 1 column 33"),
        reduced("nested_list_type", R"({"history":{}})",
                "invalid type: map, expected a sequence at line 1 column 11"),
        machine("enum_string", R"({"state":"Green"})", ""),
        machine("enum_object", R"({"state":{"Red":null}})", ""),
        machine("enum_null", R"({"state":null,"at":null})", ""),
        machine("short_machine_array", R"(["Red"])", ""),
        machine("unknown_variant", R"({"state":"Blue"})",
                "unknown variant `Blue`, expected `Red` or `Green` at line 1 column 15"),
        machine("unknown_variant_object", R"({"state":{"Blue":null}})",
                "unknown variant `Blue`, expected `Red` or `Green` at line 1 column 16"),
        machine("variant_with_value", R"({"state":{"Red":1}})",
                "invalid type: integer `1`, expected unit variant at line 1 column 17"),
        machine("variant_object_two_members", R"({"state":{"Red":null,"Green":null}})",
                "invalid type: map, expected enum Color at line 1 column 9"),
        machine("variant_number", R"({"state":5})",
                "invalid type: integer `5`, expected enum Color at line 1 column 10"),
        value<Step>("three_variants", R"("Tool")",
                    "unknown variant `Tool`, expected one of `Idle`, `Thinking`, `ToolCall` at "
                    "line 1 column 6"),
        value<std::uint32_t>("u32_range", "4294967296",
                             "invalid value: integer `4294967296`, expected u32 at line 1 column "
                             "10"),
        value<std::int8_t>("i8_range", "-129",
                           "invalid value: integer `-129`, expected i8 at line 1 column 4"),
        value<std::int64_t>("i64_range", "9223372036854775808",
                            "invalid value: integer `9223372036854775808`, expected i64 at line 1 "
                            "column 19"),
        value<std::int64_t>("i64_min", "-9223372036854775808", ""),
        value<std::uint16_t>("u16_negative", "-1",
                             "invalid value: integer `-1`, expected u16 at line 1 column 2"),
        value<double>("f64_from_string", "\"1\"",
                      "invalid type: string \"1\", expected f64 at line 1 column 3"),
        value<bool>("bool_from_number", "0",
                    "invalid type: integer `0`, expected a boolean at line 1 column 1"),
        value<std::filesystem::path>("path_from_number", "1",
                                     "invalid type: integer `1`, expected path string at line 1 "
                                     "column 1"),
        value<std::vector<std::uint64_t>>("vector_element", R"([1,"x"])",
                                          "invalid type: string \"x\", expected u64 at line 1 "
                                          "column 6"),
        value<std::vector<std::uint64_t>>("vector_from_object", "{}",
                                          "invalid type: map, expected a sequence at line 1 "
                                          "column 0")),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Keys may come in any order, unknown keys are skipped, second keys fill fields, and null elements
// in an array leave optionals empty.
TEST(Records, ReadTheValuesGiven) {
  auto s = json::parse<Stats>(R"({"b":2,"a":18446744073709551615})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Stats{18446744073709551615u, 2}));

  auto p = json::parse<Payload>(R"({"x":{"y":[]},"sessionId":"abc","hookEventName":"Stop"})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->name, "Stop");
  EXPECT_EQ(p->session, "abc");
  EXPECT_FALSE(p->flag.has_value());

  auto q = json::parse<Payload>(R"(["Stop",null,false])");
  ASSERT_TRUE(q.ok());
  EXPECT_FALSE(q->session.has_value());
  EXPECT_EQ(q->flag, false);

  auto m = json::parse<Machine>(R"({"state":{"Red":null},"at":"now"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, (Machine{Color::Red, "now"}));
  EXPECT_EQ(*json::parse<Machine>("[]"), Machine{});
  EXPECT_EQ(*json::parse<Machine>("{\"state\":null}"), Machine{});
}

// In array form the elements map to the fields by position: null to title, "t" to text, 3 to count
// and "Red" to color.
TEST(Records, DefaultsStayForMissingKeys) {
  auto r = json::parse<Reduced>(R"({"count":7})");
  ASSERT_TRUE(r.ok());
  Reduced expected;
  expected.count = 7;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(r->color, Color::Green);
  auto a = json::parse<Reduced>(R"([null,"t",3,"Red"])");
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->title.has_value());
  EXPECT_EQ(a->text, "t");
  EXPECT_EQ(a->count, 3u);
  EXPECT_EQ(a->color, Color::Red);
}

// to_string(r) with no style writes 2-space indented output with every field in table order. An
// empty optional is written as null, and u64 max is written exactly.
TEST(Records, WriteEveryKeyInOrderAndReadBack) {
  Reduced r;
  r.text = "line\n\"q\"";
  r.count = 18446744073709551615u;
  r.color = Color::Red;
  r.history = {{1, 2}};
  auto text = json::to_string(r);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"title\": null,\n"
            "  \"text\": \"line\\n\\\"q\\\"\",\n"
            "  \"count\": 18446744073709551615,\n"
            "  \"color\": \"Red\",\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"a\": 1,\n"
            "      \"b\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = json::parse<Reduced>(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);
}

// read_record hands each matched field to the callback by its index in kFields, in text order.
// "2nd" maps to index 1 and comes first; "skip" is never passed.
TEST(Records, CallbackFormSeesFieldsInTextOrder) {
  static constexpr json::Field kFields[] = {
      {"first", json::Presence::Required},
      {"second", json::Presence::Optional, "2nd"},
  };
  json::RecordShape shape{"struct Pair", kFields};
  json::Document doc;
  auto root = doc.parse(R"({"2nd":"b","skip":[{}],"first":1})");
  ASSERT_TRUE(root.ok());
  std::vector<std::size_t> seen;
  auto status = json::read_record(*root, shape, [&](std::size_t index, json::Value) {
    seen.push_back(index);
    return base::Status{};
  });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0}));

  // An error from a field reader ends the record with that error.
  auto failed = json::read_record(*root, shape, [&](std::size_t index, json::Value v) {
    // v is the value 1 at column 32, so error() reports there.
    return index == 0 ? base::Status(v.error("first is wrong")) : base::Status{};
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "first is wrong at line 1 column 32");

  // The text given here replaces "struct Pair with 2 elements" in the length message.
  json::RecordShape custom{"struct Pair", kFields, json::ShortArray::Reject,
                           "a pair of two values"};
  auto short_array = doc.parse("[1]");
  ASSERT_TRUE(short_array.ok());
  auto refused = json::read_record(*short_array, custom,
                                   [](std::size_t, json::Value) { return base::Status{}; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "invalid length 1, expected a pair of two values at line 1 column 3");
}

// from_json into a string_view or a Value borrows from the document, so both need it alive.
// OwnedValue gets a copy.
TEST(Records, ViewsAndValuesStayValidWithTheDocument) {
  json::Document doc;
  auto root = doc.parse(R"({"s":"a\tb","v":{"k":[1]}})");
  ASSERT_TRUE(root.ok());
  std::string_view s;
  json::Value v;
  ASSERT_TRUE(json::from_json(*root->find("s"), s).ok());
  ASSERT_TRUE(json::from_json(*root->find("v"), v).ok());
  EXPECT_EQ(s, "a\tb");
  EXPECT_EQ(v.source(), R"({"k":[1]})");
  json::OwnedValue owned;
  ASSERT_TRUE(json::from_json(*root, owned).ok());
  EXPECT_EQ(*owned.find("s")->as_string(), "a\tb");
}

}  // namespace
