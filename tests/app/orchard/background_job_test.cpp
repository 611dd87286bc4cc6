#include "app/orchard/background_job.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace app {
namespace {

using namespace std::chrono_literals;

// A job's value that says when it is let go of.
class Token {
 public:
  explicit Token(std::promise<void>* gone) : gone_(gone) {}
  Token(Token&& other) noexcept : gone_(std::exchange(other.gone_, nullptr)) {}
  Token& operator=(Token&&) = delete;
  ~Token() {
    if (gone_ != nullptr) gone_->set_value();
  }

 private:
  std::promise<void>* gone_;
};

// The job answers its stop with a value and waits until the value is gone.
// A drop that waits takes it while the handle still lives; a drop that has
// not waited took the value down with the handle (or never let it in), and
// then the job holds on until the test lets it go. So a drop that returns
// at once always finds the job still holding on.
TEST(BackgroundJob, DroppingTheHandleStopsTheJobAndWaitsForItToLetGo) {
  auto created = platform::StopSignal::create();
  ASSERT_TRUE(created.ok()) << created.error().chain();
  const auto stop = std::make_shared<const platform::StopSignal>(std::move(*created));
  auto [sender, receiver] = base::make_channel<Token>();
  std::promise<void> token_gone;
  std::future<void> token_went = token_gone.get_future();
  std::promise<void> let_go;
  std::shared_future<void> let_go_came = let_go.get_future().share();
  std::atomic<bool> ended{false};

  // The sender goes with the thread's copy of the job, after `ended` is set.
  std::thread job(
      [sender = std::move(sender), stop, &token_gone, &token_went, let_go_came, &ended] {
        pollfd raised{stop->wait_fd(), POLLIN, 0};
        while (::poll(&raised, 1, -1) < 0 && errno == EINTR) {
        }
        (void)sender.send(Token(&token_gone));
        token_went.wait();
        if (!sender.receiver_alive()) let_go_came.wait();
        ended = true;
      });

  {
    // Far longer than the job needs: a drop that waits sees it end.
    const BackgroundJob<Token> handle(std::move(receiver), stop, 60s);
  }
  const bool stop_raised = stop->raised();
  const bool job_ended = ended;
  // Lets a job that was left behind end.
  stop->raise();
  let_go.set_value();
  job.join();

  EXPECT_TRUE(stop_raised) << "the drop did not raise the job's stop";
  EXPECT_TRUE(job_ended) << "the drop returned while the job still held on";
}

}  // namespace
}  // namespace app
