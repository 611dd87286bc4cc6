// The file manager reveal over a private session bus of the test's own: a
// fake file manager registered in this process sees what arrives, and a
// recording fallback shows when xdg-open would have been used instead.

#include "app/qt/file_manager_revealer.hpp"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QUrl>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/qt_test_support.hpp"
#include "support/test_support.hpp"

namespace {

using app::qt::FileManagerRevealer;
using app::snapshot_export::RevealTarget;
using app::snapshot_export::SnapshotExportResult;
using app::snapshot_export::SnapshotRevealer;

TEST(SnapshotExport, FileManagerCallSelectsAFileOrOpensAFolder) {
  struct Case {
    RevealTarget target;
    const char* method;
    const char* uri;
  };
  const Case cases[] = {
      {{"/data/snapshots/x/01 a%b#ü.png", true},
       "ShowItems",
       "file:///data/snapshots/x/01%20a%25b%23%C3%BC.png"},
      {{"/data/snapshots/x/", false}, "ShowFolders", "file:///data/snapshots/x/"},
      {{"/data/./snapshots/../snapshots/x", false}, "ShowFolders", "file:///data/snapshots/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.path.string());
    // file_manager_call is a pure mapping with no bus involved: it gives a method name and a URI
    // list, and each case expects exactly one URI, e.g. space becomes %20, % becomes %25, #
    // becomes %23, ü becomes its UTF-8 bytes %C3%BC, and "." and ".." segments are resolved away.
    const auto call = app::qt::file_manager_call(c.target);
    EXPECT_EQ(call.method.toStdString(), c.method);
    // ASSERT rather than EXPECT, so front() is never taken on an empty list.
    ASSERT_EQ(call.uris.size(), 1);
    EXPECT_EQ(call.uris.front().toStdString(), c.uri);
  }
  // A relative name that looks like an option becomes an absolute URI.
  const auto relative = app::qt::file_manager_call(RevealTarget{"-rf", true});
  EXPECT_TRUE(relative.uris.front().startsWith("file:///"));
  EXPECT_TRUE(relative.uris.front().endsWith("/-rf"));
}

// A dbus-daemon of its own with an optional activatable file manager whose
// start fails.
class PrivateBus {
 public:
  // When the daemon fails to start, or prints no line within the waits, address_ stays empty and
  // started() reports false, so callers must check started() before connecting.
  explicit PrivateBus(bool activatable_that_fails) {
    const auto services = dir_ / "services";
    std::filesystem::create_directories(services);
    if (activatable_that_fails) {
      // Leaves a mark, so the test sees that the bus was asked to start it.
      std::ofstream(dir_ / "file-manager")
          << "#!/bin/sh\ntouch '" << started_mark().string() << "'\nexit 1\n";
      // Without the execute bit the daemon could not run the script, so the mark would never
      // appear in the activation case.
      std::filesystem::permissions(dir_ / "file-manager", std::filesystem::perms::owner_all);
      std::ofstream(services / "org.freedesktop.FileManager1.service")
          << "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec="
          << (dir_ / "file-manager").string() << "\n";
    }
    // The servicedir is always listed but holds a service file only in the activation case, so
    // otherwise no one can own or start the file manager name; the default policy lets any
    // connection own any name, which the fake needs.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>\n"
        << "<listen>unix:dir=" << dir_.path().string() << "</listen>\n"
        << "<servicedir>" << services.string() << "</servicedir>\n"
        << "<auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // The bus, and the file manager it starts, keep to folders of their own.
    const test_support::ProgramFolders folders(dir_ / "home");
    // --nofork keeps the daemon as this QProcess's child so the destructor can terminate it, and
    // --print-address writes the bus address as the first line of its output.
    daemon_.start("dbus-daemon", {"--config-file=" + QString::fromStdString((dir_ / "bus.conf")),
                                  "--print-address", "--nofork"});
    if (!daemon_.waitForStarted(5000)) return;
    // Loops until a whole line is buffered; a 5 s wait that yields nothing ends the loop with
    // whatever readLine then returns.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = daemon_.readLine().trimmed();
  }
  // Named connections are dropped before the daemon is terminated, so no connection outlives its
  // bus in Qt's registry.
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  // Copies would share the daemon and the connection names, and each destructor would disconnect
  // and terminate them again.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool started() const { return !address_.isEmpty(); }
  std::filesystem::path started_mark() const { return dir_ / "file-manager-started"; }
  // The name is recorded so the destructor can disconnect it.
  QDBusConnection connect(const QString& name) {
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  test_support::TempDir dir_;
  QProcess daemon_;
  QString address_;
  std::vector<QString> names_;
};

// Answers every call, or fails every call, and keeps what arrived. The bus
// may deliver on its own thread.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  explicit FakeFileManager(bool fail) : fail_(fail) {}
  QString introspect(const QString&) const override { return {}; }
  // The message is stored under the lock because delivery may come on the bus thread while the
  // test thread reads calls(); returning true marks the call as handled after the reply or the "no
  // window" error is sent.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(message);
    }
    connection.send(fail_ ? message.createErrorReply(QDBusError::Failed, "no window")
                          : message.createReply());
    return true;
  }
  // Returns a copy taken under the lock, so the caller reads it without holding the mutex.
  std::vector<QDBusMessage> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  bool fail_;
  mutable std::mutex mutex_;
  std::vector<QDBusMessage> calls_;
};

// Appends to a vector the test owns; that vector must outlive the revealer holding this fallback.
struct RecordingFallback final : SnapshotRevealer {
  explicit RecordingFallback(std::vector<SnapshotExportResult>* seen) : seen(seen) {}
  void reveal(const SnapshotExportResult& result) override { seen->push_back(result); }
  std::vector<SnapshotExportResult>* seen;
};

enum class FileManager { Answers, Fails, Absent, ActivatableButFailsToStart, NoBus };

TEST(SnapshotExport, RevealGoesToTheFileManagerOrFallsBack) {
  qt_test::application();
  struct Case {
    const char* name;
    FileManager file_manager;
    std::size_t files;
    // The method the file manager got, or none when the fallback took over.
    std::optional<const char*> method;
  };
  const Case cases[] = {
      {"one file is selected", FileManager::Answers, 1, "ShowItems"},
      {"several files open their folder", FileManager::Answers, 3, "ShowFolders"},
      {"an error answer falls back", FileManager::Fails, 1, std::nullopt},
      {"no file manager falls back", FileManager::Absent, 1, std::nullopt},
      {"a failed activation falls back", FileManager::ActivatableButFailsToStart, 1, std::nullopt},
      {"no bus falls back", FileManager::NoBus, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the activation case gets a service file and its failing start script.
    PrivateBus bus(c.file_manager == FileManager::ActivatableButFailsToStart);
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";

    // Built in every case but registered only for Answers and Fails, so in Absent the service name
    // has no owner.
    FakeFileManager fake(c.file_manager == FileManager::Fails);
    if (c.file_manager == FileManager::Answers || c.file_manager == FileManager::Fails) {
      QDBusConnection service = bus.connect("fake-file-manager");
      ASSERT_TRUE(service.isConnected());
      ASSERT_TRUE(service.registerVirtualObject(app::qt::kFileManagerPath, &fake));
      ASSERT_TRUE(service.registerService(app::qt::kFileManagerService));
    }
    // A connection name never passed to connectToBus gives an unconnected QDBusConnection, which
    // the revealer must treat as no bus.
    QDBusConnection client = c.file_manager == FileManager::NoBus
                                 ? QDBusConnection("never-connected")
                                 : bus.connect("revealer");

    // With three files the paths are "01 tree.png", "02 tree.png" and "03 tree.png" inside the
    // directory.
    SnapshotExportResult result{.directory = "/data/snapshots/20260101-000000-000", .paths = {}};
    for (std::size_t i = 1; i <= c.files; ++i)
      result.paths.push_back(result.directory / ("0" + std::to_string(i) + " tree.png"));

    std::vector<SnapshotExportResult> fallen_back;
    {
      // The revealer gets a factory that hands back a copy of client, and takes ownership of the
      // recording fallback.
      FileManagerRevealer revealer([client] { return client; },
                                   std::make_unique<RecordingFallback>(&fallen_back));
      revealer.reveal(result);
      // Waits until either the fake saw a call or the fallback ran; the scope then destroys the
      // revealer before the checks.
      ASSERT_TRUE(qt_test::process_events_until(
          [&] { return !fake.calls().empty() || !fallen_back.empty(); }));
      // Whatever else would arrive, arrives now.
      qt_test::process_events_for(std::chrono::milliseconds(100));
    }

    // Checked in every case: only the activation case may make the bus try to start the script.
    EXPECT_EQ(std::filesystem::exists(bus.started_mark()),
              c.file_manager == FileManager::ActivatableButFailsToStart);
    // Fallback cases expect exactly one fallback, carrying the same paths that were given.
    if (!c.method) {
      ASSERT_EQ(fallen_back.size(), 1u);
      EXPECT_EQ(fallen_back.front().paths, result.paths);
      continue;
    }
    // When the file manager answered, the fallback must not also run, and exactly one call
    // arrives.
    EXPECT_TRUE(fallen_back.empty());
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    const QDBusMessage& call = calls.front();
    EXPECT_EQ(call.interface().toStdString(), app::qt::kFileManagerInterface);
    EXPECT_EQ(call.member().toStdString(), *c.method);
    // Two arguments: the URI list and a string that must be empty.
    ASSERT_EQ(call.arguments().size(), 2);
    const QStringList uris = call.arguments().at(0).toStringList();
    ASSERT_EQ(uris.size(), 1);
    // One file shows that file itself; several files show the directory, e.g. three files give
    // /data/snapshots/20260101-000000-000.
    const auto shown = c.files == 1 ? result.paths.front() : result.directory;
    EXPECT_EQ(QUrl(uris.front()).toLocalFile().toStdString(), shown.string());
    // The one-file URI also checks the encoding, with the space in "01 tree.png" written as %20.
    if (c.files == 1) {
      EXPECT_EQ(uris.front().toStdString(),
                "file:///data/snapshots/20260101-000000-000/01%20tree.png");
    }
    EXPECT_EQ(call.arguments().at(1).toString().toStdString(), "");
  }
}

}  // namespace
