// A whole transcript through the Claude parse cache: it never fails on
// content that is UTF-8, and a text folded in two parts (the second appended
// after the first was read) gives the session a single read of the whole
// text gives, with the same warnings in the same order.

#include <cstdint>
#include <optional>
#include <string>

#include "base/date_time.hpp"
#include "fuzz_support.hpp"
#include "tracking/claude/parse_cache.hpp"

namespace {

using tracking::claude::discovery::DiscoveredClaudeSession;
using tracking::claude::parser::parse_claude_session_file_cached;
using tracking::claude::parser::TranscriptParseCache;

const base::OffsetDateTime& now() {
  static const base::OffsetDateTime at =
      *base::OffsetDateTime::parse_rfc3339("2026-02-12T12:00:00Z");
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses where the text is cut in two.
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  const auto path = fuzz::scratch().write("session.jsonl", text.substr(0, cut));
  const DiscoveredClaudeSession session{"session", "project", path, std::nullopt,
                                        domain::session::SessionKind::Root};

  TranscriptParseCache folded;
  // Either part may fail alone (a character cut in two is not UTF-8).
  (void)parse_claude_session_file_cached(session, {}, now(), folded);
  fuzz::scratch().write("session.jsonl", text.substr(cut), /*append=*/true);
  auto second = parse_claude_session_file_cached(session, {}, now(), folded);

  TranscriptParseCache whole;
  auto single = parse_claude_session_file_cached(session, {}, now(), whole);
  fuzz::check(second.ok() == single.ok(), "folded and whole reads disagree on failing");
  if (!single.ok()) return 0;
  const auto& folded_read = **second;
  const auto& whole_read = **single;
  fuzz::check(folded_read.session == whole_read.session, "folded read differs from the whole read");
  fuzz::check(folded_read.warnings == whole_read.warnings,
              "folded read warns differently from the whole read");
  return 0;
}
