/*
 * Tests that read_hook_payload turns a hook's JSON body into a HookPayload. Each field is accepted
 * under a snake_case or a camelCase key, only the event name is required, and a positional array
 * form is accepted as well. It also checks that malformed or conflicting bodies fail with an error
 * chain that contains a given piece of text.
 */
#include "tracking/claude/hook_payload.hpp"

#include <gtest/gtest.h>

namespace tracking::claude::hooks {
namespace {

// Builds the expected payload with every field at its default except the event name, so that
// comparing whole payloads shows no other field was set.
HookPayload named(const char* event) {
  HookPayload payload;
  payload.hook_event_name = event;
  return payload;
}

TEST(HookPayload, ReadsSnakeAndCamelKeys) {
  // Keys mix camelCase and snake_case, and tool_input is read without failing; the timestamp is
  // kept as the raw string, not parsed.
  auto payload = read_hook_payload(R"( {"hookEventName":"PreToolUse","session_id":"s1",
      "agentId":"a1","parentSessionId":"p1","is_sidechain":true,"notificationType":"idle",
      "tool_name":"Bash","cwd":"/w","transcriptPath":"/t/s1.jsonl","timestamp":"not parsed",
      "last_assistant_message":"done","tool_input":{"command":["ls"]}} )");
  ASSERT_TRUE(payload.ok()) << payload.error().chain();
  EXPECT_EQ(payload->hook_event_name, "PreToolUse");
  EXPECT_EQ(payload->session_id, "s1");
  EXPECT_EQ(payload->agent_id, "a1");
  EXPECT_EQ(payload->parent_session_id, "p1");
  EXPECT_EQ(payload->is_sidechain, true);
  EXPECT_EQ(payload->notification_type, "idle");
  EXPECT_EQ(payload->tool_name, "Bash");
  EXPECT_EQ(payload->cwd, std::filesystem::path("/w"));
  EXPECT_EQ(payload->transcript_path, std::filesystem::path("/t/s1.jsonl"));
  EXPECT_EQ(payload->timestamp, "not parsed");
  EXPECT_EQ(payload->last_assistant_message, "done");
}

TEST(HookPayload, OnlyTheEventNameIsRequired) {
  // Cwd and timeStamp match neither accepted spelling, so they are ignored, and a null
  // is_sidechain leaves the field unset.
  auto payload = read_hook_payload(R"({"hook_event_name":"Stop","Cwd":"/x","timeStamp":"t",
                                       "is_sidechain":null})");
  ASSERT_TRUE(payload.ok()) << payload.error().chain();
  EXPECT_EQ(*payload, named("Stop"));

  // In the array form, elements fill the fields by position: the event name first, the session id
  // second and is_sidechain fifth, with nulls leaving fields unset.
  auto array = read_hook_payload(R"(["Notification"])");
  ASSERT_TRUE(array.ok()) << array.error().chain();
  EXPECT_EQ(*array, named("Notification"));

  auto longer = read_hook_payload(R"(["SubagentStop","s",null,null,false])");
  ASSERT_TRUE(longer.ok()) << longer.error().chain();
  EXPECT_EQ(longer->session_id, "s");
  EXPECT_EQ(longer->is_sidechain, false);
}

TEST(HookPayload, RejectedBodies) {
  struct Case {
    const char* body;
    const char* error_part;
  };
  // Both spellings of one field count as a duplicate; twelve array elements are too many.
  const Case cases[] = {
      {R"({"session_id":"s"})", "missing field `hook_event_name`"},
      {R"({"hook_event_name":null})", "invalid type: null"},
      {R"({"hook_event_name":3})", "invalid type"},
      {R"({"hook_event_name":"A","sessionId":"s","session_id":"s"})", "duplicate field"},
      {R"({"hook_event_name":"A","hookEventName":"A"})", "duplicate field"},
      {R"({"hook_event_name":"A","session_id":5})", "invalid type"},
      {R"({"hook_event_name":"A","is_sidechain":"true"})", "invalid type"},
      {R"({"hook_event_name":"A"} x)", "trailing characters"},
      {R"([])", "invalid length 0"},
      {R"(["A",null,null,null,null,null,null,null,null,null,null,null])", ""},
      {R"("PreToolUse")", "invalid type"},
      {"", "EOF"},
      {"{\"hook_event_name\":\"\xff\"}", ""},
  };
  for (const Case& c : cases) {
    auto payload = read_hook_payload(c.body);
    ASSERT_FALSE(payload.ok()) << c.body;
    // An empty error_part is found in any message, so those cases check only that the read fails.
    EXPECT_NE(payload.error().chain().find(c.error_part), std::string::npos)
        << c.body << " -> " << payload.error().chain();
  }
}

}  // namespace
}  // namespace tracking::claude::hooks
