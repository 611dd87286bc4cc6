// The hook collector's request reader and the mapping of a body to its
// effect: a request given in pieces reads like the same bytes given at once,
// nothing read exceeds the size limit, and every body maps without failing.

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/date_time.hpp"
#include "fuzz_support.hpp"
#include "tracking/claude/hook_payload.hpp"
#include "tracking/claude/hooks/protocol.hpp"

namespace {

namespace hooks = tracking::claude::hooks;

// A request as read, its body copied out of the reader.
struct Request {
  hooks::RequestHead head;
  std::string body;
};

struct Outcome {
  bool failed = false;
  std::string error;
  bool complete = false;
  std::optional<Request> request;
};

Outcome read_in_pieces(std::string_view bytes, std::size_t piece) {
  hooks::RequestReader reader;
  Outcome outcome;
  for (std::size_t at = 0; at < bytes.size() && !outcome.complete; at += piece) {
    auto appended = reader.append(bytes.substr(at, piece));
    if (!appended.ok()) {
      outcome.failed = true;
      outcome.error = appended.error().chain();
      return outcome;
    }
    outcome.complete = *appended;
  }
  if (!outcome.complete) {
    auto closed = reader.close();
    if (!closed.ok()) {
      outcome.failed = true;
      outcome.error = closed.error().chain();
      return outcome;
    }
  }
  auto request = reader.finish();
  auto head = request.ok() ? reader.head() : base::Result<hooks::RequestHead>(request.error());
  if (head.ok()) {
    outcome.request = Request{std::move(*head), std::string(request->body)};
  } else {
    outcome.error = head.error().chain();
  }
  return outcome;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.failed != b.failed || a.error != b.error ||
      a.request.has_value() != b.request.has_value()) {
    return false;
  }
  if (!a.request) return true;
  const hooks::RequestHead& x = a.request->head;
  const hooks::RequestHead& y = b.request->head;
  return x.method == y.method && x.path == y.path && a.request->body == b.request->body &&
         x.has_origin == y.has_origin && x.hosts == y.hosts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the size of the pieces the connection delivers.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes = fuzz::text_of(data + 1, size - 1);
  const Outcome whole = read_in_pieces(bytes, std::max<std::size_t>(bytes.size(), 1));
  const Outcome pieces = read_in_pieces(bytes, piece);
  fuzz::check(same(whole, pieces), "a request read in pieces differs from one read at once",
              whole.error + " / " + pieces.error);

  static const base::OffsetDateTime now =
      *base::OffsetDateTime::parse_rfc3339("2026-02-12T12:00:00Z");
  if (whole.request) {
    fuzz::check(whole.request->body.size() <= hooks::kMaxBodyBytes, "body beyond the limit");
    (void)hooks::hook_effect_of_body(whole.request->body, now);
  }
  // The body alone, as a hook payload and through the mapping.
  const auto effect = hooks::hook_effect_of_body(bytes, now);
  if (auto payload = hooks::read_hook_payload(bytes); payload.ok()) {
    (void)hooks::hook_effect(*payload, now);
    fuzz::check(effect.ok(), "a hook payload refused as no JSON");
  }
  // The same bytes as the first bytes of a body that was cut short.
  if (auto path = hooks::transcript_path_of_body_prefix(bytes)) {
    fuzz::check(path->native().size() <= hooks::kMaxHookFieldBytes, "hint path beyond the limit");
  }
  return 0;
}
