/*
 * Exports tracked sessions as PNG files and opens the result in the file manager.
 * export_sessions_with checks its inputs, creates a timestamped folder, asks the environment for a
 * painter, then derives each session's visual state and paints it under a sanitised, length-capped
 * file name. export_sessions supplies the real folder, clocks and an offscreen renderer. Revealing
 * is separate: reveal_target picks file or folder, folder_open_command builds the xdg-open call,
 * and XdgOpenRevealer spawns it without waiting.
 */
#include "app/snapshot_export/snapshot_export.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/tick/clock.hpp"
#include "base/text.hpp"
#include "paths.hpp"
#include "platform/process.hpp"
#include "render/offscreen.hpp"

namespace app::snapshot_export {

using domain::session::ConversationEventKind;
using domain::session::ConversationRunState;
using domain::session::TrackedSession;

namespace {

// The bytes that may pass sanitize_path_component unchanged; '-' is listed here, but the sanitiser
// still handles it as a separator.
bool is_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Waiting, and any value outside the enumeration, falls to the "waiting" after the switch.
std::string_view run_state_word(ConversationRunState state) {
  switch (state) {
    case ConversationRunState::Running:
      return "running";
    case ConversationRunState::NeedingUser:
      return "needing-user";
    case ConversationRunState::Interrupted:
      return "interrupted";
    case ConversationRunState::Waiting:
      break;
  }
  return "waiting";
}

// Idle and any unlisted value give "idle".
std::string_view event_word(ConversationEventKind event) {
  switch (event) {
    case ConversationEventKind::Thinking:
      return "thinking";
    case ConversationEventKind::ToolCall:
      return "tool";
    case ConversationEventKind::EditFileCall:
      return "edit";
    case ConversationEventKind::Blocked:
      return "blocked";
    case ConversationEventKind::Idle:
      break;
  }
  return "idle";
}

class OffscreenPainter final : public SnapshotPainter {
 public:
  explicit OffscreenPainter(std::shared_ptr<render::organism::GraphicsContext> context)
      : renderer_(std::move(context), 512, 512) {}

  base::Status paint(const domain::visual::VisualOrganismState& visual, bool debug_mode,
                     const tuning::RenderTuning& tuning, const std::filesystem::path& path,
                     float time, float hour) override {
    auto written = renderer_.render_png(visual, debug_mode, tuning, path, time, hour);
    if (!written.ok()) return std::move(written).error();
    return base::ok();
  }

 private:
  render::offscreen::OffscreenOrganismRenderer renderer_;
};

}  // namespace

std::string sanitize_path_component(std::string_view text) {
  const std::string_view trimmed = base::text::trim(text);
  std::string out;
  out.reserve(trimmed.size());
  // Becomes true only once something has been written, so leading separators never produce a dash
  // and trailing ones are dropped when the loop ends.
  bool pending_dash = false;
  for (const char c : trimmed) {
    // Multi-byte characters are made of bytes that are never kept.
    if (!is_kept(c) || c == '-') {
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) out.push_back('-');
    pending_dash = false;
    out.push_back(c);
  }
  return out.empty() ? std::string("session") : out;
}

std::string snapshot_timestamp(const base::OffsetDateTime& utc) {
  // Milliseconds are truncated from nanoseconds: 123'456'789 ns prints as 123.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", utc.year(), utc.month(), utc.day(),
                     utc.hour(), utc.minute(), utc.second(), utc.nanosecond() / 1'000'000);
}

std::string snapshot_file_name(std::size_t position, const TrackedSession& session) {
  std::string project = sanitize_path_component(session.project);
  std::string id = sanitize_path_component(session.session_id);
  const auto compose = [&] {
    // Position 3 of project "demo", running, tool, id "abc" gives "03-demo-running-tool-abc.png";
    // positions of 100 or more print three digits.
    return fmt::format("{:02}-{}-{}-{}-{}.png", position, project,
                       run_state_word(session.run_state), event_word(session.recent_event), id);
  };
  std::string name = compose();
  if (name.size() <= kMaxFileNameBytes) return name;
  // Sanitised text is ASCII, so a byte is a character. Each keeps at least one.
  std::size_t excess = name.size() - kMaxFileNameBytes;
  // For example, with 10 bytes over and an 8-byte project, 7 come off the project, leaving one
  // byte, and the remaining 3 come off the id.
  const std::size_t from_project = std::min(excess, project.size() - 1);
  project.resize(project.size() - from_project);
  excess -= from_project;
  const std::size_t from_id = std::min(excess, id.size() - 1);
  id.resize(id.size() - from_id);
  return compose();
}

float snapshot_hour(const tuning::AppTuning& tuning, float local_clock_hours) {
  const float override_hours = tuning.debug.time_of_day_override_hours;
  // An override of 25 gives 1; any negative override means none.
  if (override_hours >= 0.0f) return std::fmod(override_hours, 24.0f);
  float hour = std::fmod(local_clock_hours, 24.0f);
  // fmod keeps the sign of its input, so a local hour of -1 becomes 23.
  if (hour < 0.0f) hour += 24.0f;
  return hour;
}

base::Result<SnapshotExportResult> export_sessions_with(const ExportEnvironment& environment,
                                                        const std::vector<TrackedSession>& sessions,
                                                        bool debug_mode,
                                                        const tuning::AppTuning& tuning) {
  // An empty list is an error, checked before anything touches the file system.
  if (sessions.empty()) return base::Error("no sessions were available to export");
  const base::OffsetDateTime now = environment.now_utc();
  // The timestamp pads the year to four digits, so years outside 0 to 9999 are rejected before the
  // folder name is built.
  if (now.year() < 0 || now.year() > 9999) {
    return base::Error(fmt::format("year {} cannot be written with four digits", now.year()))
        .context("formatting snapshot timestamp");
  }
  auto data_dir = environment.data_dir();
  if (!data_dir.ok()) return std::move(data_dir).error();
  SnapshotExportResult result;
  result.directory = *data_dir / "snapshots" / snapshot_timestamp(now);

  std::error_code error;
  // The folder is made before the painter is requested; an existing folder of the same name is not
  // an error.
  std::filesystem::create_directories(result.directory, error);
  if (error) {
    return base::Error(error.message(), error)
        .context(fmt::format("creating {}", result.directory.string()));
  }

  auto painter = environment.make_painter();
  if (!painter.ok()) {
    return std::move(painter).error().context("initializing offscreen organism renderer");
  }
  const float hour = snapshot_hour(tuning, environment.local_clock_hours());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const TrackedSession& session = sessions[i];
    std::filesystem::path path = result.directory / snapshot_file_name(i + 1, session);
    const auto visual = domain::visual::derive_visual_state_at(session, tuning, now);
    // Neighbouring trees sway in different phases.
    const float time = static_cast<float>(i) * 0.17f;
    if (auto painted = (*painter)->paint(visual, debug_mode, tuning.render, path, time, hour);
        !painted.ok()) {
      // The first failing paint ends the export; pictures already written stay on disk and appear
      // in no result.
      return std::move(painted).error().context(
          fmt::format("rendering snapshot for {}", session.session_id));
    }
    result.paths.push_back(std::move(path));
  }
  return result;
}

base::Result<SnapshotExportResult> export_sessions(
    std::shared_ptr<render::organism::GraphicsContext> context,
    const std::vector<TrackedSession>& sessions, bool debug_mode, const tuning::AppTuning& tuning) {
  const ExportEnvironment environment{
      .data_dir = [] { return paths::app_data_dir(); },
      .now_utc = [] { return base::OffsetDateTime::now_utc(); },
      .local_clock_hours = [] { return clock::current_local_time_hours(); },
      .make_painter = [context]() -> base::Result<std::unique_ptr<SnapshotPainter>> {
        if (!context) return base::Error("no graphics context");
        return std::unique_ptr<SnapshotPainter>(std::make_unique<OffscreenPainter>(context));
      },
  };
  return export_sessions_with(environment, sessions, debug_mode, tuning);
}

RevealTarget reveal_target(const SnapshotExportResult& result) {
  // Exactly one path reveals that file; otherwise, including an empty list, the folder.
  if (result.paths.size() == 1)
    return RevealTarget{.path = result.paths.front(), .is_single_file = true};
  return RevealTarget{.path = result.directory, .is_single_file = false};
}

OpenCommand folder_open_command(const RevealTarget& target) {
  // absolute() resolves a relative path against the current working directory, and
  // lexically_normal then removes dot and dot-dot segments without touching the disk.
  const std::filesystem::path folder =
      std::filesystem::absolute(target.is_single_file ? target.path.parent_path() : target.path);
  // An absolute path starts with "/", so no folder name reads as an option.
  return OpenCommand{.program = "xdg-open", .args = {folder.lexically_normal().string()}};
}

void XdgOpenRevealer::reveal(const SnapshotExportResult& result) {
  const OpenCommand command = folder_open_command(reveal_target(result));
  auto child = platform::ChildProcess::spawn(platform::Command{
      .program = command.program,
      .args = command.args,
      .working_directory = std::nullopt,
      .stdin_mode = platform::Stdio::Null,
      .stdout_mode = platform::Stdio::Null,
      .stderr_mode = platform::Stdio::Null,
  });
  // A spawn failure is dropped silently; a started child is handed to the reaper instead of being
  // waited on.
  if (child.ok()) std::move(*child).release_to_reaper();
}

}  // namespace app::snapshot_export
