#pragma once

// A test client that speaks to the hook collector in exact bytes over a raw
// loopback socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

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

inline int connect_to(std::uint16_t port, std::chrono::seconds patience = kClientPatience) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{static_cast<time_t>(patience.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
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
