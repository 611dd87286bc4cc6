/*
 * Runs the updater for the process: builds the back end from the services' factory, wires the
 * "Check for Updates…" item according to back-end support and configuration, starts the back end
 * once, and answers the back end as its delegate. In test runs with a log path, each delegate
 * callback appends one JSON line built by test_event_line, and after an update cycle the
 * coordinator may quit through the terminate service. A function-local static slot holds the
 * process's one coordinator, made lazily by pelorin_updater_initialize from services set
 * beforehand; initialize maps the StartResult to the start-up notice.
 */
#include "app/updater/update_coordinator.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "platform/append_file.hpp"

namespace app::updater {

// The delegate is ignored; the null back end needs nothing from the coordinator.
UpdaterBackendFactory null_backend_factory() {
  return [](UpdaterDelegate&) { return std::make_unique<NullUpdaterBackend>(); };
}

// A text field carries no integer, so test_event_line writes it as a string.
void EventFields::text(std::string_view key, std::string_view value) {
  fields_.push_back({std::string(key), std::string(value), std::nullopt});
}

// An integer field leaves the text empty; the set integer is what test_event_line checks.
void EventFields::integer(std::string_view key, std::int64_t value) {
  fields_.push_back({std::string(key), {}, value});
}

// Keys come out as "event" first, then the fields in the order they were added, then "timestamp"
// last.
base::Result<std::string> test_event_line(std::string_view event, const EventFields& fields,
                                          double timestamp) {
  base::json::Writer writer(base::json::Style::Compact);
  writer.begin_object();
  writer.key("event").value(event);
  for (const EventFields::Field& field : fields.fields()) {
    writer.key(field.key);
    if (field.integer) {
      writer.value(*field.integer);
    } else {
      writer.value(field.text);
    }
  }
  writer.key("timestamp").value(timestamp);
  writer.end_object();
  auto text = std::move(writer).finish();
  // A writer failure is passed on as the error, with no newline appended.
  if (!text.ok()) return std::move(text).error();
  return std::move(text).value() + "\n";
}

PelorinUpdateCoordinator::PelorinUpdateCoordinator(CoordinatorServices services)
    : services_(std::move(services)) {
  // An empty factory is replaced, and a factory answering null is replaced below, so backend_ is
  // never null and later calls dereference it unchecked.
  if (!services_.backend_factory) services_.backend_factory = null_backend_factory();
  backend_ = services_.backend_factory(*this);
  if (!backend_) backend_ = std::make_unique<NullUpdaterBackend>();
  // The test switches are read once here; later environment changes are not seen by this
  // coordinator.
  test_ = read_updater_test_settings(services_.build, services_.environment);
}

PelorinUpdateCoordinator::~PelorinUpdateCoordinator() = default;

void PelorinUpdateCoordinator::write_error_line(std::string_view line) const {
  if (services_.write_error_line) {
    services_.write_error_line(line);
    return;
  }
  // The precision form prints exactly line.size() bytes, since a string_view need not be
  // null-terminated.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

UpdaterConfiguration PelorinUpdateCoordinator::configuration() const {
  // Resolved afresh on each call, so has_updater_configuration and feed_address both see the
  // current environment.
  return resolve_updater_configuration(services_.built_in, services_.build, services_.environment);
}

void PelorinUpdateCoordinator::configure_menu_item(UpdateMenuItem& item, bool enabled) {
  item.set_title(kCheckForUpdatesTitle);
  item.set_target(enabled ? UpdateMenuItem::Target::UpdaterCheck : UpdateMenuItem::Target::None);
  item.set_enabled(enabled);
}

StartResult PelorinUpdateCoordinator::start_with_menu_item(std::shared_ptr<UpdateMenuItem> item) {
  if (!item) return StartResult::NoMenuItem;
  menu_item_ = item;
  // Support is checked before configuration: an unsupported back end gets the notice target even
  // in a build without a feed address.
  if (!backend_->supported()) {
    // Nothing can be configured or started here; the item says so when chosen.
    item->set_title(kCheckForUpdatesTitle);
    item->set_target(UpdateMenuItem::Target::NoSelfUpdateNotice);
    item->set_enabled(true);
    return StartResult::Unsupported;
  }
  if (!has_updater_configuration()) {
    configure_menu_item(*item, false);
    return StartResult::NotConfigured;
  }
  configure_menu_item(*item, true);
  // Repeated calls only rewire the item. After a failed start, started_ stays false and a later
  // call tries again; the item keeps the enabled updater target set just above, which initialize
  // then clears.
  if (!started_) {
    auto started = backend_->start();
    if (!started.ok()) {
      write_error_line(fmt::format("starting the updater failed: {}", started.error().chain()));
      return StartResult::Failed;
    }
    // The title is already set by configure_menu_item; started_ stays false here too.
    if (started.value() == BackendStart::Unsupported) {
      item->set_target(UpdateMenuItem::Target::NoSelfUpdateNotice);
      item->set_enabled(true);
      return StartResult::Unsupported;
    }
    started_ = true;
    start_test_probe_if_needed();
  }
  // Reached on every successful call, so the enabled state follows the back end's current answer.
  item->set_enabled(backend_->can_check_for_updates());
  return StartResult::Started;
}

void PelorinUpdateCoordinator::check_for_updates() {
  // Before a successful start, choosing the item does nothing.
  if (started_) backend_->check_for_updates();
}

void PelorinUpdateCoordinator::append_test_event(std::string_view event,
                                                 const std::function<void(EventFields&)>& fields) {
  // Without a log path the fields callback is not even invoked.
  if (!test_.log_path || test_.log_path->empty()) return;
  EventFields extra;
  if (fields) fields(extra);
  // The injected clock wins; otherwise the system clock gives seconds since the epoch as a
  // fraction.
  const double now =
      services_.now_seconds
          ? services_.now_seconds()
          : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  auto line = test_event_line(event, extra, now);
  if (!line.ok()) {
    write_error_line(
        fmt::format("serialising the update test event failed: {}", line.error().chain()));
    return;
  }
  const std::filesystem::path& path = *test_.log_path;
  // The folders first; a failure here shows in the append below.
  if (path.has_parent_path()) (void)platform::create_directories(path.parent_path());
  auto appended = platform::append_to_file(path, line.value());
  if (!appended.ok()) {
    write_error_line(fmt::format("appending the update test event to {} failed: {}", path.string(),
                                 appended.error().chain()));
  }
}

void PelorinUpdateCoordinator::start_test_probe_if_needed() {
  // A missing mode compares unequal to "probe", so only the exact mode "probe" starts the probe.
  if (test_.mode != "probe") return;
  append_test_event("probe-started");
  backend_->check_for_updates_in_background();
}

std::optional<std::string> PelorinUpdateCoordinator::feed_address() const {
  return configuration().feed_address;
}

// Any test mode at all, not just "probe", suppresses the permission prompt.
bool PelorinUpdateCoordinator::should_prompt_for_permission() const { return !test_.mode; }

void PelorinUpdateCoordinator::did_find_valid_update(const UpdateItem& item) {
  append_test_event("did-find-valid-update", [&](EventFields& fields) {
    fields.text("version", item.version);
    if (item.display_version) fields.text("displayVersion", *item.display_version);
    if (item.file_address) fields.text("fileURL", *item.file_address);
  });
}

void PelorinUpdateCoordinator::did_not_find_update(const UpdateError& error) {
  append_test_event("did-not-find-update", [&](EventFields& fields) {
    fields.text("description", error.description);
    if (error.domain) fields.text("domain", *error.domain);
    fields.integer("code", error.code);
  });
}

void PelorinUpdateCoordinator::did_finish_update_cycle(UpdateCheckKind kind,
                                                       const std::optional<UpdateError>& error) {
  append_test_event("did-finish-update-cycle", [&](EventFields& fields) {
    // The check kind is logged as its number.
    fields.integer("updateCheck", kind);
    if (error) {
      fields.text("description", error->description);
      // Unlike did_not_find_update, a missing domain is written as an empty string instead of
      // being left out.
      fields.text("domain", error->domain.value_or(""));
      fields.integer("code", error->code);
    }
  });
  if (!test_.exit_after_cycle) return;
  // The quit waits until this callback has returned.
  std::function<void()> terminate = services_.terminate;
  if (!terminate) return;
  if (services_.post_to_event_loop) {
    // Without an event loop, terminate runs synchronously inside this callback.
    services_.post_to_event_loop(std::move(terminate));
  } else {
    terminate();
  }
}

// --- The process's one coordinator ---------------------------------------------

namespace {

struct ProcessCoordinator {
  CoordinatorServices services;
  std::unique_ptr<PelorinUpdateCoordinator> coordinator;
};

ProcessCoordinator& process_slot() {
  // Constructed on first use, so the default services apply unless
  // set_process_coordinator_services ran first.
  static ProcessCoordinator slot;
  return slot;
}

}  // namespace

void set_process_coordinator_services(CoordinatorServices services) {
  // Only a coordinator made afterwards uses these; an existing one keeps the copy it was built
  // with.
  process_slot().services = std::move(services);
}

StartResult pelorin_updater_initialize(std::shared_ptr<UpdateMenuItem> item) {
  ProcessCoordinator& slot = process_slot();
  if (!slot.coordinator) {
    // The slot's services are copied into the coordinator, so the slot keeps its own copy for any
    // later coordinator.
    slot.coordinator = std::make_unique<PelorinUpdateCoordinator>(slot.services);
  }
  return slot.coordinator->start_with_menu_item(std::move(item));
}

// The next pelorin_updater_initialize makes a fresh coordinator, which starts the back end again.
void pelorin_updater_shutdown() { process_slot().coordinator.reset(); }

PelorinUpdateCoordinator* process_coordinator() { return process_slot().coordinator.get(); }

std::optional<std::string> initialize(std::shared_ptr<UpdateMenuItem> item) {
  // A null item gives the notice without making a coordinator.
  if (!item) return std::string(kMissingMenuItemNotice);
  // The reference is taken before the pointer is moved away so the item can still be disabled on
  // failure.
  UpdateMenuItem& kept = *item;
  switch (pelorin_updater_initialize(std::move(item))) {
    case StartResult::Started:
    // The unsupported case has no notice; the item already points at the no-self-update sentence.
    case StartResult::Unsupported:
      return std::nullopt;
    case StartResult::NotConfigured:
      return std::string(kNotConfiguredNotice);
    case StartResult::NoMenuItem:
    case StartResult::Failed:
      break;
  }
  // Both failing results end here: the item gets no target and is disabled.
  kept.set_target(UpdateMenuItem::Target::None);
  kept.set_enabled(false);
  return std::string(kInitialisationFailedNotice);
}

}  // namespace app::updater
