#pragma once

// A scripted update back end: answers its start as told, counts the calls,
// and lets a test play the delegate callbacks a real back end would make.

#include <memory>
#include <string>
#include <vector>

#include "app/updater/backend.hpp"
#include "app/updater/update_coordinator.hpp"

namespace app::updater::testing {

struct FakeBackendScript {
  bool supported = true;
  std::optional<std::string> start_error;
  bool can_check = true;
  int starts = 0;
  int user_checks = 0;
  int background_checks = 0;
  UpdaterDelegate* delegate = nullptr;
};

class FakeUpdaterBackend final : public UpdaterBackend {
 public:
  FakeUpdaterBackend(std::shared_ptr<FakeBackendScript> script, UpdaterDelegate& delegate)
      : script_(std::move(script)) {
    script_->delegate = &delegate;
  }
  bool supported() const override { return script_->supported; }
  base::Result<BackendStart> start() override {
    ++script_->starts;
    if (script_->start_error) return base::Error(*script_->start_error);
    return BackendStart::Started;
  }
  void check_for_updates() override { ++script_->user_checks; }
  void check_for_updates_in_background() override { ++script_->background_checks; }
  bool can_check_for_updates() const override { return script_->can_check; }

 private:
  std::shared_ptr<FakeBackendScript> script_;
};

inline UpdaterBackendFactory fake_backend_factory(std::shared_ptr<FakeBackendScript> script) {
  return [script](UpdaterDelegate& delegate) {
    return std::make_unique<FakeUpdaterBackend>(script, delegate);
  };
}

// The menu item as a record of what the coordinator did to it.
class RecordingMenuItem final : public UpdateMenuItem {
 public:
  void set_title(std::string_view text) override { title = std::string(text); }
  void set_target(Target chosen) override { target = chosen; }
  void set_enabled(bool on) override { enabled = on; }
  std::string title = "Check for Updates…";
  Target target = Target::None;
  bool enabled = false;
};

}  // namespace app::updater::testing
