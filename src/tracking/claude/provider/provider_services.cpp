/*
 * Provides the default implementation of each ClaudeProviderServices call by forwarding it to the
 * steady clock, the UTC clock, the process probe, file status, discovery, the parser and the
 * store. These methods keep no state of their own. Only metadata converts anything: it copies the
 * platform file status into FileMetadata. RuntimeHookSource wraps a hook runtime as a
 * LiveHookSource, forwarding each call to its own copy of that runtime.
 */
#include "tracking/claude/provider/provider_services.hpp"

#include <utility>

#include "platform/file_status.hpp"

namespace tracking::claude {

namespace fs = std::filesystem;

MonotonicInstant ClaudeProviderServices::monotonic_now() {
  return std::chrono::steady_clock::now();
}

base::OffsetDateTime ClaudeProviderServices::utc_now() { return base::OffsetDateTime::now_utc(); }

process_probe::ProcessState ClaudeProviderServices::probe_active_sessions() {
  return process_probe::probe_active_sessions();
}

void ClaudeProviderServices::populate_active_project_slugs(process_probe::ProcessState& state) {
  process_probe::populate_active_project_slugs(state);
}

base::Result<FileMetadata> ClaudeProviderServices::metadata(const fs::path& path) {
  // A failed status read returns its error through TRY, so a caller never receives a half-filled
  // FileMetadata.
  const platform::FileStatus status = TRY(platform::file_status(path));
  FileMetadata metadata;
  metadata.size = status.size;
  // The modified time is set on every successful call here, so this path never produces the
  // header's absent case.
  metadata.modified = discovery::FileTime{status.modified.seconds, status.modified.nanoseconds};
  return metadata;
}

std::vector<discovery::ClaudeRootTreeLocator>
ClaudeProviderServices::discover_recent_root_tree_locators(const fs::path& projects_dir,
                                                           std::size_t limit) {
  return discovery::discover_recent_root_tree_locators(projects_dir, limit);
}

std::vector<discovery::DiscoveredClaudeSession> ClaudeProviderServices::discover_root_tree(
    const fs::path& projects_dir, const discovery::ClaudeRootTreeLocator& locator) {
  return discovery::discover_root_tree(projects_dir, locator);
}

base::Result<parser::SharedParsedTranscript> ClaudeProviderServices::parse_session(
    const discovery::DiscoveredClaudeSession& session,
    const process_probe::ProcessState& process_state, const base::OffsetDateTime& now,
    parser::TranscriptParseCache& cache) {
  return parser::parse_claude_session_file_cached(session, process_state, now, cache);
}

base::Result<std::optional<store::PersistedClaudeTranscriptPathMap>>
ClaudeProviderServices::load_transcript_path_map(const store::ClaudeConversationStateStore& store) {
  return store.load_transcript_path_map();
}

base::Result<std::optional<store::PersistedClaudeConversationTree>>
ClaudeProviderServices::read_conversation(const fs::path& path) {
  return store::read_json_if_exists(path);
}

namespace {

// Adapts the hook runtime to the provider's LiveHookSource interface, with one forwarded runtime
// call per override.
class RuntimeHookSource final : public LiveHookSource {
 public:
  explicit RuntimeHookSource(hooks::ClaudeHookRuntime runtime) : runtime_(std::move(runtime)) {}

  std::vector<fs::path> take_refresh_hints() override { return runtime_.take_refresh_hints(); }

  LiveOverlayRead live_overlays(const base::OffsetDateTime& now) override {
    // The overlays and the generation come from one runtime call, so the generation returned
    // belongs to exactly the overlays returned, as the interface requires.
    auto taken = runtime_.live_overlays_with_generation(now);
    LiveOverlayRead read;
    read.overlays = std::move(taken.overlays);
    read.generation = taken.generation;
    return read;
  }

  std::vector<std::string> warning_messages() override { return runtime_.warning_messages(); }

  void note_project_folders(std::vector<fs::path> folders) override {
    runtime_.set_project_folders(std::move(folders));
  }

 private:
  hooks::ClaudeHookRuntime runtime_;
};

}  // namespace

// Returns a shared handle to a new adapter that owns the moved-in runtime.
std::shared_ptr<LiveHookSource> live_hook_source(hooks::ClaudeHookRuntime runtime) {
  return std::make_shared<RuntimeHookSource>(std::move(runtime));
}

}  // namespace tracking::claude
