#pragma once

// The software-update machinery the coordinator drives, as an interface:
// made without starting, started once, asked for a check by the user or in
// the background, and answering through the coordinator's callbacks. On
// Linux the product has no such machinery: the null back end answers every
// start with "unsupported" and never downloads anything.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace app::updater {

// What a found update says of itself.
struct UpdateItem {
  std::string version;
  std::optional<std::string> display_version;
  std::optional<std::string> file_address;
};

// Why a check found nothing or failed.
struct UpdateError {
  std::string description;
  std::optional<std::string> domain;
  std::int64_t code = 0;
};

// Which kind of check a cycle was (the back end's own numbers).
using UpdateCheckKind = std::int64_t;

// The callbacks a back end makes, on the main thread.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual std::optional<std::string> feed_address() const = 0;
  // Whether to ask the user before the first check.
  virtual bool should_prompt_for_permission() const = 0;
  virtual void did_find_valid_update(const UpdateItem& item) = 0;
  virtual void did_not_find_update(const UpdateError& error) = 0;
  virtual void did_finish_update_cycle(UpdateCheckKind kind,
                                       const std::optional<UpdateError>& error) = 0;
};

enum class BackendStart { Started, Unsupported };

class UpdaterBackend {
 public:
  virtual ~UpdaterBackend() = default;
  // Whether this platform can update the program at all.
  virtual bool supported() const = 0;
  virtual base::Result<BackendStart> start() = 0;
  // A check the user asked for, with the back end's own interface.
  virtual void check_for_updates() = 0;
  // A check without any interface.
  virtual void check_for_updates_in_background() = 0;
  virtual bool can_check_for_updates() const = 0;
};

// Makes a back end bound to its delegate, without starting it.
using UpdaterBackendFactory =
    std::function<std::unique_ptr<UpdaterBackend>(UpdaterDelegate& delegate)>;

// The Linux product's back end: nothing to start, nothing to check.
class NullUpdaterBackend final : public UpdaterBackend {
 public:
  bool supported() const override { return false; }
  base::Result<BackendStart> start() override { return BackendStart::Unsupported; }
  void check_for_updates() override {}
  void check_for_updates_in_background() override {}
  bool can_check_for_updates() const override { return false; }
};

UpdaterBackendFactory null_backend_factory();

}  // namespace app::updater
