/*
 * Implements the app-server requests over one client kept in an optional slot. Each public read
 * goes through call_with_reconnect, which takes the slot's client (connecting lazily through
 * ensure_client and connect), runs the call, and on any failure drops the client, connects again
 * and runs the call once more. Paged lists go through list_all, which fetches one page at a time
 * with request_page and follows "nextCursor". Paging stops with an error after kMaxListPages pages
 * or when a cursor repeats. Typed records come from decode_owned, and send_source_kinds_ is set
 * again on every connect and cleared when a thread/list page carrying "sourceKinds" gets an error
 * reply.
 */
#include "tracking/codex/app_server_requests.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/json/json.hpp"
#include "tracking/diagnostics.hpp"

namespace tracking::codex {
namespace {

using base::json::OwnedValue;

// Thread sources the app-server lists only when asked: its default leaves
// out the threads that agents spawn. Never destroyed: the provider's thread
// is detached and may still list while the process exits.
const OwnedValue::Array& listed_source_kinds() {
  // These three kinds are sent as the "sourceKinds" of each thread/list page while
  // send_source_kinds_ holds; the array is built once, on first use.
  static const auto* const kinds = new OwnedValue::Array{OwnedValue("cli"), OwnedValue("vscode"),
                                                         OwnedValue("subAgentThreadSpawn")};
  return *kinds;
}

// decode_app_server reads a Value held by a Document, so the owned tree is written as compact JSON
// and parsed again here. An error from encoding, parsing or decoding is returned without context;
// the callers add it.
template <class T>
base::Result<T> decode_owned(const OwnedValue& value) {
  const std::string text = TRY(base::json::to_string(value, base::json::Style::Compact));
  base::json::Document document;
  const base::json::Value root = TRY(document.parse(text));
  return decode_app_server<T>(root);
}

}  // namespace

CodexAppServerRequests::CodexAppServerRequests(CodexLiveRuntime live_runtime,
                                               ProgramLocator locate_program,
                                               CodexAppServerOptions options)
    : live_runtime_(std::move(live_runtime)),
      locate_program_(std::move(locate_program)),
      options_(options) {}

// locate_program_ is asked again at each connect, so a program installed or removed in the
// meantime is seen. Only failures other than "not installed" raise start_failures_. A new client
// starts with send_source_kinds_ true again, since the server behind it may accept them.
base::Status CodexAppServerRequests::connect() {
  auto client = CodexAppServerClient::connect(locate_program_(), live_runtime_, options_);
  if (!client.ok()) {
    if (!is_not_installed(client.error())) ++start_failures_;
    return std::move(client).error();
  }
  client_.emplace(std::move(*client));
  send_source_kinds_ = true;
  return base::ok();
}

// The pointer refers into client_ and stays valid until the slot is reset or refilled, for example
// by a reconnect in call_with_reconnect.
base::Result<CodexAppServerClient*> CodexAppServerRequests::ensure_client() {
  if (!client_) TRY_STATUS(connect());
  return &*client_;
}

template <class T>
base::Result<T> CodexAppServerRequests::call_with_reconnect(
    const std::function<base::Result<T>(CodexAppServerClient&)>& call) {
  // A failure to connect here is returned at once; only a failed call earns the reconnect and
  // second try.
  CodexAppServerClient* client = TRY(ensure_client());
  auto first = call(*client);
  if (first.ok()) return first;
  const base::Error& first_error = first.error();
  diagnostics::backend_trace_lazy(diagnostics::kTagProvider, [&] {
    return fmt::format("codex request failed, reconnecting app-server client: {:#}", first_error);
  });
  // The old client is destroyed before connecting, so its child is killed and its reader joined
  // before a second app-server is started.
  client_.reset();
  TRY_STATUS(connect());
  auto second = call(*client_);
  if (second.ok()) return second;
  // Both causes stay visible: the second error gets "after reconnect: " followed by the first
  // error as context.
  return std::move(second).error().context(fmt::format("after reconnect: {:#}", first_error));
}

// Matches the extern template in the header; the Page and CodexConversationSummary forms are
// instantiated implicitly, only in this file.
template base::Result<OwnedValue> CodexAppServerRequests::call_with_reconnect(
    const std::function<base::Result<OwnedValue>(CodexAppServerClient&)>&);

base::Result<CodexAppServerRequests::Page> CodexAppServerRequests::request_page(
    CodexAppServerClient& client, std::string_view method, const std::optional<std::string>& cursor,
    bool strings_only) {
  // "sortKey" and "sourceKinds" go only with thread/list; other methods get "cursor" (after the
  // first page) and "limit" alone.
  const bool thread_list = method == "thread/list";
  const auto params = [&](bool with_source_kinds) {
    OwnedValue::Object fields;
    if (cursor) fields.emplace_back("cursor", OwnedValue(*cursor));
    fields.emplace_back("limit", OwnedValue(kListPageLimit));
    if (thread_list) {
      fields.emplace_back("sortKey", OwnedValue("updated_at"));
      if (with_source_kinds) fields.emplace_back("sourceKinds", OwnedValue(listed_source_kinds()));
    }
    return OwnedValue(std::move(fields));
  };
  const bool with_source_kinds = thread_list && send_source_kinds_;
  auto result = client.request(method, params(with_source_kinds));
  // The plain retry happens only when the refused request carried "sourceKinds" and the server
  // sent an error reply. A time-out or a closed stream is returned as is, so call_with_reconnect
  // reconnects instead.
  if (!result.ok() && with_source_kinds && is_error_reply(result.error())) {
    // An app-server that predates "sourceKinds" refuses the page; ask again
    // the way it understands, and keep asking that way.
    send_source_kinds_ = false;
    result = client.request(method, params(false));
  }
  if (!result.ok()) return std::move(result).error();

  // A missing or non-array "data" gives an empty page, and a missing or non-string "nextCursor"
  // ends the paging; neither is an error.
  Page page;
  if (const OwnedValue* data = result->find("data")) {
    if (const OwnedValue::Array* entries = data->as_array()) {
      for (const OwnedValue& entry : *entries) {
        // Entries that are not strings are dropped silently; list_loaded_thread_ids relies on
        // every kept entry being a string.
        if (strings_only && entry.as_string() == nullptr) continue;
        page.entries.push_back(entry);
      }
    }
  }
  if (const OwnedValue* next = result->find("nextCursor")) {
    if (const std::string* text = next->as_string()) page.next_cursor = *text;
  }
  return page;
}

base::Result<std::vector<OwnedValue>> CodexAppServerRequests::list_all(std::string_view method,
                                                                       bool strings_only) {
  std::vector<OwnedValue> entries;
  std::optional<std::string> cursor;
  std::set<std::string> cursors_seen;
  // The check runs before each request, so at most kMaxListPages (1000) pages are fetched and the
  // attempt at page 1001 fails.
  for (std::size_t pages = 0;; ++pages) {
    if (pages == kMaxListPages) {
      return base::Error(
          fmt::format("Codex {} paging did not end: more than {} pages", method, kMaxListPages));
    }
    TRY(ensure_client());
    // Each page gets its own reconnect-and-retry. After a reconnect mid-listing the next request
    // uses the current cursor with the new client, and entries from earlier pages are kept.
    Page page = TRY(call_with_reconnect<Page>([&](CodexAppServerClient& client) {
      return request_page(client, method, cursor, strings_only);
    }));
    for (OwnedValue& entry : page.entries) entries.push_back(std::move(entry));
    if (!page.next_cursor) return entries;
    // Only returned cursors are recorded. For example, pages returning cursors A, B, then A again
    // fail on the third page instead of looping up to the page limit.
    if (!cursors_seen.insert(*page.next_cursor).second) {
      return base::Error(fmt::format("Codex {} paging did not end: cursor {} came back", method,
                                     base::json::quote(*page.next_cursor)));
    }
    cursor = std::move(page.next_cursor);
  }
}

base::Result<std::vector<CodexThreadSummary>> CodexAppServerRequests::list_threads() {
  // Decoding happens per page in the call order of the app-server; a bad
  // entry fails the whole call without reconnecting.
  const std::vector<OwnedValue> entries = TRY(list_all("thread/list", false));
  std::vector<CodexThreadSummary> threads;
  threads.reserve(entries.size());
  for (const OwnedValue& entry : entries) {
    // The first entry that fails to decode fails the whole call, and threads decoded before it are
    // discarded.
    auto thread = decode_owned<CodexThreadSummary>(entry);
    if (!thread.ok()) return std::move(thread).error().context("decoding Codex thread/list entry");
    threads.push_back(std::move(*thread));
  }
  return threads;
}

base::Result<std::vector<std::string>> CodexAppServerRequests::list_loaded_thread_ids() {
  std::vector<OwnedValue> entries = TRY(list_all("thread/loaded/list", true));
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (OwnedValue& entry : entries)
    ids.push_back(std::move(*std::get_if<std::string>(&entry.storage())));
  return ids;
}

base::Result<CodexThreadPayload> CodexAppServerRequests::read_thread_payload(
    std::string_view thread_id) {
  const std::string context = fmt::format("reading Codex thread {}", thread_id);
  // The call yields only the "thread" member, moved out of the result. A reply without it counts
  // as a failed call, so it too triggers the reconnect and second request.
  auto raw = call_with_reconnect<OwnedValue>(
      [&](CodexAppServerClient& client) -> base::Result<OwnedValue> {
        OwnedValue::Object params{{"includeTurns", OwnedValue(true)},
                                  {"threadId", OwnedValue(std::string(thread_id))}};
        OwnedValue result = TRY(client.request("thread/read", OwnedValue(std::move(params))));
        OwnedValue* thread = result.find("thread");
        if (thread == nullptr) {
          return base::Error("Codex thread/read response did not include thread payload");
        }
        return std::move(*thread);
      });
  if (!raw.ok()) return std::move(raw).error().context(context);
  // Decoding runs after call_with_reconnect, so a payload that fails to decode is not requested
  // again. The raw value is moved into the payload only after decoding has read it.
  auto thread = decode_owned<CodexThread>(*raw);
  if (!thread.ok()) return std::move(thread).error().context("decoding Codex thread/read payload");
  return CodexThreadPayload{std::move(*thread), std::move(*raw)};
}

base::Result<CodexConversationSummary> CodexAppServerRequests::read_conversation_summary(
    std::string_view conversation_id) {
  // Here decoding runs inside the retried call, so unlike thread/read, a summary that fails to
  // decode also causes a reconnect and a second request.
  auto summary = call_with_reconnect<CodexConversationSummary>(
      [&](CodexAppServerClient& client) -> base::Result<CodexConversationSummary> {
        OwnedValue::Object params{{"conversationId", OwnedValue(std::string(conversation_id))}};
        const OwnedValue result =
            TRY(client.request("getConversationSummary", OwnedValue(std::move(params))));
        const OwnedValue* payload = result.find("summary");
        if (payload == nullptr) {
          return base::Error(
              "Codex getConversationSummary response did not include summary payload");
        }
        return decode_owned<CodexConversationSummary>(*payload).context(
            "decoding Codex getConversationSummary payload");
      });
  return std::move(summary).context(
      fmt::format("reading Codex conversation summary {}", conversation_id));
}

}  // namespace tracking::codex
