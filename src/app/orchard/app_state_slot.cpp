/*
 * Implements the per-thread slot with a counter of shared borrows and a flag for the exclusive
 * one, each undone by its borrow guard's destructor. Installing or taking while borrowed, or
 * reaching the slot after its thread's teardown, ends the process through fatal().
 */
#include "app/orchard/app_state_slot.hpp"

#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

[[noreturn]] void fatal(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed.
thread_local bool slot_destroyed = false;

}  // namespace

struct SlotHolder {
  AppStateSlot slot;
};

AppStateSlot::~AppStateSlot() {
  // The flag is set before the state is released, so a current() call made while the state is
  // destroyed aborts instead of reaching a destroyed holder.
  slot_destroyed = true;
  // Released here, at thread exit, so nothing of it outlives the thread.
  state_.reset();
}

AppStateSlot& AppStateSlot::current() {
  if (slot_destroyed) fatal("the application state slot was used after its thread ended");
  thread_local SlotHolder holder;
  return holder.slot;
}

AppStateSlot::Exclusive::~Exclusive() {
  // A moved-from guard has a null slot and releases nothing.
  if (slot_ != nullptr) slot_->exclusive_ = false;
}

AppStateSlot::Shared::~Shared() {
  if (slot_ != nullptr) --slot_->shared_;
}

std::optional<AppStateSlot::Exclusive> AppStateSlot::try_borrow_mut() {
  if (!state_ || is_borrowed()) return std::nullopt;
  exclusive_ = true;
  return Exclusive(this);
}

std::optional<AppStateSlot::Shared> AppStateSlot::try_borrow() {
  if (!state_ || exclusive_) return std::nullopt;
  ++shared_;
  return Shared(this);
}

void AppStateSlot::install(std::unique_ptr<AppState> state) {
  if (is_borrowed()) fatal("the application state was installed while it was borrowed");
  // The slot reads as borrowed while the old state is destroyed, so any callback reached from that
  // destruction finds it in use and does nothing.
  exclusive_ = true;
  state_.reset();
  state_ = std::move(state);
  exclusive_ = false;
}

std::unique_ptr<AppState> AppStateSlot::take() {
  if (is_borrowed()) fatal("the application state was taken while it was borrowed");
  return std::move(state_);
}

}  // namespace app
