/*
 * Finds running claude processes by running `ps`, turning each output line into a pid and an
 * optional resumed session id, and gathering these into a ProcessState. A second step, run only on
 * request, reads each pid's working folder and turns it into a project slug, so a session can be
 * matched by folder when no resume id names it. Line and argument splitting work on decoded code
 * points, so non-ASCII white space separates fields just as ASCII does. No step reports an error:
 * a disabled probe, a failed run, output that is not UTF-8 or an unreadable folder each give less
 * state.
 */
#include "tracking/claude/process_probe.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/file_status.hpp"
#include "platform/process.hpp"

namespace tracking::claude::process_probe {
namespace {

// The code point starting at `text[pos]` and its length in bytes; a byte that
// starts no valid sequence stands for itself (as a non-space), one byte long.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// Requires pos < text.size(). The lead byte's high bits give the length (110xxxxx two, 1110xxxx
// three, 11110xxx four) and its low bits the first payload; each continuation byte then shifts in
// six bits. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, length 2. A stray continuation byte, a
// cut-off sequence or a bad continuation gives U+FFFD with length 1, so callers always advance at
// least one byte.
CodePoint decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  // A sequence that the end of the text cuts short counts as one bad byte, so the loop below never
  // reads past the end.
  if (pos + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// `length` is set whether or not the code point is white space, so callers can step over a whole
// multi-byte character either way.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const CodePoint cp = decode_at(text, pos);
  length = cp.length;
  return base::text::is_white_space(cp.value);
}

// u32 written in decimal with at most one leading "+".
std::optional<std::uint32_t> parse_pid(std::string_view field) {
  // Examples: "+123" gives 123; "+" and "" give nothing; "++1" fails because the second '+' is not
  // a digit.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit accumulator is rejected long before it could
    // overflow: "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> environment_value(const char* name) {
  // An unset variable gives nullopt; a set one is copied into a std::string.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool probe_disabled_by(std::optional<std::string_view> value) {
  // Invalid UTF-8 is treated like an unset variable. Example: " False " trims and lower-cases to
  // "false" and leaves the probe on, while "yes" or "1" turns it off.
  if (!value || !base::text::is_valid_utf8(*value)) return false;
  const std::string normalized = base::text::to_ascii_lower(base::text::trim(*value));
  return !normalized.empty() && normalized != "false" && normalized != "0";
}

// Inside quotes every byte is copied as is, white space included, until the same quote character
// comes back. Outside quotes, white space ends the current argument and a quote opens a group
// without being kept. Example: `claude --resume "a b"` gives claude, --resume and "a b"; ab"cd"
// gives one argument abcd; an empty pair "" adds nothing, because empty arguments are never
// pushed.
std::vector<std::string> split_command_arguments(std::string_view command) {
  std::vector<std::string> args;
  std::string current;
  char quote = 0;
  std::size_t pos = 0;
  while (pos < command.size()) {
    const char c = command[pos];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current.push_back(c);
      }
      ++pos;
      continue;
    }
    std::size_t length = 1;
    if (white_space_at(command, pos, length)) {
      if (!current.empty()) args.push_back(std::move(current));
      current.clear();
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else {
      // Appends the whole code point, so a multi-byte character is copied intact.
      current.append(command.substr(pos, length));
    }
    pos += length;
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

// Examples: [claude, --resume, abc] gives "abc"; [claude, --resume] gives nothing, since the flag
// is last; "--resume=" gives an empty id.
std::optional<std::string> find_resume_session_id(const std::vector<std::string>& args) {
  constexpr std::string_view kFlag = "--resume";
  constexpr std::string_view kFlagWithValue = "--resume=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kFlag && i + 1 < args.size()) return args[i + 1];
    if (std::string_view(arg).starts_with(kFlagWithValue)) {
      return arg.substr(kFlagWithValue.size());
    }
  }
  return std::nullopt;
}

std::optional<ClaudeProcessEntry> parse_ps_line(std::string_view line) {
  line = base::text::trim_start(line);
  if (line.empty()) return std::nullopt;
  std::size_t pos = 0;
  std::size_t space_length = 0;
  // The pid field runs up to the first white-space code point; a line that holds only that field
  // is rejected on the next line.
  while (pos < line.size() && !white_space_at(line, pos, space_length)) {
    pos += decode_at(line, pos).length;
  }
  if (pos >= line.size()) return std::nullopt;
  const std::optional<std::uint32_t> pid = parse_pid(line.substr(0, pos));
  if (!pid) return std::nullopt;
  const std::string_view command = base::text::trim_start(line.substr(pos));
  // A plain substring test over the whole command line, so "claude" anywhere in a path or an
  // argument counts.
  if (command.find("claude") == std::string_view::npos) return std::nullopt;
  return ClaudeProcessEntry{find_resume_session_id(split_command_arguments(command)), *pid};
}

ProcessState process_state_from_ps_output(std::string_view output) {
  ProcessState state;
  if (!base::text::is_valid_utf8(output)) return state;
  std::size_t start = 0;
  while (start < output.size()) {
    // Splits on '\n'. A final line break opens no extra line, because `start` then moves past the
    // end.
    std::size_t end = output.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = output.substr(start);
      end = output.size();
    } else {
      line = output.substr(start, end - start);
      // One '\r' is removed only from lines that ended in '\n'.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    start = end + 1;
    if (auto entry = parse_ps_line(line)) {
      state.pids.push_back(entry->pid);
      // The set keeps one copy of each resume id; the sorted vector is filled from it once every
      // line is read.
      if (entry->resume_session_id) state.resumed_session_id_set.insert(*entry->resume_session_id);
    }
  }
  state.resumed_session_ids.assign(state.resumed_session_id_set.begin(),
                                   state.resumed_session_id_set.end());
  return state;
}

std::string project_slug_for_folder(std::string_view folder) {
  // Lossy decoding first means every code point below is valid, so each one adds exactly one or
  // two dashes.
  const std::string text = base::text::decode_utf8_lossy(folder);
  std::string slug;
  slug.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const CodePoint cp = decode_at(text, pos);
    const char32_t c = cp.value;
    const bool ascii_alnum =
        (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    if (ascii_alnum) {
      slug.push_back(static_cast<char>(c));
    } else {
      // A code point above U+FFFF takes two UTF-16 units and so gives "--". Example: "/home/a.b"
      // gives "-home-a-b".
      slug.append(c > 0xFFFF ? "--" : "-");
    }
    pos += cp.length;
  }
  return slug;
}

std::optional<std::string> project_slug_for_working_folder(const std::filesystem::path& folder) {
  const std::string& text = folder.native();
  // Only paths starting with '/' are used; "/" itself is left out, since it would give a lone "-".
  if (text.empty() || text.front() != '/' || text == "/") return std::nullopt;
  return project_slug_for_folder(text);
}

ProcessState probe_active_sessions() {
  if (probe_disabled_by(environment_value(kDisableProbeVariable))) return {};
  platform::Command command;
  command.program = "ps";
  // The empty `pid=` and `command=` headers make ps print no header line, so every line is a pid
  // followed by the full command.
  command.args = {"ax", "-o", "pid=", "-o", "command="};
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Null;
  platform::RunOptions options;
  options.time_limit = kProbeTimeLimit;
  auto output = platform::run_to_completion(std::move(command), options);
  // Any run failure, the time limit included, gives an empty state with no pids.
  if (!output.ok()) return {};
  return process_state_from_ps_output(output->stdout_bytes);
}

std::optional<std::filesystem::path> process_working_folder(std::uint32_t pid) {
  // The cwd link under /proc; where it cannot be read, the process is left out.
  const std::string link = fmt::format("/proc/{}/cwd", pid);
  auto target = platform::read_link(link);
  if (!target.ok()) return std::nullopt;
  return std::move(target).value();
}

void populate_active_project_slugs(ProcessState& state) {
  populate_active_project_slugs(state, process_working_folder);
}

void populate_active_project_slugs(ProcessState& state, const WorkingFolderReader& working_folder) {
  // Runs at most once per state: existing slugs are kept, and with no pids there is nothing to
  // look up.
  if (!state.active_project_slugs.empty() || state.pids.empty()) return;
  // A set, so several processes in one project folder give a single slug.
  std::set<std::string, std::less<>> slugs;
  for (std::uint32_t pid : state.pids) {
    const std::optional<std::filesystem::path> folder = working_folder(pid);
    if (!folder) continue;
    if (auto slug = project_slug_for_working_folder(*folder)) slugs.insert(std::move(*slug));
  }
  state.active_project_slugs = std::move(slugs);
}

}  // namespace tracking::claude::process_probe
