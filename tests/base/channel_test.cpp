/*
 * Checks the channel from base::make_channel. Copies of the sender all feed one receiver, and
 * values arrive in send order. The receiver reports closed only once every sender is gone and the
 * queue is drained, and RecvStatus tells empty, timed-out and closed apart. A blocking or timed
 * receive is woken both by a send and by the last sender going away, and send returns false once
 * the receiver is gone.
 */
#include "base/channel.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndClosesWhenSendersGo) {
  auto [sender, receiver] = base::make_channel<int>();
  {
    auto second = sender;
    second.send(1);
    sender.send(2);
  }
  EXPECT_FALSE(receiver.closed());
  { auto dropped = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_TRUE(receiver.closed());
  base::RecvStatus status{};
  EXPECT_EQ(receiver.try_recv(&status), std::nullopt);
  EXPECT_EQ(status, base::RecvStatus::Closed);
}

TEST(Channel, TimeoutAndEmptyAreNotClosed) {
  auto [sender, receiver] = base::make_channel<int>();
  base::RecvStatus status{};
  EXPECT_EQ(receiver.try_recv(&status), std::nullopt);
  EXPECT_EQ(status, base::RecvStatus::Empty);
  EXPECT_EQ(receiver.recv_timeout(5ms, &status), std::nullopt);
  EXPECT_EQ(status, base::RecvStatus::Timeout);
}

TEST(Channel, BlockingReceiveWakesOnSendFromAnotherThread) {
  auto [sender, receiver] = base::make_channel<std::string>();
  // The sender lives only inside the thread's lambda, so after the thread ends the second recv
  // sees a closed channel instead of blocking.
  std::thread producer([s = std::move(sender)] { s.send("hello"); });
  EXPECT_EQ(receiver.recv(), "hello");
  producer.join();
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, AWaitingReceiverWakesWhenTheLastSenderGoes) {
  // The worker and the reload thread end only because of this wake-up.
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "recv_timeout" : "recv");
    auto [sender, receiver] = base::make_channel<int>();
    std::promise<void> waiting;
    std::thread dropper([s = std::move(sender), ready = waiting.get_future()]() mutable {
      ready.wait();
      auto gone = std::move(s);
    });
    waiting.set_value();
    base::RecvStatus status{};
    if (timed) {
      // The 60 s limit is far longer than the drop takes, so getting Closed rather than Timeout
      // shows that the sender going away ended the wait.
      EXPECT_EQ(receiver.recv_timeout(60s, &status), std::nullopt);
      EXPECT_EQ(status, base::RecvStatus::Closed);
    } else {
      EXPECT_EQ(receiver.recv(), std::nullopt);
    }
    dropper.join();
    EXPECT_TRUE(receiver.closed());
  }
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = base::make_channel<int>();
  EXPECT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
  EXPECT_FALSE(sender.receiver_alive());
}

}  // namespace
