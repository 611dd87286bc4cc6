/*
 * Exercises CodexLiveRuntime and CodexLiveOverlayStore, which turn app-server notifications into
 * overlays kept per thread. apply_notification drops unknown methods, messages that are no
 * notification, and threads outside the known set. Otherwise the params become an update that the
 * store merges field by field, and notification_forces_refresh decides whether a refresh is forced
 * even without a change. Each change or force bumps the generation. Once a refresher is attached,
 * it is asked for one refresh, and no other is asked until acknowledge_refresh clears the pending
 * request. live_overlays prunes overlays past their lifetime, and the store evicts the least
 * recently updated beyond kLiveOverlayLimit.
 */
#include "tracking/codex/live.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "support/test_support.hpp"
#include "tracking/codex/fake_app_server.hpp"

namespace tracking::codex {
namespace {

using base::json::OwnedValue;
using codex_test::parse_json;
using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::SessionKind;
using domain::session::SessionMessageRole;
using test_support::at;
using Run = ConversationRunState;
using Event = ConversationEventKind;

// With no params the "params" key is left out entirely, which the "no params" rows rely on.
OwnedValue notification(std::string_view method, std::optional<std::string_view> params) {
  OwnedValue::Object fields{{"method", OwnedValue(std::string(method))}};
  if (params) fields.emplace_back("params", parse_json(*params));
  return OwnedValue(std::move(fields));
}

const base::OffsetDateTime kNow = at("2026-03-01T12:00:00Z");

// Dated kNow with every other field unset; each expected overlay below starts from this.
CodexLiveOverlay overlay_of(std::string thread_id) {
  CodexLiveOverlay overlay;
  overlay.thread_id = std::move(thread_id);
  overlay.updated_at = kNow;
  return overlay;
}

// A runtime that knows threads "t" and "u", whose refresher counts its
// calls.
struct CountedRuntime {
  CodexLiveRuntime runtime;
  // Shared so that the refresher lambda, which holds a copy of the pointer, and the test read one
  // counter.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  CountedRuntime() { runtime.set_known_thread_ids({"t", "u"}); }
  // Kept apart from construction so that tests can apply notifications before any refresher
  // exists.
  void attach() {
    auto counter = calls;
    runtime.set_refresher(snapshot_store::SnapshotRefresher([counter](auto request) {
      // Only Refresh requests are counted; any other request kind leaves the counter alone.
      if (std::holds_alternative<snapshot_store::Refresh>(request)) ++*counter;
    }));
  }
};

TEST(CodexLiveOverlayStore, AppliesUpdatesFieldByField) {
  CodexLiveOverlayStore store;
  CodexLiveOverlay bare;
  bare.thread_id = "t";
  bare.updated_at = kNow;
  EXPECT_TRUE(store.apply(bare));  // a new thread is a change on its own

  CodexLiveOverlay tokens = overlay_of("t");
  tokens.total_tokens = 500;
  tokens.created_at = at("2026-03-01T10:00:00Z");
  EXPECT_TRUE(store.apply(tokens));
  // The same values again, the creation time at another offset: no change,
  // yet the overlay is renewed.
  tokens.updated_at = kNow + std::chrono::seconds(100);
  // 12:00+02:00 is the same instant as 10:00Z, so the creation time compares equal and apply
  // reports no change.
  tokens.created_at = at("2026-03-01T12:00:00+02:00");
  EXPECT_FALSE(store.apply(tokens));
  // updated_at still takes the newer time, so an unchanged overlay stays alive.
  EXPECT_EQ(store.overlays().at("t").updated_at, kNow + std::chrono::seconds(100));

  CodexLiveOverlay other = overlay_of("t");
  other.run_state = Run::Running;
  EXPECT_TRUE(store.apply(other));
  EXPECT_EQ(store.overlays().at("t").total_tokens, 500u);  // absent keeps the stored total
  CodexLiveOverlay smaller = overlay_of("t");
  smaller.total_tokens = 20;
  EXPECT_TRUE(store.apply(smaller));
  EXPECT_EQ(store.overlays().at("t").total_tokens, 20u);  // replaced, not maximised
  EXPECT_EQ(store.overlays().at("t").run_state, Run::Running);
}

TEST(CodexLiveRuntime, OverlaysExpireAfterTheirLifetimeWithoutMovingTheGeneration) {
  struct Case {
    std::chrono::nanoseconds age;
    bool kept;
  };
  // The lifetime is 150 seconds: exactly 150 s old is kept, one nanosecond more is dropped, and an
  // overlay dated 30 s after the query time is kept.
  const std::vector<Case> cases = {
      {std::chrono::seconds(150), true},
      {std::chrono::seconds(150) + std::chrono::nanoseconds(1), false},
      {-std::chrono::seconds(30), true},  // dated after now
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.age.count());
    CountedRuntime counted;
    CodexLiveRuntime& runtime = counted.runtime;
    runtime.apply_notification(notification("turn/started", R"({"threadId":"t"})"), kNow);
    const std::uint64_t generation = runtime.generation();
    EXPECT_EQ(runtime.live_overlays(kNow + test.age).size(), test.kept ? 1u : 0u);
    // Asking at kNow again gives the same count, so an expired overlay is removed from the runtime
    // rather than only left out of one answer.
    EXPECT_EQ(runtime.live_overlays(kNow).size(), test.kept ? 1u : 0u);
    // Expiry moves no generation, so it never asks for a refresh.
    EXPECT_EQ(runtime.generation(), generation);
  }
}

TEST(CodexLiveRuntime, GenerationMovesOnChangesAndForcedRefreshesAndCallsTheRefresherOnceSet) {
  CountedRuntime counted;
  CodexLiveRuntime& runtime = counted.runtime;
  runtime.apply_notification(notification("turn/started", R"({"threadId":"t"})"), kNow);
  EXPECT_EQ(runtime.generation(), 1u);  // no refresher yet: nothing is called
  counted.attach();
  // Clears any pending request, so the first refresh counted below is a new one.
  runtime.acknowledge_refresh();
  // The same state again: no change, nothing forced.
  runtime.apply_notification(notification("turn/started", R"({"threadId":"t"})"), kNow);
  EXPECT_EQ(runtime.generation(), 1u);
  EXPECT_EQ(*counted.calls, 0);
  // Running to Waiting is a change and a turn completion forces: generation 2 and the first call.
  runtime.apply_notification(notification("turn/completed", R"({"threadId":"t"})"), kNow);
  runtime.apply_notification(notification("turn/completed", R"({"threadId":"t"})"), kNow);
  // The second completion changed nothing but still forces; its refresh is
  // the one already asked for, until the provider acknowledges it.
  EXPECT_EQ(runtime.generation(), 3u);
  EXPECT_EQ(*counted.calls, 1);
  runtime.acknowledge_refresh();
  // An approval whose params do not decode changes no overlay, yet forces.
  runtime.apply_notification(
      notification("item/commandExecution/requestApproval", R"({"threadId":"u","command":7})"),
      kNow);
  // Generation 4 and a second call, since the acknowledgement above cleared the pending request.
  EXPECT_EQ(*counted.calls, 2);
  runtime.acknowledge_refresh();
  // Without params the approval still forces: generation 5 and a third call, while the overlays
  // hold only thread t.
  runtime.apply_notification(notification("item/fileChange/requestApproval", std::nullopt), kNow);
  EXPECT_EQ(runtime.generation(), 5u);
  EXPECT_EQ(*counted.calls, 3);
  EXPECT_EQ(runtime.live_overlays(kNow).size(), 1u);
  runtime.acknowledge_refresh();
  // Unknown methods and messages without a method change nothing.
  runtime.apply_notification(notification("thread/unknown", R"({"threadId":"t"})"), kNow);
  runtime.apply_notification(parse_json(R"({"id":3,"result":{}})"), kNow);
  runtime.apply_notification(parse_json(R"({"method":7})"), kNow);
  EXPECT_EQ(runtime.generation(), 5u);
  EXPECT_EQ(*counted.calls, 3);
}

TEST(CodexLiveRuntime, NotificationsAboutUnknownThreadsAreCountedAndOtherwiseIgnored) {
  CountedRuntime counted;
  counted.attach();
  CodexLiveRuntime& runtime = counted.runtime;
  const std::vector<OwnedValue> unknown = {
      notification("turn/started", R"({"threadId":"x"})"),
      notification("turn/completed", R"({"threadId":"x"})"),  // forcing
      notification("thread/started", R"({"thread":{"id":"x","status":{"type":"active"}}})"),
      // Does not read, yet names its thread.
      notification("item/commandExecution/requestApproval", R"({"threadId":"x","command":7})"),
  };
  // Even the forcing completion about x neither moves the generation nor calls the refresher.
  for (const OwnedValue& message : unknown) runtime.apply_notification(message, kNow);
  EXPECT_TRUE(runtime.live_overlays(kNow).empty());
  EXPECT_EQ(runtime.generation(), 0u);
  EXPECT_EQ(*counted.calls, 0);
  // All four are counted as ignored for unknown threads. The second count, overlays dropped over
  // the limit, stays zero.
  EXPECT_EQ(runtime.drop_counts(), (CodexLiveDropCounts{4, 0}));

  // A thread no longer known loses its overlay; one newly known gets one.
  runtime.apply_notification(notification("turn/started", R"({"threadId":"t"})"), kNow);
  EXPECT_EQ(runtime.live_overlays(kNow).size(), 1u);
  // Replacing the known set drops the overlay of t at once.
  runtime.set_known_thread_ids({"x"});
  EXPECT_TRUE(runtime.live_overlays(kNow).empty());
  runtime.apply_notification(unknown[0], kNow);
  ASSERT_EQ(runtime.live_overlays(kNow).size(), 1u);
  EXPECT_EQ(runtime.live_overlays(kNow)[0].thread_id, "x");
}

TEST(CodexLiveOverlayStore, BeyondTheLimitTheLeastRecentlyUpdatedOverlayGoes) {
  CodexLiveOverlayStore store;
  const std::size_t extra = 10;
  // Thread 0 is renewed last, so it outlives threads 1 to 10.
  for (std::size_t i = 0; i < kLiveOverlayLimit + extra; ++i) {
    CodexLiveOverlay overlay = overlay_of(std::to_string(i));
    // Each overlay is one second newer than the one before, so insertion order is also update
    // order.
    overlay.updated_at = kNow + std::chrono::seconds(static_cast<std::int64_t>(i));
    // At index kLiveOverlayLimit - 1, thread 0 is renewed with that index's time. Once the ten
    // extra arrive, the least recently updated are threads 1 to 10, evicted one per insert.
    if (i == kLiveOverlayLimit - 1) {
      CodexLiveOverlay renewed = overlay_of("0");
      renewed.updated_at = *overlay.updated_at;
      store.apply(renewed);
    }
    store.apply(overlay);
    EXPECT_LE(store.overlays().size(), kLiveOverlayLimit);
  }
  EXPECT_EQ(store.overlays().size(), kLiveOverlayLimit);
  // Each eviction is counted: ten.
  EXPECT_EQ(store.dropped_over_limit(), extra);
  EXPECT_TRUE(store.overlays().contains("0"));
  for (std::size_t i = 1; i <= extra; ++i)
    EXPECT_FALSE(store.overlays().contains(std::to_string(i)));
  EXPECT_TRUE(store.overlays().contains(std::to_string(extra + 1)));
}

TEST(CodexLiveRuntime, ChangedPathsAreTakenOnceInArrivalOrder) {
  CodexLiveRuntime runtime;
  runtime.note_filesystem_change({"/s/a.jsonl", "/s/b.jsonl"});
  runtime.note_filesystem_change({"/s/a.jsonl"});
  // Paths come back in arrival order with duplicates kept, and taking them empties the list.
  EXPECT_EQ(runtime.take_changed_transcript_paths(),
            (std::vector<std::filesystem::path>{"/s/a.jsonl", "/s/b.jsonl", "/s/a.jsonl"}));
  EXPECT_TRUE(runtime.take_changed_transcript_paths().empty());
}

struct NotificationCase {
  std::string name;
  std::string method;
  std::optional<std::string> params;
  // The overlay the message leaves in an empty store (thread "t", updated
  // now, plus these fields), or none.
  std::optional<CodexLiveOverlay> overlay;
  // What notification_forces_refresh should say for the message, independent of whether an overlay
  // results.
  bool forced;
};

// Starts from overlay_of("t") and lets a row fill in only the fields its message sets.
CodexLiveOverlay with(std::function<void(CodexLiveOverlay&)> fill) {
  CodexLiveOverlay overlay = overlay_of("t");
  fill(overlay);
  return overlay;
}

std::vector<NotificationCase> notification_cases() {
  const auto activity = [](Run run, Event event) {
    return [run, event](CodexLiveOverlay& o) {
      o.run_state = run;
      o.event_kind = event;
    };
  };
  return {
      {"sub-agent thread started idle", "thread/started",
       R"({"thread":{"id":"t","preview":"  \"Fix  the bug\" ","createdAt":1772366400,
           "status":{"type":"idle"},"agentRole":"worker"}})",
       with([](CodexLiveOverlay& o) {
         // The preview is trimmed of spaces and quotes and its inner spaces folded. createdAt
         // 1772366400 is read as Unix seconds, giving 2026-03-01T12:00:00Z. agentRole makes a
         // sub-agent. An idle status gives Waiting and Idle, and thread/started does not force.
         o.title = "Fix the bug";
         o.created_at = at("2026-03-01T12:00:00Z");
         o.kind = SessionKind::Subagent;
         o.run_state = Run::Waiting;
         o.event_kind = Event::Idle;
       }),
       false},
      {"named thread started waiting on approval", "thread/started",
       R"({"thread":{"id":"t","name":"Named","preview":"p","createdAt":999999999999999,
           "status":{"type":"active","activeFlags":["waitingOnApproval"]},
           "cwd":"/w/proj","path":"/s/r.jsonl"}})",
       with([](CodexLiveOverlay& o) {
         // The name wins over the preview. The waitingOnApproval flag turns an active status into
         // NeedingUser.
         o.title = "Named";
         o.created_at = kNow;  // outside the year range
         o.cwd = "/w/proj";
         o.transcript_path = "/s/r.jsonl";
         o.kind = SessionKind::Root;
         o.run_state = Run::NeedingUser;
         o.event_kind = Event::Idle;
       }),
       false},
      {"thread started as an array", "thread/started",
       R"({"thread":["t","<b>markup</b>",0,{"type":"active"}]})", with([](CodexLiveOverlay& o) {
         // The thread array is read by position: id, preview, createdAt, status. createdAt 0 gives
         // the default time, and the preview in this form leaves no title.
         o.created_at = base::OffsetDateTime();
         o.kind = SessionKind::Root;
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
       }),
       false},
      {"thread started without status", "thread/started", R"({"thread":{"id":"t"}})", std::nullopt,
       false},
      {"name updated", "thread/name/updated", R"({"threadId":"t","threadName":"New name"})",
       with([](CodexLiveOverlay& o) { o.title = "New name"; }), false},
      {"status active", "thread/status/changed", R"({"threadId":"t","status":{"type":"active"}})",
       with(activity(Run::Running, Event::Thinking)), false},
      {"status idle", "thread/status/changed", R"({"threadId":"t","status":{"type":"idle"}})",
       with(activity(Run::Waiting, Event::Idle)), true},
      {"status active waiting on approval", "thread/status/changed",
       R"({"threadId":"t","status":{"type":"active","activeFlags":["waitingOnApproval"]}})",
       with(activity(Run::NeedingUser, Event::Idle)), true},
      {"tokens with the last request", "thread/tokenUsage/updated",
       R"({"threadId":"t","tokenUsage":{
           "total":{"totalTokens":100,"inputTokens":80,"outputTokens":40,"cachedInputTokens":10},
           "last":{"totalTokens":35,"inputTokens":30,"outputTokens":5,"cachedInputTokens":20}}})",
       with([](CodexLiveOverlay& o) {
         // The total is inputTokens plus outputTokens, 80 + 40 = 120, not totalTokens 100. Context
         // tokens come from the last request's totalTokens, 35.
         o.total_tokens = 120;
         o.context_tokens = 35;
       }),
       false},
      {"tokens without the last request", "thread/tokenUsage/updated",
       R"({"threadId":"t","tokenUsage":{
           "total":{"totalTokens":100,"inputTokens":80,"outputTokens":40,"cachedInputTokens":10}}})",
       with([](CodexLiveOverlay& o) { o.total_tokens = 120; }), false},
      {"tokens with an empty last request", "thread/tokenUsage/updated",
       R"({"threadId":"t","tokenUsage":{"total":{"totalTokens":7},"last":{}}})",
       with([](CodexLiveOverlay& o) { o.total_tokens = 7; }), false},
      {"tokens without a total", "thread/tokenUsage/updated",
       R"({"threadId":"t","tokenUsage":{"last":{"inputTokens":3}}})", std::nullopt, false},
      {"compacted", "thread/compacted", R"({"threadId":"t"})", with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
         // Compaction reads as a running tool call named "Compact Context".
         o.tool_name = "Compact Context";
         o.detail = "Context compacted";
       }),
       false},
      {"closed", "thread/closed", R"({"threadId":"t"})", with(activity(Run::Waiting, Event::Idle)),
       true},
      {"turn started", "turn/started", R"({"threadId":"t"})",
       with(activity(Run::Running, Event::Thinking)), false},
      {"turn completed", "turn/completed", R"({"threadId":"t"})",
       with(activity(Run::Waiting, Event::Idle)), true},
      {"turn completed without a thread id", "turn/completed", R"({"threadId":5})", std::nullopt,
       true},
      {"agent message started", "item/started",
       R"({"threadId":"t","item":{"type":"agentMessage","text":"Hello"}})",
       with([](CodexLiveOverlay& o) {
         // A started agent message sets Running but no event, while the completed one below sets
         // no run state at all.
         o.run_state = Run::Running;
         o.latest_role = SessionMessageRole::Assistant;
         o.last_message = "Hello";
       }),
       false},
      {"agent message completed", "item/completed",
       R"({"threadId":"t","item":{"type":"agentMessage","text":"Hello"}})",
       with([](CodexLiveOverlay& o) {
         o.latest_role = SessionMessageRole::Assistant;
         o.last_message = "Hello";
       }),
       false},
      {"user message", "item/started",
       R"({"threadId":"t","item":{"type":"userMessage","content":[
           {"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}})",
       with([](CodexLiveOverlay& o) {
         // Text parts join with one space and the image part adds nothing: "a" and "b" give "a b".
         // A user message forces a refresh.
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
         o.latest_role = SessionMessageRole::User;
         o.last_message = "a b";
       }),
       true},
      {"an item that is no object", "item/completed", R"({"threadId":"t","item":"userMessage"})",
       std::nullopt, false},
      {"a user message whose content has another shape keeps its type", "item/completed",
       R"({"threadId":"t","item":{"type":"userMessage","content":5}})",
       with([](CodexLiveOverlay& o) {
         // Content of another shape still marks a user message, with an empty text.
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
         o.latest_role = SessionMessageRole::User;
         o.last_message = "";
       }),
       true},
      {"reasoning with its raw content", "item/completed",
       R"({"threadId":"t","turnId":"u","completedAtMs":1,"item":{"type":"reasoning","id":"r",
           "summary":[],"content":["step one","step two"]}})",
       with([](CodexLiveOverlay& o) {
         // The reasoning content is copied into neither a message nor a detail.
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
       }),
       false},
      {"command", "item/completed",
       R"({"threadId":"t","item":{"type":"commandExecution","command":"ls",
           "aggregatedOutput":"  out\n put ","status":"completed"}})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::ToolCall;
         o.tool_name = "ls";
         // The output is trimmed and its whitespace runs folded: "  out\n put " becomes "out put".
         o.detail = "out put";
       }),
       false},
      {"file change", "item/completed",
       R"({"threadId":"t","item":{"type":"fileChange","changes":[
           {"path":"a"},{"path":"b"},{"path":"c"},{"path":"d"}]}})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::EditFileCall;
         o.tool_name = "Apply Patch";
         // Only the first three of the four changed paths are named.
         o.detail = "Updated a, b, c";
       }),
       false},
      {"tool call with result", "item/completed",
       R"({"threadId":"t","item":{"type":"mcpToolCall","tool":"search","result":{"b":1,"a":2}}})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::ToolCall;
         o.tool_name = "search";
         // The result is written back as JSON with its keys sorted.
         o.detail = R"({"a":2,"b":1})";
       }),
       false},
      {"agent spawned", "item/started",
       R"({"threadId":"t","item":{"type":"collabAgentToolCall","senderThreadId":"p",
           "receiverThreadIds":["c"],"status":"inProgress"}})",
       with([](CodexLiveOverlay& o) {
         // The sender thread becomes the parent and the item's status the detail.
         o.run_state = Run::Running;
         o.event_kind = Event::ToolCall;
         o.tool_name = "Tool call";
         o.detail = "inProgress";
         o.parent_thread_id = "p";
         o.kind = SessionKind::Subagent;
       }),
       false},
      {"message delta", "item/agentMessage/delta", R"({"threadId":"t","delta":"  hi \n there "})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
         o.latest_role = SessionMessageRole::Assistant;
         // The delta is normalised like other texts. The blank delta below sets the role but no
         // message.
         o.last_message = "hi there";
       }),
       false},
      {"blank message delta", "item/agentMessage/delta", R"({"threadId":"t","delta":"  "})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::Thinking;
         o.latest_role = SessionMessageRole::Assistant;
       }),
       false},
      {"patch output", "item/fileChange/outputDelta", R"({"threadId":"t"})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::Running;
         o.event_kind = Event::EditFileCall;
         o.tool_name = "Apply Patch";
       }),
       false},
      {"command approval", "item/commandExecution/requestApproval",
       R"({"threadId":"t","command":["git","push"],"reason":"network"})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::NeedingUser;
         o.event_kind = Event::Idle;
         // The command array joins with spaces, and the reason becomes the detail.
         o.tool_name = "git push";
         o.detail = "network";
       }),
       true},
      {"command approval without command", "item/commandExecution/requestApproval",
       R"({"threadId":"t","command":[]})", with([](CodexLiveOverlay& o) {
         o.run_state = Run::NeedingUser;
         o.event_kind = Event::Idle;
         // An empty command array falls back to "Command".
         o.tool_name = "Command";
       }),
       true},
      {"command approval with a text command", "item/commandExecution/requestApproval",
       R"({"threadId":"t","turnId":"u","itemId":"i","startedAtMs":1,"command":"cargo test","cwd":"/w"})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::NeedingUser;
         o.event_kind = Event::Idle;
         // A text command is taken as it stands; the turn, item, time and cwd fields add nothing.
         o.tool_name = "cargo test";
       }),
       true},
      {"command approval with a command of another type", "item/commandExecution/requestApproval",
       R"({"threadId":"t","command":7})", std::nullopt, true},
      {"patch approval", "item/fileChange/requestApproval", R"(["t","why"])",
       with([](CodexLiveOverlay& o) {
         // These params are an array read by position: the thread id, then the reason.
         o.run_state = Run::NeedingUser;
         o.event_kind = Event::Idle;
         o.tool_name = "Apply Patch";
         o.detail = "why";
       }),
       true},
      {"user input", "item/tool/requestUserInput", R"({"threadId":"t","prompt":"Which?"})",
       with([](CodexLiveOverlay& o) {
         o.run_state = Run::NeedingUser;
         o.event_kind = Event::Idle;
         o.tool_name = "Request User Input";
         o.detail = "Which?";
       }),
       true},
      {"no params", "turn/started", std::nullopt, std::nullopt, false},
      {"no row", "thread/archived", R"({"threadId":"t"})", std::nullopt, false},
  };
}

TEST(CodexLiveNotifications, EachMethodMakesItsUpdateAndForcesAsItsRowSays) {
  for (const NotificationCase& test : notification_cases()) {
    SCOPED_TRACE(test.name);
    const OwnedValue message = notification(
        test.method, test.params ? std::optional<std::string_view>(*test.params) : std::nullopt);
    // Forcing is judged on the raw message alone, before any runtime sees it.
    EXPECT_EQ(notification_forces_refresh(message), test.forced);

    CountedRuntime counted;
    counted.attach();
    counted.runtime.apply_notification(message, kNow);
    const auto overlays = counted.runtime.live_overlays(kNow);
    if (test.overlay) {
      ASSERT_EQ(overlays.size(), 1u);
      EXPECT_EQ(overlays[0], *test.overlay);
    } else {
      EXPECT_TRUE(overlays.empty());
    }
    // A forced message or a new overlay moves the generation once and makes one call, and both
    // together still make one. For example, "status idle" gives generation 1 and one call.
    const int expected_calls = test.forced || test.overlay ? 1 : 0;
    EXPECT_EQ(counted.runtime.generation(), static_cast<std::uint64_t>(expected_calls));
    EXPECT_EQ(*counted.calls, expected_calls);
  }
}

TEST(CodexLiveNotifications, StatusAndItemPredicatesReadTheRawValues) {
  // A missing status forces.
  EXPECT_TRUE(status_forces_refresh(nullptr));
  const OwnedValue no_type = parse_json(R"({"activeFlags":[]})");
  // A status without a type forces too.
  EXPECT_TRUE(status_forces_refresh(&no_type));
  const OwnedValue waiting =
      parse_json(R"({"type":"active","activeFlags":["waitingOnUserInput"]})");
  // waitingOnUserInput forces like waitingOnApproval, while an active status with other flags does
  // not.
  EXPECT_TRUE(status_forces_refresh(&waiting));
  const OwnedValue active = parse_json(R"({"type":"active","activeFlags":["other"]})");
  EXPECT_FALSE(status_forces_refresh(&active));
  const OwnedValue user = parse_json(R"({"type":"userMessage"})");
  const OwnedValue agent = parse_json(R"({"type":"agentMessage"})");
  EXPECT_TRUE(item_is_user_message(&user));
  EXPECT_FALSE(item_is_user_message(&agent));
  EXPECT_FALSE(item_is_user_message(nullptr));
  // A status change without a status forces nothing.
  EXPECT_FALSE(notification_forces_refresh(notification("thread/status/changed", "{}")));
}

}  // namespace
}  // namespace tracking::codex
