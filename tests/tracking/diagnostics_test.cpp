/*
 * Tests the backend trace switch: which values turn tracing on, how a trace line is formatted, and
 * how a TraceSwitch reads its setting. A switch is built from a reader function, and enabled()
 * calls that reader only on first use, even when several threads make that first call at once.
 * After that the first reading holds. trace and trace_lazy write to stderr only when the switch is
 * on, and the lazy form builds its text only then.
 */
#include "tracking/diagnostics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace diagnostics = tracking::diagnostics;

TEST(BackendTrace, SwitchDecision) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Only unset, blank, "0" or "false" in any letter case, with surrounding whitespace (Unicode
  // spaces too), turn tracing off. Any other value turns it on, even "no", "off" or "00".
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"", false},          {"   ", false},
      {"0", false},          {"false", false},     {"FALSE  ", false},
      {" False ", false},    {"\tfAlSe\n", false}, {"\u3000false\u00A0", false},
      {"1", true},           {"true", true},       {"yes", true},
      {"no", true},          {"00", true},         {"0 0", true},
      {"off", true},         {"falsey", true},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> value;
    if (c.value) value = *c.value;
    // The failure message shows the quoted value or "unset", so each failing case can be told
    // apart.
    EXPECT_EQ(diagnostics::trace_enabled_for(value), c.on)
        << (c.value ? '"' + *c.value + '"' : std::string("unset"));
  }
}

TEST(BackendTrace, LineFormat) {
  EXPECT_EQ(diagnostics::format_trace_line("snapshot", "fallback poll fired after 30000 ms"),
            "[pelorin/backend:snapshot] fallback poll fired after 30000 ms\n");
  // An empty message still keeps the space after the tag and the trailing newline.
  EXPECT_EQ(diagnostics::format_trace_line(diagnostics::kTagProvider, ""),
            "[pelorin/backend:provider] \n");
}

TEST(BackendTrace, FirstReadingHolds) {
  std::string variable = "1";
  int reads = 0;
  diagnostics::TraceSwitch trace_switch([&]() -> std::optional<std::string> {
    ++reads;
    return variable;
  });
  EXPECT_TRUE(trace_switch.enabled());
  // Changing the value after the first reading changes nothing; the reader ran just once.
  variable = "0";
  EXPECT_TRUE(trace_switch.enabled());
  EXPECT_EQ(reads, 1);

  diagnostics::TraceSwitch off_switch([]() -> std::optional<std::string> { return "false"; });
  EXPECT_FALSE(off_switch.enabled());
}

TEST(BackendTrace, ConcurrentFirstUseReadsOnce) {
  std::atomic<int> reads{0};
  diagnostics::TraceSwitch trace_switch([&]() -> std::optional<std::string> {
    reads.fetch_add(1);
    return "yes";
  });
  std::vector<std::thread> threads;
  std::atomic<int> on{0};
  // Eight threads race to the first enabled(): one read, and all eight see it on.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (trace_switch.enabled()) on.fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(on.load(), 8);
}

TEST(BackendTrace, LazyFormBuildsTextOnlyWhenOn) {
  int builds = 0;
  auto build = [&] {
    ++builds;
    return std::string("cycle #1: refresh failed after 3 ms: boom");
  };

  diagnostics::TraceSwitch off_switch([]() -> std::optional<std::string> { return std::nullopt; });
  // The off switch writes nothing and never calls build.
  testing::internal::CaptureStderr();
  off_switch.trace_lazy("snapshot", build);
  off_switch.trace("snapshot", "not written");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(builds, 0);

  diagnostics::TraceSwitch on_switch([]() -> std::optional<std::string> { return " TRUE "; });
  testing::internal::CaptureStderr();
  on_switch.trace_lazy("snapshot", build);
  on_switch.trace("watcher", "written");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pelorin/backend:snapshot] cycle #1: refresh failed after 3 ms: boom\n"
            "[pelorin/backend:watcher] written\n");
  EXPECT_EQ(builds, 1);
}

}  // namespace
