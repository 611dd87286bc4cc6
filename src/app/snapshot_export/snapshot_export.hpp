#pragma once

// Trees as PNG pictures: every export goes into a new folder named by the
// UTC time under "snapshots" in the data folder, one 512 x 512 picture per
// session, rendered from the session's target look with the current tuning
// and hour. Afterwards the folder, or the single file, is shown in the file
// manager through a revealer.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "domain/session.hpp"
#include "domain/visual/visual_state.hpp"
#include "tuning/tuning.hpp"

namespace render::organism {
class GraphicsContext;
}

namespace app::snapshot_export {

struct SnapshotExportResult {
  std::filesystem::path directory;
  // The written files, in export order.
  std::vector<std::filesystem::path> paths;
};

// Trimmed; every character but ASCII letters, digits, "_", "-" and "." turns
// into "-", runs of dashes into one, dashes at the ends vanish; empty gives
// "session". "/" never survives, so a component cannot leave its folder.
std::string sanitize_path_component(std::string_view text);

// "YYYYMMDD-HHMMSS-mmm" of a UTC time.
std::string snapshot_timestamp(const base::OffsetDateTime& utc);

// Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// "{:02}-{project}-{state}-{event}-{id}.png" with the project and id
// sanitised; when that is longer than a file name may be, the project is
// shortened first and then the id, just enough to fit.
std::string snapshot_file_name(std::size_t position,
                               const domain::session::TrackedSession& session);

// The hour the pictures are lit for: the tuning's override (when >= 0)
// modulo 24, else the local clock's hour.
float snapshot_hour(const tuning::AppTuning& tuning, float local_clock_hours);

// Draws one picture into a PNG file.
class SnapshotPainter {
 public:
  virtual ~SnapshotPainter() = default;
  virtual base::Status paint(const domain::visual::VisualOrganismState& visual, bool debug_mode,
                             const tuning::RenderTuning& tuning, const std::filesystem::path& path,
                             float time, float hour) = 0;
};

// What an export reads of the world; tests give their own.
struct ExportEnvironment {
  std::function<base::Result<std::filesystem::path>()> data_dir;
  std::function<base::OffsetDateTime()> now_utc;
  std::function<float()> local_clock_hours;
  std::function<base::Result<std::unique_ptr<SnapshotPainter>>()> make_painter;
};

base::Result<SnapshotExportResult> export_sessions_with(
    const ExportEnvironment& environment,
    const std::vector<domain::session::TrackedSession>& sessions, bool debug_mode,
    const tuning::AppTuning& tuning);

// The export with the real data folder, clocks and a 512 x 512 offscreen
// renderer on the shared graphics context.
base::Result<SnapshotExportResult> export_sessions(
    std::shared_ptr<render::organism::GraphicsContext> context,
    const std::vector<domain::session::TrackedSession>& sessions, bool debug_mode,
    const tuning::AppTuning& tuning);

// What to show: the single file of a one-picture export, else the folder.
struct RevealTarget {
  std::filesystem::path path;
  bool is_single_file = false;
};
RevealTarget reveal_target(const SnapshotExportResult& result);

// Shows an export in the file manager. The export's outcome never depends on
// it; a reveal that cannot start is ignored.
class SnapshotRevealer {
 public:
  virtual ~SnapshotRevealer() = default;
  virtual void reveal(const SnapshotExportResult& result) = 0;
};

// The command that opens the folder holding the target (the target itself
// when it is a folder) in the file manager: xdg-open with the absolute path
// as its only argument, no shell between.
struct OpenCommand {
  std::string program;
  std::vector<std::string> args;
};
OpenCommand folder_open_command(const RevealTarget& target);

// Runs xdg-open on the folder; the child is reaped in the background, so
// none is left behind as a zombie.
class XdgOpenRevealer final : public SnapshotRevealer {
 public:
  void reveal(const SnapshotExportResult& result) override;
};

}  // namespace app::snapshot_export
