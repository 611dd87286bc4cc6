/*
 * Reveals an export through the FileManager1 D-Bus interface in up to three asynchronous steps:
 * NameHasOwner asks whether a file manager holds the name, ListActivatableNames asks whether the
 * bus could start one, and ShowItems or ShowFolders shows the target. A disconnected bus, an error
 * reply or an absent name hands the result to the fallback. Each answer runs in a callback on a
 * watcher owned by calls_, and the callbacks capture the bus and result by value, so no step
 * depends on the caller's objects outliving it.
 */
#include "app/qt/file_manager_revealer.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QUrl>
#include <filesystem>
#include <utility>

namespace app::qt {

namespace se = snapshot_export;

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

// Builds a call to the bus daemon itself rather than to the file manager.
QDBusMessage bus_query(const char* method) {
  return QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, method);
}

// Runs `on_answer` on the main thread once the call is answered (or failed).
void when_answered(QObject* owner, const QDBusPendingCall& call,
                   std::function<void(const QDBusPendingCall&)> on_answer) {
  // Parenting the watcher to owner means that destroying owner also drops pending watchers and
  // their callbacks; deleteLater defers freeing a finished watcher until after on_answer has read
  // it.
  auto* watcher = new QDBusPendingCallWatcher(call, owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                   [on_answer = std::move(on_answer)](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     on_answer(*finished);
                   });
}

}  // namespace

FileManagerCall file_manager_call(const se::RevealTarget& target) {
  const std::filesystem::path absolute = std::filesystem::absolute(target.path).lexically_normal();
  // QUrl percent-encodes the path; the file manager gets a URI, never a
  // word it could read as an option.
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(absolute.string()));
  return FileManagerCall{
      .method = target.is_single_file ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"),
      .uris = {url.toString(QUrl::FullyEncoded)},
  };
}

FileManagerRevealer::FileManagerRevealer(std::function<QDBusConnection()> bus,
                                         std::unique_ptr<se::SnapshotRevealer> fallback)
    : bus_(std::move(bus)), fallback_(std::move(fallback)), calls_(std::make_unique<QObject>()) {}

FileManagerRevealer::~FileManagerRevealer() = default;

// The lambda fetches the session bus only when reveal runs, not when the revealer is built.
std::unique_ptr<se::SnapshotRevealer> FileManagerRevealer::on_session_bus() {
  return std::make_unique<FileManagerRevealer>([] { return QDBusConnection::sessionBus(); },
                                               std::make_unique<se::XdgOpenRevealer>());
}

void FileManagerRevealer::reveal(const se::SnapshotExportResult& result) {
  const QDBusConnection bus = bus_();
  // Without a connection the fallback runs at once, without waiting for any answer.
  if (!bus.isConnected()) {
    fallback_->reveal(result);
    return;
  }
  QDBusMessage has_owner = bus_query("NameHasOwner");
  has_owner << QString::fromLatin1(kFileManagerService);
  when_answered(calls_.get(), bus.asyncCall(has_owner),
                [this, bus, result](const QDBusPendingCall& call) {
                  // An error goes to the fallback, a running owner is shown directly, and no owner
                  // leads to the activatable check.
                  const QDBusPendingReply<bool> reply(call);
                  if (reply.isError()) {
                    fallback_->reveal(result);
                  } else if (reply.value()) {
                    show_in_file_manager(bus, result);
                  } else {
                    when_activatable(bus, result);
                  }
                });
}

void FileManagerRevealer::when_activatable(const QDBusConnection& bus,
                                           const se::SnapshotExportResult& result) {
  when_answered(
      calls_.get(), bus.asyncCall(bus_query("ListActivatableNames")),
      [this, bus, result](const QDBusPendingCall& call) {
        const QDBusPendingReply<QStringList> reply(call);
        // A file manager the bus can start on demand counts as present; a failed list falls back.
        if (!reply.isError() && reply.value().contains(QString::fromLatin1(kFileManagerService))) {
          show_in_file_manager(bus, result);
        } else {
          fallback_->reveal(result);
        }
      });
}

void FileManagerRevealer::show_in_file_manager(const QDBusConnection& bus,
                                               const se::SnapshotExportResult& result) {
  const FileManagerCall call = file_manager_call(se::reveal_target(result));
  QDBusMessage message = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                        kFileManagerInterface, call.method);
  // No startup notification id: the file manager raises its window itself.
  message << call.uris << QString();
  when_answered(calls_.get(), bus.asyncCall(message),
                [this, result](const QDBusPendingCall& answer) {
                  // Only a failed call matters here: on success the file manager has already shown
                  // the target.
                  if (answer.isError()) fallback_->reveal(result);
                });
}

}  // namespace app::qt
