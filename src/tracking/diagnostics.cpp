/*
 * Implements the backend trace switch and line writing. The process switch reads
 * PELORIN_BACKEND_TRACE once and turns it into on or off. Each enabled trace is then formatted and
 * written to standard error as one locked write.
 */
#include "tracking/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace tracking::diagnostics {

bool trace_enabled_for(std::optional<std::string_view> value) {
  if (!value) return false;
  // Example: " FALSE " trims and lowers to "false", so tracing stays off; "no" or "off" turns it
  // on.
  const std::string normalized = base::text::to_ascii_lower(base::text::trim(*value));
  return !(normalized.empty() || normalized == "0" || normalized == "false");
}

std::string format_trace_line(std::string_view tag, std::string_view message) {
  std::string line;
  // The 20 extra bytes are exactly the fixed text around the tag and message, so building the line
  // needs one allocation.
  line.reserve(tag.size() + message.size() + 20);
  line += "[pelorin/backend:";
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void write_trace_line(std::string_view tag, std::string_view message) {
  const std::string line = format_trace_line(tag, message);
  flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushing before unlocking puts the whole line out before another thread can write.
  std::fflush(stderr);
  funlockfile(stderr);
}

TraceSwitch::TraceSwitch(VariableReader read_variable) : read_variable_(std::move(read_variable)) {}

bool TraceSwitch::enabled() {
  std::call_once(once_, [this] {
    const std::optional<std::string> value = read_variable_();
    enabled_ = trace_enabled_for(value ? std::optional<std::string_view>(*value) : std::nullopt);
  });
  return enabled_;
}

TraceSwitch& process_trace_switch() {
  // Never destroyed: detached worker threads may still trace while the process
  // exits, after static destructors have run.
  static TraceSwitch* const instance = new TraceSwitch([]() -> std::optional<std::string> {
    const char* value = std::getenv(kTraceVariable);
    if (value == nullptr || !base::text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  });
  return *instance;
}

}  // namespace tracking::diagnostics
