/*
 * Queues values from any number of Sender copies to a single Receiver through one mutex-guarded
 * Shared block that make_channel creates and both ends hold. Each live Sender counts itself in
 * `senders`, and the last one to go wakes every waiter so that a blocked receive can report the
 * close. The Receiver clears `receiver_alive` and empties the queue when it goes. After that, any
 * send returns false.
 */
#pragma once

// An unbounded channel with many senders and one receiver. The receiver sees
// "closed" once every Sender is gone and the queue is drained; a send fails
// once the Receiver is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

// Value: one was received. Empty: nothing is queued but senders remain (try_recv only). Timeout:
// the deadline passed. Closed: no senders are left and the queue is drained.
enum class RecvStatus { Value, Empty, Timeout, Closed };

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  // Counts live Sender objects. A moved-from Sender holds no Shared and is not counted.
  std::size_t senders = 0;
  // Cleared once by the Receiver's close and never set again.
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  // Takes over the count held by `other`, which is left without Shared, so its destructor detaches
  // nothing.
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  // Taking the argument by value covers both copy and move. The swapped-out old state is detached
  // when `other` is destroyed.
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone; the value is dropped then.
  bool send(T value) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(value));
    }
    // Notifying after the lock is released lets the woken receiver take the mutex at once.
    shared_->ready.notify_one();
    return true;
  }

  bool receiver_alive() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }
  void attach() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    // Waking every waiter lets a blocked recv see senders at zero and return absent.
    if (last) shared_->ready.notify_all();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    // Closes the current channel first, so its senders see the receiver gone.
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; absent once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    // Keeps waiting only while the queue is empty and senders remain. Values queued before the
    // last sender left are still returned before absent.
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // Waits at most `timeout`. `status` tells why no value came.
  template <class Rep, class Period>
  std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout,
                                RecvStatus* status = nullptr) {
    return recv_until(std::chrono::steady_clock::now() + timeout, status);
  }

  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline,
                              RecvStatus* status = nullptr) {
    std::unique_lock lock(shared_->mutex);
    bool ready = shared_->ready.wait_until(
        lock, deadline, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (!ready) {
      if (status) *status = RecvStatus::Timeout;
      return std::nullopt;
    }
    auto value = pop_locked();
    // The predicate held, so an empty pop here can only mean the channel is closed and drained.
    if (status) *status = value ? RecvStatus::Value : RecvStatus::Closed;
    return value;
  }

  // Never blocks.
  std::optional<T> try_recv(RecvStatus* status = nullptr) {
    std::lock_guard lock(shared_->mutex);
    auto value = pop_locked();
    if (status) {
      *status = value ? RecvStatus::Value
                      : (shared_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty);
    }
    return value;
  }

  // True once every sender is gone and nothing is left to receive.
  bool closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->senders == 0 && shared_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  std::optional<T> pop_locked() {
    if (shared_->queue.empty()) return std::nullopt;
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }
  void close() {
    if (!shared_) return;
    // The taken values are destroyed when `dropped` leaves scope, after the mutex is released. An
    // element whose destructor locks this mutex (a queued Sender does) therefore cannot deadlock.
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace base
