/*
 * Implements loopback-only TCP sockets and a lookup of which user and socket inode own the far end
 * of a local connection. Descriptor owns a file descriptor and closes it when reset, reassigned or
 * destroyed. TcpListener binds on the loopback address and hands out TcpConnections that record
 * both endpoints in host byte order. SocketOwnerLookup asks the kernel over a NETLINK_SOCK_DIAG
 * socket first and, when that socket cannot answer, scans /proc/net/tcp and /proc/net/tcp6.
 * Failing system calls become base::Error::system(errno).
 */
#include "platform/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace platform::loopback {
namespace {

// Endpoint holds address and port in host order; they are turned into network order only here, so
// port 8080 is stored as 8080 and passed through htons.
sockaddr_in to_sockaddr(Endpoint endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

Endpoint from_sockaddr(const sockaddr_in& address) {
  return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Any failure, or a socket that is not IPv4, gives nullopt. The name is fetched into
// sockaddr_storage, which fits every family, and copied into sockaddr_in only after the family is
// checked.
std::optional<Endpoint> socket_name(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  const int result = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
  if (result != 0 || storage.ss_family != AF_INET) return std::nullopt;
  sockaddr_in address{};
  std::memcpy(&address, &storage, sizeof address);
  return from_sockaddr(address);
}

// --- socket diagnostics over netlink -------------------------------------

enum class DiagOutcome { Found, Missing, Unavailable };

Descriptor open_diag_socket() {
  // The one-second receive timeout makes a lost reply end recv with an error instead of blocking;
  // diag_lookup then reports Unavailable.
  Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.valid()) {
    timeval timeout{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  return fd;
}

// Asks for the one socket whose local end is `socket_local` and whose
// remote end is `socket_remote`. Replies to earlier requests that timed out
// are told apart by their sequence number.
DiagOutcome diag_lookup(int fd, std::uint32_t sequence, const Endpoint& socket_local,
                        const Endpoint& socket_remote, SocketOwner& owner) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  // The request matches TCP over IPv4 in every state (~0u sets each state bit), by exact ports and
  // addresses; only the first word of the address arrays is used for IPv4, and the no-cookie value
  // makes the kernel match by the tuple alone.
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(socket_local.port);
  message.request.id.idiag_dport = htons(socket_remote.port);
  message.request.id.idiag_src[0] = htonl(socket_local.address);
  message.request.id.idiag_dst[0] = htonl(socket_remote.address);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return DiagOutcome::Unavailable;
  }
  // The alignment lets the start of the buffer be read as an nlmsghdr.
  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return DiagOutcome::Unavailable;
    auto remaining = static_cast<int>(received);
    // NLMSG_OK compares the header's unsigned length with the signed count;
    // clang, unlike g++, warns about that inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      // A reply left over from an earlier request that timed out carries an older sequence number
      // and is skipped.
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // ENOENT means the kernel knows no such socket; any other error code yields Unavailable,
        // which sends the caller to the /proc tables.
        return failure->error == -ENOENT ? DiagOutcome::Missing : DiagOutcome::Unavailable;
      }
      if (header->nlmsg_type == NLMSG_DONE) return DiagOutcome::Missing;
      // Messages too short to hold an inet_diag_msg are skipped rather than read past their end.
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      owner.uid = found->idiag_uid;
      owner.inode = found->idiag_inode;
      return DiagOutcome::Found;
    }
#pragma GCC diagnostic pop
  }
}

// --- /proc/net/tcp{,6} ----------------------------------------------------

bool parse_hex(std::string_view text, std::uint32_t& out) {
  // from_chars must use up the whole text, so "1F90x" fails, as does an empty field.
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "0100007F:1F90" (tcp) or the 32-digit form of tcp6, where only an
// IPv4-mapped address can stand for a loopback IPv4 peer. The kernel prints
// each 32-bit word of the address as it lies in memory.
std::optional<Endpoint> parse_proc_endpoint(std::string_view text) {
  // Example: "0100007F:1F90" gives port 0x1F90 = 8080 and raw 0x0100007F; on a little-endian host
  // that word lies in memory as network order, so ntohl yields 0x7F000001, which is 127.0.0.1.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  std::uint32_t port = 0;
  if (!parse_hex(text.substr(colon + 1), port) || port > 0xffff) return std::nullopt;
  std::uint32_t raw = 0;
  if (address.size() == 8) {
    if (!parse_hex(address, raw)) return std::nullopt;
  } else if (address.size() == 32) {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!parse_hex(address.substr(i * 8, 8), words[i])) return std::nullopt;
    }
    // Only an IPv4-mapped tcp6 address passes: two zero words, then the word whose memory bytes
    // are 00 00 ff ff. Any other IPv6 address gives nullopt and its line is skipped.
    if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0x0000ffffu)) return std::nullopt;
    raw = words[3];
  } else {
    return std::nullopt;
  }
  return Endpoint{ntohl(raw), static_cast<std::uint16_t>(port)};
}

// Runs of spaces and tabs count as one separator and leading blanks are dropped, so fields[1] is
// the local end, fields[2] the remote end, fields[7] the uid and fields[9] the inode.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Found, missing, or the table could not be read.
DiagOutcome proc_lookup(const char* table, const Endpoint& socket_local,
                        const Endpoint& socket_remote, SocketOwner& owner) {
  std::ifstream in(table);
  if (!in) return DiagOutcome::Unavailable;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    const auto fields = fields_of(line);
    // Lines too short to reach the inode column are skipped.
    if (fields.size() < 10) continue;
    const auto local = parse_proc_endpoint(fields[1]);
    const auto remote = parse_proc_endpoint(fields[2]);
    if (!local || !remote || !(*local == socket_local) || !(*remote == socket_remote)) continue;
    std::uint64_t uid = 0;
    std::uint64_t inode = 0;
    auto parse_decimal = [](std::string_view text, std::uint64_t& out) {
      const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
      return result.ec == std::errc() && result.ptr == text.data() + text.size();
    };
    if (!parse_decimal(fields[7], uid) || !parse_decimal(fields[9], inode)) continue;
    // The uid is narrowed to 32 bits to fit SocketOwner.
    owner.uid = static_cast<std::uint32_t>(uid);
    owner.inode = inode;
    return DiagOutcome::Found;
  }
  // bad() tells a read error apart from reaching the end; a table read through without a match is
  // Missing.
  return in.bad() ? DiagOutcome::Unavailable : DiagOutcome::Missing;
}

}  // namespace

Descriptor::~Descriptor() { reset(); }

// The self-check matters: without it reset would close the descriptor and release would then hand
// back -1.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Setting -1 keeps a later reset or the destructor from closing the same number twice; the result
// of close is not checked.
void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The flags are written only when O_NONBLOCK is set.
base::Status TcpConnection::set_blocking() {
  const int flags = ::fcntl(fd(), F_GETFL);
  if (flags < 0) return base::Error::system(errno);
  if ((flags & O_NONBLOCK) != 0 && ::fcntl(fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return base::Error::system(errno);
  }
  return base::ok();
}

base::Status TcpConnection::set_nonblocking() {
  const int flags = ::fcntl(fd(), F_GETFL);
  if (flags < 0 || ::fcntl(fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::Error::system(errno);
  }
  return base::ok();
}

base::Status TcpConnection::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // Example: 1500 ms gives tv_sec 1 and tv_usec 500000; a zero timeout means the socket option
  // never times out.
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return base::Error::system(errno);
  }
  return base::ok();
}

// A count of 0 means the peer ended the stream; a read timeout surfaces as an error, and only
// EINTR is retried.
base::Result<std::size_t> TcpConnection::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t received = ::recv(fd(), buffer, size, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EINTR) return base::Error::system(errno);
  }
}

base::Result<std::optional<std::size_t>> TcpConnection::read_available(char* buffer,
                                                                       std::size_t size) {
  for (;;) {
    const ssize_t received = ::recv(fd(), buffer, size, 0);
    // An empty optional means nothing is ready yet on a non-blocking socket, while 0 still means
    // end of stream.
    if (received >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(received));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return base::Error::system(errno);
  }
}

base::Status TcpConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on from where it stopped;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
    const ssize_t sent = ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return base::Error::system(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return base::ok();
}

base::Status TcpConnection::shutdown_sending() {
  // Only the sending half closes: the peer sees end of stream while this side can still read its
  // reply.
  if (::shutdown(fd(), SHUT_WR) != 0) return base::Error::system(errno);
  return base::ok();
}

base::Result<TcpListener> TcpListener::bind(std::uint16_t port) {
  Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::Error::system(errno);
  // Lets a restarted program listen again while old connections linger in
  // TIME_WAIT; a port another listener holds is still refused.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Binding on the loopback address keeps the port unreachable from other hosts; port 0 lets the
  // kernel pick one, which local_port then reports.
  const sockaddr_in address = to_sockaddr(Endpoint{kLoopbackAddress, port});
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return base::Error::system(errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return base::Error::system(errno);
  return TcpListener(std::move(fd));
}

std::optional<std::uint16_t> TcpListener::local_port() const {
  const auto local = socket_name(fd(), false);
  if (!local) return std::nullopt;
  return local->port;
}

base::Status TcpListener::set_nonblocking() {
  const int flags = ::fcntl(fd(), F_GETFL);
  if (flags < 0 || ::fcntl(fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::Error::system(errno);
  }
  return base::ok();
}

base::Result<TcpConnection> TcpListener::accept() {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  Descriptor fd(
      ::accept4(this->fd(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC));
  if (!fd.valid()) return base::Error::system(errno);
  Endpoint peer;
  if (storage.ss_family == AF_INET) {
    sockaddr_in address{};
    std::memcpy(&address, &storage, sizeof address);
    peer = from_sockaddr(address);
  }
  const Endpoint local = socket_name(fd.get(), false).value_or(Endpoint{});
  return TcpConnection(std::move(fd), local, peer);
}

// poll's result is dropped: the call returns alike on readiness, timeout or interruption, so the
// caller must still accept and classify the outcome.
void TcpListener::wait_for_connection(std::chrono::milliseconds timeout) const {
  pollfd entry{fd(), POLLIN, 0};
  ::poll(&entry, 1, static_cast<int>(timeout.count()));
}

// WouldBlock means nothing is pending, Retry that one connection failed or the call was
// interrupted, BackOff that descriptors or memory ran out; any other errno is Fatal.
AcceptFailure classify_accept_error(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptFailure::WouldBlock;
    // One connection went wrong before or while it was taken, or the call
    // was interrupted; Linux also passes pending network errors of the new
    // socket up through accept.
    case EINTR:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
      return AcceptFailure::Retry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::BackOff;
    default:
      return AcceptFailure::Fatal;
  }
}

// The netlink socket may fail to open here; peer_of tries again on each call.
SocketOwnerLookup::SocketOwnerLookup() : diag_(open_diag_socket()) {}

base::Result<std::optional<SocketOwner>> SocketOwnerLookup::peer_of(
    const TcpConnection& connection) {
  SocketOwner owner;
  if (!diag_.valid()) diag_ = open_diag_socket();
  if (diag_.valid()) {
    // The peer's own socket has the connection's peer as its local end and this side as its remote
    // end, hence the swapped arguments. Pre-incrementing gives every request a fresh sequence
    // number.
    switch (diag_lookup(diag_.get(), ++sequence_, connection.peer(), connection.local(), owner)) {
      case DiagOutcome::Found:
        return std::optional<SocketOwner>(owner);
      case DiagOutcome::Missing:
        return std::optional<SocketOwner>();
      case DiagOutcome::Unavailable:
        // Dropping the socket discards late replies with it and makes the next call open a new
        // one.
        diag_.reset();
        break;
    }
  }
  bool readable = false;
  // tcp6 is read too, because a peer socket on an IPv6 dual-stack listener is listed there with an
  // IPv4-mapped address.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    switch (proc_lookup(table, connection.peer(), connection.local(), owner)) {
      case DiagOutcome::Found:
        return std::optional<SocketOwner>(owner);
      case DiagOutcome::Missing:
        readable = true;
        break;
      case DiagOutcome::Unavailable:
        break;
    }
  }
  // An error only when neither table could be read; a match missing from a readable table gives an
  // empty optional.
  if (!readable) return base::Error("the kernel's socket table cannot be read");
  return std::optional<SocketOwner>();
}

base::Result<std::optional<SocketOwner>> peer_socket_owner(const TcpConnection& connection) {
  // Each call builds its own lookup and so opens a new netlink socket; a SocketOwnerLookup kept by
  // the caller reuses one.
  SocketOwnerLookup lookup;
  return lookup.peer_of(connection);
}

// The setting holds for the whole process, so writes to a closed socket fail with EPIPE instead of
// ending it.
void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform::loopback
