#pragma once

// TCP on the IPv4 loopback interface, on plain POSIX sockets: a listener, its
// accepted connections, and the lookup of who owns the socket at the other
// end of a connection (loopback peers are local processes, so the kernel's
// socket table knows their user).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace platform::loopback {

// An IPv4 address and port, both in host byte order.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// 127.0.0.1 in host byte order.
inline constexpr std::uint32_t kLoopbackAddress = 0x7f000001u;

// Owns one descriptor and closes it when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

class TcpConnection {
 public:
  TcpConnection(Descriptor fd, Endpoint local, Endpoint peer)
      : fd_(std::move(fd)), local_(local), peer_(peer) {}

  int fd() const { return fd_.get(); }
  const Endpoint& local() const { return local_; }
  const Endpoint& peer() const { return peer_; }

  base::Status set_blocking();
  base::Status set_nonblocking();
  // Every later read fails with the system's timeout error after `timeout`
  // without data.
  base::Status set_read_timeout(std::chrono::milliseconds timeout);
  // Up to `size` bytes; 0 once the peer closed its side. Interrupted reads
  // are retried.
  base::Result<std::size_t> read(char* buffer, std::size_t size);
  // The same on a non-blocking connection: nothing when no byte is there yet.
  base::Result<std::optional<std::size_t>> read_available(char* buffer, std::size_t size);
  // All of `bytes`, never raising SIGPIPE when the peer is gone.
  base::Status write_all(std::string_view bytes);
  // Ends this side's sending: the peer reads end-of-file after what was
  // written, while this side can still read.
  base::Status shutdown_sending();

 private:
  Descriptor fd_;
  Endpoint local_;
  Endpoint peer_;
};

class TcpListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: a port the system picks). Errors carry
  // the system's own text ("Address already in use").
  static base::Result<TcpListener> bind(std::uint16_t port);

  int fd() const { return fd_.get(); }
  // The port actually bound, absent when the system cannot say.
  std::optional<std::uint16_t> local_port() const;
  base::Status set_nonblocking();
  // One pending connection. Errors carry the errno code (see
  // classify_accept_error); the connection comes back in blocking mode.
  base::Result<TcpConnection> accept();
  // Returns once a connection may be pending, or after `timeout`.
  void wait_for_connection(std::chrono::milliseconds timeout) const;

 private:
  explicit TcpListener(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

// What an accept loop should do after accept failed with `err`.
enum class AcceptFailure : std::uint8_t {
  // Nothing is pending: wait for the next connection.
  WouldBlock,
  // The failure concerned one connection or one call (reset by its client,
  // a signal, a network hiccup): accept again at once.
  Retry,
  // Descriptors or memory ran short: accept again after a short pause.
  BackOff,
  // The listener itself is unusable.
  Fatal,
};
AcceptFailure classify_accept_error(int err);

// The owner of a socket as the kernel's socket table records it. A socket
// whose process has already closed it has inode 0 and no meaningful user.
struct SocketOwner {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const SocketOwner&, const SocketOwner&) = default;
};

// Looks up the socket at the other end of a loopback connection (the one
// whose local end is `connection.peer()` and whose remote end is
// `connection.local()`): through the kernel's socket diagnostics, else
// through /proc/net/tcp and /proc/net/tcp6. Absent when the table holds no
// such socket; an error when neither source can be read. Keeps its
// diagnostics socket open between lookups, so that a server asking for
// every connection needs no new descriptor each time.
class SocketOwnerLookup {
 public:
  SocketOwnerLookup();
  base::Result<std::optional<SocketOwner>> peer_of(const TcpConnection& connection);

 private:
  Descriptor diag_;
  std::uint32_t sequence_ = 0;
};

// One lookup with a socket of its own.
base::Result<std::optional<SocketOwner>> peer_socket_owner(const TcpConnection& connection);

// Sets SIGPIPE to be ignored for the whole process, so that writing to a
// peer that went away fails with EPIPE instead of ending the program.
void ignore_sigpipe();

}  // namespace platform::loopback
