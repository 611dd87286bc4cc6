#pragma once

// The four questions the Codex provider asks the app-server, over one
// lazily connected client: every thread, the ids of the loaded threads, one
// thread with its turns, one conversation summary. A failed call replaces
// the client and is tried once more; paging is bounded, so a server that
// repeats a cursor or never stops cannot loop the snapshot worker.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "tracking/codex/client.hpp"
#include "tracking/codex/live.hpp"
#include "tracking/codex/records.hpp"

namespace tracking::codex {

// Pages one paged list may take before the call fails.
inline constexpr std::size_t kMaxListPages = 1000;
inline constexpr std::uint64_t kListPageLimit = 100;

// A thread as "thread/read" gives it, with the raw value it was read from
// (searched later for token usage).
struct CodexThreadPayload {
  CodexThread thread;
  base::json::OwnedValue raw;
};

class CodexAppServerRequests {
 public:
  // Where the `codex` program is, asked at every connect (nothing: not
  // installed).
  using ProgramLocator = std::function<std::optional<std::filesystem::path>()>;

  explicit CodexAppServerRequests(CodexLiveRuntime live_runtime,
                                  ProgramLocator locate_program = find_codex_program,
                                  CodexAppServerOptions options = {});

  base::Result<std::vector<CodexThreadSummary>> list_threads();
  base::Result<std::vector<std::string>> list_loaded_thread_ids();
  base::Result<CodexThreadPayload> read_thread_payload(std::string_view thread_id);
  base::Result<CodexConversationSummary> read_conversation_summary(
      std::string_view conversation_id);

  // The client in the slot, connecting one when there is none.
  base::Result<CodexAppServerClient*> ensure_client();
  // Runs `call` with the client in the slot; on failure replaces the client
  // and runs it once more ("after reconnect: {first}" over a second failure).
  template <class T>
  base::Result<T> call_with_reconnect(
      const std::function<base::Result<T>(CodexAppServerClient&)>& call);

  bool has_client() const { return client_.has_value(); }
  // How often an app-server failed to start or to answer "initialize" (a
  // missing program is not counted).
  std::uint64_t start_failures() const { return start_failures_; }
  const CodexLiveRuntime& live_runtime() const { return live_runtime_; }

 private:
  struct Page {
    std::vector<base::json::OwnedValue> entries;
    std::optional<std::string> next_cursor;
  };
  base::Status connect();
  // Every page of a paged list; `strings_only` keeps the text entries alone.
  base::Result<std::vector<base::json::OwnedValue>> list_all(std::string_view method,
                                                             bool strings_only);
  base::Result<Page> request_page(CodexAppServerClient& client, std::string_view method,
                                  const std::optional<std::string>& cursor, bool strings_only);

  CodexLiveRuntime live_runtime_;
  ProgramLocator locate_program_;
  CodexAppServerOptions options_;
  std::optional<CodexAppServerClient> client_;
  std::uint64_t start_failures_ = 0;
  // Whether the client in the slot may be sent "sourceKinds"; an older
  // app-server that refuses them keeps working without for that client.
  bool send_source_kinds_ = true;
};

extern template base::Result<base::json::OwnedValue> CodexAppServerRequests::call_with_reconnect(
    const std::function<base::Result<base::json::OwnedValue>(CodexAppServerClient&)>&);

}  // namespace tracking::codex
