#pragma once

// A test client that speaks to the hook collector in exact bytes over a raw
// loopback socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/readiness.hpp"
#include "platform/unique_fd.hpp"
#include "tracking/claude/hooks/runtime.hpp"

namespace hooks_test {

// How many times `line` stands in `text` (what the collector printed, say).
inline std::size_t count_lines(const std::string& text, std::string_view line) {
  std::size_t count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// How the client ends its side after sending.
enum class After : std::uint8_t {
  // Keeps its side open and waits for the answer (a well-behaved client).
  Wait,
  // Shuts its sending side (the server reads end-of-file) and waits.
  HalfClose,
};

inline std::uint16_t port_of(std::string_view collector_url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  std::string_view rest = collector_url.substr(prefix.size());
  std::uint16_t port = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), port);
  return port;
}

// How long a client waits for each send and for the answer: a stuck
// exchange fails the test instead of hanging it.
inline constexpr std::chrono::seconds kClientPatience{10};

// Collector times far beyond any exchange of these tests, even under the
// sanitizers on a machine with every core busy, and beyond a client's
// patience: an answer never comes from the deadline or the linger unless a
// test about them shortens them.
inline const tracking::claude::hooks::CollectorTimes kPatientTimes{std::chrono::minutes(2),
                                                                   std::chrono::minutes(2)};

// A client socket whose every send and receive gives up after `patience`,
// with a send buffer held at `send_buffer_bytes` when given (the kernel
// doubles the figure for its bookkeeping); invalid when none could be made.
inline platform::UniqueFd client_socket(std::chrono::seconds patience = kClientPatience,
                                        std::optional<int> send_buffer_bytes = std::nullopt) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  timeval timeout{static_cast<time_t>(patience.count()), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (send_buffer_bytes) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &*send_buffer_bytes, sizeof *send_buffer_bytes);
  }
  return fd;
}

// `fd` connected to the collector at `port`; invalid when it could not be.
inline platform::UniqueFd connected(platform::UniqueFd fd, std::uint16_t port) {
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

inline int connect_to(std::uint16_t port, std::chrono::seconds patience = kClientPatience) {
  return connected(client_socket(patience), port).release();
}

// Sends what it can of `bytes` (the server may stop reading early).
inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Everything the server sends until it closes (or resets) the connection.
inline std::string read_answer(int fd) {
  std::string answer;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

// Whether input (or the end, or an error) came to `fd` within `patience`.
inline bool wait_for_input(int fd, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  const int fds[] = {fd};
  std::vector<bool> ready;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    platform::wait_until_readable(fds, std::max(left, std::chrono::milliseconds(0)), ready);
    // An interrupted wait reports nothing ready before its time.
    if (ready[0] || left <= std::chrono::milliseconds(0)) return ready[0];
  }
}

// The send buffer the kernel gives a client socket asked for
// `send_buffer_bytes`, and 0 when it cannot say.
inline std::size_t granted_send_buffer(int send_buffer_bytes) {
  const platform::UniqueFd fd = client_socket(kClientPatience, send_buffer_bytes);
  int granted = 0;
  socklen_t size = sizeof granted;
  if (!fd || ::getsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &granted, &size) != 0) return 0;
  return static_cast<std::size_t>(granted);
}

// The most the kernel lets a TCP receive buffer grow to by itself (the last
// figure of net.ipv4.tcp_rmem), which bounds what a peer that does not read
// can take in; absent when it cannot be read.
inline std::optional<std::size_t> largest_tcp_receive_buffer() {
  std::ifstream limits("/proc/sys/net/ipv4/tcp_rmem");
  std::size_t least = 0;
  std::size_t initial = 0;
  std::size_t most = 0;
  if (!(limits >> least >> initial >> most)) return std::nullopt;
  return most;
}

// How far sending went: the bytes sent, and the error that stopped it (0
// when all went out).
struct Sent {
  std::size_t bytes = 0;
  int error = 0;
};

// Sends `total` bytes of filler; each send waits at most the socket's own
// patience for room.
inline Sent send_filler(int fd, std::size_t total) {
  const std::string filler(std::size_t{1} << 20, 'x');
  Sent sent;
  while (sent.bytes < total) {
    const std::size_t size = std::min(filler.size(), total - sent.bytes);
    const ssize_t n = ::send(fd, filler.data(), size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sent.error = errno;
      break;
    }
    sent.bytes += static_cast<std::size_t>(n);
  }
  return sent;
}

// One whole exchange: connect, send, maybe half-close, read the answer.
inline std::string exchange_bytes(std::uint16_t port, std::string_view request,
                                  After after = After::Wait,
                                  std::chrono::seconds patience = kClientPatience) {
  const int fd = connect_to(port, patience);
  if (fd < 0) return "<connect failed>";
  send_all(fd, request);
  if (after == After::HalfClose) ::shutdown(fd, SHUT_WR);
  std::string answer = read_answer(fd);
  ::close(fd);
  return answer;
}

// A request with a Host header naming the collector's address at
// `host_port`, or without one, as some clients send.
inline std::string post(std::string_view path, std::string_view body,
                        std::string_view method = "POST",
                        std::optional<std::uint16_t> host_port = std::nullopt) {
  const std::string host =
      host_port ? fmt::format("Host: 127.0.0.1:{}\r\n", *host_port) : std::string();
  return fmt::format(
      "{} {} HTTP/1.1\r\n{}Content-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      method, path, host, body.size(), body);
}

inline std::string post_hook(std::string_view body) { return post("/hooks", body); }

// A hook as Claude Code posts it: its Host header names the collector's
// address.
inline std::string post_hook_to(std::uint16_t port, std::string_view body) {
  return post("/hooks", body, "POST", port);
}

inline constexpr std::string_view kNoContent =
    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kTimedOut =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace hooks_test
