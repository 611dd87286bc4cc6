#pragma once

// Backend trace lines: one line per event of the tracking side, on standard
// error, off unless PELORIN_BACKEND_TRACE switches them on for the run. The
// switch is read once, on first use; with tracing off a lazy trace costs one
// read of the switch and builds no text.
//
// Line format: "[pelorin/backend:" + tag + "] " + message + "\n".
// Tags in use: "app", "parser", "provider", "snapshot", "watcher".

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tracking::diagnostics {

inline constexpr std::string_view kTagApp = "app";
inline constexpr std::string_view kTagParser = "parser";
inline constexpr std::string_view kTagProvider = "provider";
inline constexpr std::string_view kTagSnapshot = "snapshot";
inline constexpr std::string_view kTagWatcher = "watcher";

inline constexpr const char* kTraceVariable = "PELORIN_BACKEND_TRACE";

// The decision for a value of the variable (nullopt: not set, or not valid
// UTF-8): off for nothing, and for "", "0" or "false" after trimming white
// space and lower-casing ASCII letters; on for anything else.
bool trace_enabled_for(std::optional<std::string_view> value);

// The whole line for one message, line break included.
std::string format_trace_line(std::string_view tag, std::string_view message);
// Writes one line to standard error in a single write under the stream's
// lock, so lines of different threads do not interleave. Unconditional.
void write_trace_line(std::string_view tag, std::string_view message);

// A switch decided on first use and never again. The process has one (the
// free functions below); tests make their own with a stand-in for the
// environment.
class TraceSwitch {
 public:
  // Returns the variable's value, or nullopt when it is unset or not UTF-8.
  using VariableReader = std::function<std::optional<std::string>()>;

  explicit TraceSwitch(VariableReader read_variable);
  TraceSwitch(const TraceSwitch&) = delete;
  TraceSwitch& operator=(const TraceSwitch&) = delete;

  // Reads the variable on the first call (other threads wait for it); later
  // calls return the same answer without locking.
  bool enabled();

  void trace(std::string_view tag, std::string_view message) {
    if (enabled()) write_trace_line(tag, message);
  }
  // `build()` returns the message; it is called only when tracing is on.
  template <class Build>
  void trace_lazy(std::string_view tag, Build&& build) {
    if (enabled()) write_trace_line(tag, std::forward<Build>(build)());
  }

 private:
  VariableReader read_variable_;
  std::once_flag once_;
  bool enabled_ = false;
};

// The process's switch, reading PELORIN_BACKEND_TRACE.
TraceSwitch& process_trace_switch();

inline bool backend_trace_enabled() { return process_trace_switch().enabled(); }

// Writes the finished message when tracing is on.
inline void backend_trace(std::string_view tag, std::string_view message) {
  process_trace_switch().trace(tag, message);
}

// Builds the message with `build()` only when tracing is on.
template <class Build>
void backend_trace_lazy(std::string_view tag, Build&& build) {
  process_trace_switch().trace_lazy(tag, std::forward<Build>(build));
}

}  // namespace tracking::diagnostics
