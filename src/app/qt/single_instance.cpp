/*
 * Makes a launch either the primary instance or the one that hands its request to a running
 * instance. acquire tries a non-blocking exclusive flock on the lock file. The holder listens on a
 * local socket and answers each request line with an ok line. A launch that finds the lock taken
 * connects, sends the request and waits for that answer. Both sides check the peer's user id on
 * the socket. The primary keeps the lock descriptor open for its lifetime and closes it, with the
 * server, in the destructor.
 */
#include "app/qt/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <thread>

namespace app::qt {
namespace {

constexpr QByteArrayView kRequest = "reopen\n";
constexpr QByteArrayView kAnswer = "ok\n";

// Whether the process at the other end of a connected local socket runs as
// this user.
bool peer_is_this_user(qintptr descriptor) {
  // SO_PEERCRED reports the peer process's credentials; a failed query is treated as a different
  // user.
  struct ucred credentials {};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
      0) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

base::Status hand_over(const std::filesystem::path& socket_path, int timeout_ms) {
  QString name = QString::fromStdString(socket_path.string());
  QElapsedTimer timer;
  timer.start();
  // The running instance takes the lock before it listens: give it a moment.
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // Each attempt waits up to the full timeout, and the elapsed check below comes only after that
    // wait.
    if (socket.waitForConnected(timeout_ms)) {
      // Nothing is sent to a socket that is served by another user's process.
      if (!peer_is_this_user(socket.socketDescriptor())) {
        return base::Error("the instance socket belongs to another user");
      }
      socket.write(kRequest.data(), kRequest.size());
      socket.flush();
      QByteArray answer;
      // Reads until at least as many bytes as the answer has arrived or a wait times out, then
      // checks the answer by prefix.
      while (answer.size() < kAnswer.size() && socket.waitForReadyRead(timeout_ms)) {
        answer += socket.readAll();
      }
      if (answer.startsWith(kAnswer.toByteArray())) return base::ok();
      return base::Error("the running instance did not answer");
    }
    // Gives up only once more than timeout_ms has passed since the first attempt, and reports the
    // last socket error.
    if (timer.elapsed() > timeout_ms) {
      return base::Error(fmt::format("connecting to the running instance: {}",
                                     socket.errorString().toStdString()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::filesystem::path& folder, std::function<void()> on_reopen,
    std::chrono::milliseconds answer_timeout) {
  std::filesystem::path lock_path = folder / kLockName;
  std::filesystem::path socket_path = folder / kSocketName;
  // O_NOFOLLOW refuses a symbolic link at the lock path, and O_CLOEXEC keeps the descriptor out of
  // child processes.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return base::Error::from_errno(fmt::format("opening {}", lock_path.string()), errno);
  }
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->on_reopen_ = std::move(on_reopen);
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; the lock lasts as
  // long as lock_fd_ stays open.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    instance->lock_fd_ = fd;
    instance->role_ = Role::Primary;
    TRY_STATUS(instance->listen(socket_path));
    return instance;
  }
  int error = errno;
  ::close(fd);
  // Only a lock that is already held leads to the hand-over; any other flock error is returned.
  if (error != EWOULDBLOCK) {
    return base::Error::from_errno(fmt::format("locking {}", lock_path.string()), error);
  }
  base::Status handed =
      hand_over(socket_path, static_cast<int>(std::max<long long>(answer_timeout.count(), 1)));
  if (!handed.ok()) {
    return std::move(handed).error().context("handing over to the running lumivale");
  }
  // A handed-over instance keeps no lock and no server.
  instance->role_ = Role::HandedOver;
  return instance;
}

base::Status SingleInstance::listen(const std::filesystem::path& socket_path) {
  QString name = QString::fromStdString(socket_path.string());
  // A socket left by a run that crashed; the lock says nobody serves it.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  // UserAccessOption limits the socket file to its owning user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    return base::Error(fmt::format("listening on {}: {}", socket_path.string(),
                                   server_->errorString().toStdString()));
  }
  QObject::connect(server_, &QLocalServer::newConnection, this, [this] { serve_connection(); });
  return base::ok();
}

void SingleInstance::serve_connection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Each socket deletes itself once it disconnects, including after an abort.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Connections from other users are aborted before any of their data is read.
    if (!peer_is_this_user(socket->socketDescriptor())) {
      socket->abort();
      continue;
    }
    // The buffer is shared with the read handler, so bytes accumulate across readyRead signals.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      *buffer += socket->readAll();
      // More than 64 buffered bytes drops the connection without an answer.
      if (buffer->size() > 64) {
        socket->abort();
        return;
      }
      // Waits for a whole line; a line that does not start with the request gets no answer and is
      // just disconnected.
      if (!buffer->contains('\n')) return;
      if (buffer->startsWith(kRequest.toByteArray())) {
        socket->write(kAnswer.data(), kAnswer.size());
        socket->flush();
        // The counter and the callback run once per valid request, after the answer has been
        // written.
        ++reopen_requests_;
        if (on_reopen_) on_reopen_();
      }
      socket->disconnectFromServer();
    });
  }
}

SingleInstance::~SingleInstance() {
  // The server is closed first; closing the descriptor then releases the flock.
  if (server_ != nullptr) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace app::qt
