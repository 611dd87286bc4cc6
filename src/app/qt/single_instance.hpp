#pragma once

// One running application per user: the first launch holds a lock and
// listens on a local socket; a later launch finds the lock taken, asks the
// running one to reopen (it shows its dashboard, as a click on a Dock icon
// would) and exits. This also keeps two hook collectors from fighting over
// the same port.
//
// The lock and the socket live in the user's private folder (mode 0700,
// owned by the user; the session's runtime folder where it has one, so every
// terminal of the session finds the same lock), and each side checks that the other runs as the
// same user, so another user can neither squat the name nor send requests.

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

class QLocalServer;

namespace app::qt {

class SingleInstance : public QObject {
 public:
  enum class Role {
    // This is the running instance; reopen requests arrive through the callback.
    Primary,
    // Another instance took the request; this one should exit.
    HandedOver,
  };

  // Takes the instance lock in `folder`, or hands a reopen request to the
  // instance that holds it. Fails when the folder cannot be used or when the
  // running instance does not answer within `answer_timeout` (it answers
  // once its start-up has reached the event loop).
  static base::Result<std::unique_ptr<SingleInstance>> acquire(
      const std::filesystem::path& folder, std::function<void()> on_reopen,
      std::chrono::milliseconds answer_timeout = std::chrono::seconds(30));

  ~SingleInstance() override;

  Role role() const { return role_; }
  std::size_t reopen_requests() const { return reopen_requests_; }

  static constexpr const char* kLockName = "instance.lock";
  static constexpr const char* kSocketName = "instance.socket";

 private:
  SingleInstance() = default;
  base::Status listen(const std::filesystem::path& socket_path);
  void serve_connection();

  Role role_ = Role::Primary;
  int lock_fd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void()> on_reopen_;
  std::size_t reopen_requests_ = 0;
};

}  // namespace app::qt
