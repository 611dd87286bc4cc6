/*
 * Exercises the loopback TCP wrapper end to end on a real socket. It binds a listener, connects a
 * plain client socket through connect_to, and picks up the server side with accept_one. The tests
 * then check both endpoints, a read timeout, finding which local process owns the peer socket, and
 * failing a write to a reset peer without being killed by SIGPIPE. A last table-style test sorts
 * accept errno values into the four AcceptFailure kinds.
 */
#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace loopback = platform::loopback;
using loopback::AcceptFailure;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Works with a nonblocking listener: a failed accept waits up to 100 ms for a connection and tries
// again, with no limit of its own.
loopback::TcpConnection accept_one(loopback::TcpListener& listener) {
  for (;;) {
    auto accepted = listener.accept();
    if (accepted.ok()) return std::move(*accepted);
    listener.wait_for_connection(std::chrono::milliseconds(100));
  }
}

TEST(Loopback, ListensOnLoopbackAndNamesBothEnds) {
  // Port 0 lets the system choose a free port, which local_port then reports.
  auto listener = loopback::TcpListener::bind(0);
  ASSERT_TRUE(listener.ok()) << listener.error().chain();
  ASSERT_TRUE(listener->set_nonblocking().ok());
  const auto port = listener->local_port();
  ASSERT_TRUE(port && *port != 0);

  // A second bind to a port already in use must fail, and its error text must be the plain system
  // message.
  auto taken = loopback::TcpListener::bind(*port);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().chain(), "Address already in use");

  const int client = connect_to(*port);
  ASSERT_GE(client, 0);
  auto connection = accept_one(*listener);
  EXPECT_EQ(connection.local(), (loopback::Endpoint{loopback::kLoopbackAddress, *port}));
  EXPECT_EQ(connection.peer().address, loopback::kLoopbackAddress);
  EXPECT_NE(connection.peer().port, 0);

  // With a 200 ms read timeout, a read on a connection that has received nothing must fail with
  // the try-again code rather than block.
  ASSERT_TRUE(connection.set_blocking().ok());
  ASSERT_TRUE(connection.set_read_timeout(std::chrono::milliseconds(200)).ok());
  char buffer[16];
  auto timed_out = connection.read(buffer, sizeof buffer);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().code(), std::errc::resource_unavailable_try_again);

  ASSERT_EQ(::send(client, "hi", 2, 0), 2);
  auto got = connection.read(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string_view(buffer, *got), "hi");
  ::close(client);
}

TEST(Loopback, FindsTheOwnerOfThePeerSocket) {
  auto listener = loopback::TcpListener::bind(0);
  ASSERT_TRUE(listener.ok());
  const int client = connect_to(*listener->local_port());
  ASSERT_GE(client, 0);
  auto connection = accept_one(*listener);

  // The client socket lives in this process, so its owner's uid must be this process's effective
  // uid.
  auto owner = loopback::peer_socket_owner(connection);
  ASSERT_TRUE(owner.ok()) << owner.error().chain();
  ASSERT_TRUE(owner->has_value());
  EXPECT_EQ((*owner)->uid, ::geteuid());
  EXPECT_NE((*owner)->inode, 0u);

  // Once the client's process has let go of its socket, the table can no
  // longer say whose it was.
  ::close(client);
  // The socket table is not updated the moment the client closes, so this polls every 2 ms for up
  // to 10 s until the owner is missing or has inode 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool attributed = true;
  while (attributed && std::chrono::steady_clock::now() < deadline) {
    auto gone = loopback::peer_socket_owner(connection);
    ASSERT_TRUE(gone.ok());
    attributed = gone->has_value() && (*gone)->inode != 0;
    if (attributed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(attributed);
}

TEST(Loopback, WritingToAPeerThatLeftFailsWithoutASignal) {
  // SIGPIPE is set back to its default action, so a write that raised it would end the test
  // program; the saved action is put back at the end.
  struct sigaction saved {};
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &deflt, &saved);

  auto listener = loopback::TcpListener::bind(0);
  ASSERT_TRUE(listener.ok());
  const int client = connect_to(*listener->local_port());
  ASSERT_GE(client, 0);
  auto connection = accept_one(*listener);
  // Linger on with a zero timeout makes close reset the connection instead of closing it cleanly.
  linger abort_on_close{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(client);
  // The reset arrives at some point; every write until then succeeds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  base::Status status = base::ok();
  // Keeps writing 4096-byte chunks until one fails or 10 s pass, since the writes sent before the
  // reset arrives still succeed.
  while (status.ok() && std::chrono::steady_clock::now() < deadline) {
    status = connection.write_all(std::string(4096, 'x'));
  }
  EXPECT_FALSE(status.ok());
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// EAGAIN means wait for the next connection, errors tied to one connection mean retry, running out
// of descriptors or memory means back off, and errors about the socket or its arguments are fatal.
TEST(Loopback, SortsAcceptFailures) {
  EXPECT_EQ(loopback::classify_accept_error(EAGAIN), AcceptFailure::WouldBlock);
  for (int err : {EINTR, ECONNABORTED, EPROTO, EPERM, ENETDOWN, EHOSTUNREACH}) {
    EXPECT_EQ(loopback::classify_accept_error(err), AcceptFailure::Retry) << err;
  }
  for (int err : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    EXPECT_EQ(loopback::classify_accept_error(err), AcceptFailure::BackOff) << err;
  }
  for (int err : {EBADF, EINVAL, ENOTSOCK, EFAULT}) {
    EXPECT_EQ(loopback::classify_accept_error(err), AcceptFailure::Fatal) << err;
  }
}

}  // namespace
