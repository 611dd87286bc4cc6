#pragma once

// Shows an export in the desktop's file manager through its D-Bus interface
// (org.freedesktop.FileManager1), which selects a single picture in its
// folder; where the session bus has no file manager, or the call fails, the
// fallback (xdg-open on the folder) takes over. Every bus call is
// asynchronous: a slow or absent file manager never holds up the main thread.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/snapshot_export/snapshot_export.hpp"

class QObject;

namespace app::qt {

inline constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
inline constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
inline constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

// The call that shows a target: "ShowItems" selects a file in its folder,
// "ShowFolders" opens a folder.
struct FileManagerCall {
  QString method;
  // One percent-encoded file:// URI of the absolute target path.
  QStringList uris;
};
FileManagerCall file_manager_call(const snapshot_export::RevealTarget& target);

class FileManagerRevealer final : public snapshot_export::SnapshotRevealer {
 public:
  // `bus` is asked on each reveal, so a session bus is only connected to
  // once something is revealed.
  FileManagerRevealer(std::function<QDBusConnection()> bus,
                      std::unique_ptr<snapshot_export::SnapshotRevealer> fallback);
  ~FileManagerRevealer() override;

  // The session bus, with xdg-open as the fallback.
  static std::unique_ptr<snapshot_export::SnapshotRevealer> on_session_bus();

  void reveal(const snapshot_export::SnapshotExportResult& result) override;

 private:
  void show_in_file_manager(const QDBusConnection& bus,
                            const snapshot_export::SnapshotExportResult& result);
  void when_activatable(const QDBusConnection& bus,
                        const snapshot_export::SnapshotExportResult& result);

  std::function<QDBusConnection()> bus_;
  std::unique_ptr<snapshot_export::SnapshotRevealer> fallback_;
  // Owns the pending calls' watchers: answers that arrive after the
  // revealer is gone reach nothing.
  std::unique_ptr<QObject> calls_;
};

}  // namespace app::qt
