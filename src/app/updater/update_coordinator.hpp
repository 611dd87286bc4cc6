#pragma once

// The update coordinator: owns the update back end, decides whether update
// checks are configured, wires the "Check for Updates…" menu item, answers
// the back end as its delegate and, in a test build's test runs, writes
// every update event as one JSON line to a log file and may quit after one
// update cycle.
//
// One coordinator serves the process (pelorin_updater_initialize and
// pelorin_updater_shutdown); app::updater::initialize turns its start into
// the start-up notice. On Linux the back end is the null one: the start
// answers "unsupported", there is no notice, and the menu item stays
// enabled to say plainly that the program does not update itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/backend.hpp"
#include "app/updater/configuration.hpp"

namespace app::updater {

inline constexpr std::string_view kCheckForUpdatesTitle = "Check for Updates…";

// What "Check for Updates…" tells the user on Linux.
inline constexpr std::string_view kNoSelfUpdateSentence =
    "Lumivale does not update itself on Linux: new versions come the same way this one was "
    "installed.";

inline constexpr std::string_view kMissingMenuItemNotice =
    "Update checks were not set up because the \"Check for Updates…\" menu item was unavailable.";
inline constexpr std::string_view kNotConfiguredNotice =
    "Update support is present, but this build does not define the update feed address and the "
    "public signing key yet, so \"Check for Updates…\" stays disabled until release "
    "configuration is supplied.";
inline constexpr std::string_view kInitialisationFailedNotice =
    "The updater failed to initialise, so \"Check for Updates…\" has been disabled for this run.";

// Answer of a start. The numbers are those of the test log's peers.
enum class StartResult : int {
  Started = 0,
  NotConfigured = 1,
  NoMenuItem = 2,
  Unsupported = 3,
  // The back end refused to start (one line on standard error).
  Failed = 4,
};

// The "Check for Updates…" item as the coordinator sees it.
class UpdateMenuItem {
 public:
  enum class Target {
    // No target: choosing it does nothing.
    None,
    // The back end's user check.
    UpdaterCheck,
    // The sentence that the program does not update itself.
    NoSelfUpdateNotice,
  };
  virtual ~UpdateMenuItem() = default;
  virtual void set_title(std::string_view title) = 0;
  virtual void set_target(Target target) = 0;
  virtual void set_enabled(bool enabled) = 0;
};

// What the coordinator needs of the process; tests replace each.
struct CoordinatorServices {
  UpdaterBackendFactory backend_factory = null_backend_factory();
  BuildKind build = this_build();
  EnvironmentLookup environment = process_environment();
  BuiltInUpdaterValues built_in = built_in_updater_values();
  // Seconds since 1970.
  std::function<double()> now_seconds;
  // Runs `work` on the main thread's event loop after the current call
  // returns; inline when empty.
  std::function<void(std::function<void()> work)> post_to_event_loop;
  // Quits the application the way its Quit item does.
  std::function<void()> terminate;
  // One line on standard error by default.
  std::function<void(std::string_view line)> write_error_line;
};

// The further keys of one test log event, in the order they are added.
class EventFields {
 public:
  void text(std::string_view key, std::string_view value);
  void integer(std::string_view key, std::int64_t value);
  struct Field {
    std::string key;
    std::string text;
    std::optional<std::int64_t> integer;
  };
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

class PelorinUpdateCoordinator final : public UpdaterDelegate {
 public:
  // Makes the back end without starting it and reads the test switches.
  explicit PelorinUpdateCoordinator(CoordinatorServices services);
  ~PelorinUpdateCoordinator() override;
  PelorinUpdateCoordinator(const PelorinUpdateCoordinator&) = delete;
  PelorinUpdateCoordinator& operator=(const PelorinUpdateCoordinator&) = delete;

  // The feed address and the signing key, as this build may find them.
  UpdaterConfiguration configuration() const;
  bool has_updater_configuration() const { return configuration().configured(); }

  // Keeps the item and wires it; starts the back end at most once.
  StartResult start_with_menu_item(std::shared_ptr<UpdateMenuItem> item);
  // Titles the item; enabled: it runs the back end's user check.
  void configure_menu_item(UpdateMenuItem& item, bool enabled);

  // What the item runs when chosen with the updater as its target.
  void check_for_updates();

  // Appends one event to the test log (nothing without a log path).
  void append_test_event(std::string_view event,
                         const std::function<void(EventFields&)>& fields = {});
  // In test mode "probe": logs "probe-started" and asks for a background check.
  void start_test_probe_if_needed();

  bool is_started() const { return started_; }
  const UpdaterTestSettings& test_settings() const { return test_; }
  UpdaterBackend& backend() { return *backend_; }

  // --- UpdaterDelegate ---------------------------------------------------------
  std::optional<std::string> feed_address() const override;
  bool should_prompt_for_permission() const override;
  void did_find_valid_update(const UpdateItem& item) override;
  void did_not_find_update(const UpdateError& error) override;
  void did_finish_update_cycle(UpdateCheckKind kind,
                               const std::optional<UpdateError>& error) override;

 private:
  void write_error_line(std::string_view line) const;

  CoordinatorServices services_;
  std::unique_ptr<UpdaterBackend> backend_;
  std::weak_ptr<UpdateMenuItem> menu_item_;
  bool started_ = false;
  UpdaterTestSettings test_;
};

// The one line of an event: compact JSON with "event", the further keys and
// "timestamp" (seconds since 1970), then "\n".
base::Result<std::string> test_event_line(std::string_view event, const EventFields& fields,
                                          double timestamp);

// The services the process's coordinator is made with (before the first
// pelorin_updater_initialize); the defaults otherwise.
void set_process_coordinator_services(CoordinatorServices services);
// Makes the process's coordinator when there is none, then starts it with
// the item (may be null).
StartResult pelorin_updater_initialize(std::shared_ptr<UpdateMenuItem> item);
// Releases the process's coordinator. Safe to call more than once.
void pelorin_updater_shutdown();
// The process's coordinator; null before initialisation and after shutdown.
PelorinUpdateCoordinator* process_coordinator();

// Start-up's call: starts the coordinator with the item and answers the
// notice for the dashboard's first status line (none when started, and none
// on a platform without self-update).
std::optional<std::string> initialize(std::shared_ptr<UpdateMenuItem> item);

}  // namespace app::updater
