#pragma once

// The main thread's handle of a job that runs on a thread of its own and
// hands back one outcome. A job may start programs; the program must not
// outlive the application, yet its quit must stay quick. So dropping the
// handle before the outcome was taken raises the job's stop and waits, at
// most a given time, for the job to let go of its end of the channel: a job
// that honours its stop has by then ended what it started. A job that
// outlasts the wait runs on with nothing but its own copies.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/channel.hpp"
#include "platform/stop_signal.hpp"

namespace app {

template <class T>
class BackgroundJob {
 public:
  // `outcome` receives what the job sends; the job holds the channel's only
  // sender and a share of `stop`, which it watches.
  BackgroundJob(base::Receiver<T> outcome, std::shared_ptr<const platform::StopSignal> stop,
                std::chrono::milliseconds stop_wait)
      : outcome_(std::move(outcome)), stop_(std::move(stop)), stop_wait_(stop_wait) {}

  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  ~BackgroundJob() {
    if (ended_) return;
    if (stop_) stop_->raise();
    const auto deadline = std::chrono::steady_clock::now() + stop_wait_;
    base::RecvStatus status = base::RecvStatus::Value;
    // An outcome sent meanwhile is dropped: the job is over only once its
    // sender is gone.
    while (status == base::RecvStatus::Value) (void)outcome_.recv_until(deadline, &status);
  }

  // Never blocks. The outcome once the job has sent it; nothing while it
  // runs, and nothing with `ended_without_outcome` set when it ended (or
  // was dropped unrun) without sending one.
  std::optional<T> try_take(bool& ended_without_outcome) {
    base::RecvStatus status = base::RecvStatus::Empty;
    std::optional<T> outcome = outcome_.try_recv(&status);
    ended_without_outcome = !outcome && status == base::RecvStatus::Closed;
    if (outcome || ended_without_outcome) ended_ = true;
    return outcome;
  }

 private:
  base::Receiver<T> outcome_;
  std::shared_ptr<const platform::StopSignal> stop_;
  std::chrono::milliseconds stop_wait_;
  bool ended_ = false;
};

}  // namespace app
