#pragma once

// The main thread's one AppState lives in a thread-local slot. Every window
// system callback reaches the state only by borrowing it here: exclusively
// (timers, actions, view events) or shared (the refresh request, drawing).
// The borrow flag is no lock: it catches re-entry on the main thread, which
// nested event loops (menus, dialogs) make real. Never keep a borrow while
// running such a loop: end the borrow first and borrow again afterwards.
//
// The slot starts empty, holds the state from install to tear-down, and at
// thread exit releases whatever is still in it; using it after that is a
// fatal programming error.

#include <memory>
#include <optional>
#include <utility>

#include "app/orchard/app_state.hpp"

namespace app {

class AppStateSlot {
 public:
  class Exclusive {
   public:
    Exclusive(Exclusive&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive();
    AppState& operator*() const { return *slot_->state_; }
    AppState* operator->() const { return slot_->state_.get(); }

   private:
    friend class AppStateSlot;
    explicit Exclusive(AppStateSlot* slot) : slot_(slot) {}
    AppStateSlot* slot_;
  };

  class Shared {
   public:
    Shared(Shared&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Shared& operator=(Shared&&) = delete;
    ~Shared();
    const AppState& operator*() const { return *slot_->state_; }
    const AppState* operator->() const { return slot_->state_.get(); }

   private:
    friend class AppStateSlot;
    explicit Shared(AppStateSlot* slot) : slot_(slot) {}
    AppStateSlot* slot_;
  };

  // This thread's slot.
  static AppStateSlot& current();

  // None when the slot is empty or already borrowed.
  std::optional<Exclusive> try_borrow_mut();
  // None when the slot is empty or borrowed exclusively.
  std::optional<Shared> try_borrow();

  bool has_state() const { return state_ != nullptr; }
  bool is_borrowed() const { return exclusive_ || shared_ > 0; }

  // Moves `state` in; a state already there is released first (in declared
  // order). Fatal while the slot is borrowed.
  void install(std::unique_ptr<AppState> state);
  // Takes the state out, leaving the slot empty. Fatal while borrowed.
  std::unique_ptr<AppState> take();

  AppStateSlot(const AppStateSlot&) = delete;
  AppStateSlot& operator=(const AppStateSlot&) = delete;

 private:
  AppStateSlot() = default;
  ~AppStateSlot();
  friend struct SlotHolder;

  std::unique_ptr<AppState> state_;
  int shared_ = 0;
  bool exclusive_ = false;
};

// Runs `action(AppState&)` with the state borrowed exclusively. Answers
// false without running it when there is no state or the state is in use (a
// nested callback), so the state is never borrowed twice.
template <class F>
bool with_app_state(F&& action) {
  auto borrow = AppStateSlot::current().try_borrow_mut();
  if (!borrow) return false;
  std::forward<F>(action)(**borrow);
  return true;
}

// The same with a shared borrow.
template <class F>
bool with_app_state_shared(F&& action) {
  auto borrow = AppStateSlot::current().try_borrow();
  if (!borrow) return false;
  std::forward<F>(action)(**borrow);
  return true;
}

}  // namespace app
