// The protocol between the app and its two helper programs, written once for
// both ends: the private network's keeper (quenvart-private-net) and the
// browser relay (quenvart-browser-relay). It needs nothing of the project
// but the descriptor holder, so that the helpers stay small programs of
// their own. Every descriptor that comes in is held by a UniqueFd.
//
// The keeper, on the control socket (SOCK_SEQPACKET, one message a packet):
//   start    'R' and the keeper's process id (4 bytes), or 'E' and the
//            reason the helper cannot go on;
//   request  one byte: kTcpSocket (a non-blocking IPv4 TCP socket),
//            kTcp6Socket (the same of IPv6) or kUnixSocket (a Unix stream
//            socket);
//   answer   a 4-byte error number (0 on success) with the new socket
//            attached.
//
// The relay, on a Unix stream socket named in the abstract namespace by
// kBrowserRelaySocketVariable:
//   request  a head of 5 bytes (the arguments' length, 4 bytes, and a mask
//            of which of descriptors 0 to 4 are attached, in order) with the
//            descriptors, then the arguments, each ended by a NUL byte;
//   signal   kRelayTerminate, asking that the browser be ended;
//   question kRelayStillThere, from the starter while the browser runs,
//            which the relay answers at once with kRelayHere;
//   end      kRelayEnded, then the browser's exit code and signal number
//            (4 bytes each), after which the relay ends.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace quenvart::platform::wire {

inline constexpr const char* kBrowserRelaySocketVariable = "QUENVART_BROWSER_RELAY_SOCKET";

inline constexpr char kReady = 'R';
inline constexpr char kCannot = 'E';
inline constexpr char kTcpSocket = 'T';
inline constexpr char kTcp6Socket = 'S';
inline constexpr char kUnixSocket = 'U';

inline constexpr char kRelayTerminate = 'T';
inline constexpr char kRelayStillThere = '?';
inline constexpr char kRelayHere = 'H';
inline constexpr char kRelayEnded = 'X';
// The descriptors a relay may hand over: 0 to kRelayLastFd.
inline constexpr int kRelayLastFd = 4;
// The longest argument list a relay may send.
inline constexpr std::uint32_t kRelayMaxArguments = 1u << 20;
// The exit code of a browser that could not be started.
inline constexpr std::int32_t kCannotStart = 126;

// Waits until `fd` is readable (or hung up) for at most `timeout_ms` (-1: no
// limit); false when the time ran out or poll failed.
inline bool wait_readable(int fd, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Writes all of `data` to a socket (never raising SIGPIPE).
inline bool write_all(int fd, const void* data, std::size_t len) {
  auto* at = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::send(fd, at, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `len` bytes, all within `timeout_ms` (-1: no limit).
inline bool read_all(int fd, void* data, std::size_t len, int timeout_ms = -1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto* at = static_cast<char*>(data);
  while (len > 0) {
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count()))) return false;
    }
    const ssize_t n = ::read(fd, at, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends one message with `count` descriptors attached (SCM_RIGHTS). The
// number of bytes sent, or -1 with errno set.
inline ssize_t send_with_fds(int socket, const void* data, std::size_t len, const int* fds, std::size_t count) {
  iovec iov{const_cast<void*>(data), len};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> control(count > 0 ? CMSG_SPACE(sizeof(int) * count) : 0);
  if (count > 0) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  }
  ssize_t sent;
  while ((sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent;
}

// Receives one message of up to `len` bytes and the descriptors attached to
// it, each close-on-exec and owned by `fds`; at most `max_fds` are kept, any
// more are closed. The number of bytes read (0 at the end of the stream), or
// -1 with errno set.
inline ssize_t receive_with_fds(int socket, void* data, std::size_t len, std::vector<UniqueFd>& fds,
                                std::size_t max_fds) {
  iovec iov{data, len};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * (max_fds > 0 ? max_fds : 1)));
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  ssize_t n;
  while ((n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      UniqueFd held(fd);
      if (fds.size() < max_fds) fds.push_back(std::move(held));
    }
  }
  return n;
}

// Reads exactly `len` bytes from a stream socket, all within `timeout_ms`,
// with the descriptors attached to any of them (at most `max_fds` kept, as
// receive_with_fds); false when the time ran out or the stream ended or
// failed first.
inline bool receive_all_with_fds(int socket, void* data, std::size_t len, std::vector<UniqueFd>& fds,
                                 std::size_t max_fds, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto* at = static_cast<char*>(data);
  while (len > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(socket, static_cast<int>(left.count()))) return false;
    const ssize_t n = receive_with_fds(socket, at, len, fds, max_fds);
    if (n <= 0) return false;
    at += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// --- the keeper ---------------------------------------------------------------------------------

// The keeper's first message: it stands, and this is its process id.
inline bool send_ready(int control, std::int32_t keeper) {
  char ready[5] = {kReady};
  std::memcpy(ready + 1, &keeper, sizeof keeper);
  return ::send(control, ready, sizeof ready, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ready);
}

// The helper's first message instead, when it cannot go on.
inline void send_cannot(int control, const std::string& reason) {
  std::string message(1, kCannot);
  message += reason;
  if (message.size() > 255) message.resize(255);
  ::send(control, message.data(), message.size(), MSG_NOSIGNAL);
}

// What the helper's first message said.
struct Start {
  std::optional<std::int32_t> keeper;  // the network stands: the keeper's process id
  std::string cannot;                  // else the helper's reason, when it gave one
};

// Reads the helper's first message within `timeout_ms`; nullopt when none
// came in time (`timed_out` then tells why).
inline std::optional<Start> read_start(int control, int timeout_ms, bool& timed_out) {
  timed_out = false;
  if (!wait_readable(control, timeout_ms)) {
    timed_out = true;
    return std::nullopt;
  }
  char buf[512];
  ssize_t n;
  while ((n = ::recv(control, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  Start start;
  if (n == 5 && buf[0] == kReady) {
    std::int32_t keeper = 0;
    std::memcpy(&keeper, buf + 1, sizeof keeper);
    start.keeper = keeper;
    return start;
  }
  if (n > 1 && buf[0] == kCannot) {
    start.cannot.assign(buf + 1, static_cast<std::size_t>(n - 1));
    return start;
  }
  return std::nullopt;
}

// The keeper's answer to a request: the error number, and the socket when it
// is 0.
inline void send_socket(int control, int err, int fd) {
  char data[4];
  std::memcpy(data, &err, sizeof err);
  send_with_fds(control, data, sizeof data, &fd, fd >= 0 ? 1 : 0);
}

// Reads the keeper's answer: the socket, or an invalid holder with errno
// set (EPROTO for an answer that is not one). `broken` tells that nothing
// could be read at all.
inline UniqueFd receive_socket(int control, bool& broken) {
  char data[4];
  std::vector<UniqueFd> fds;
  const ssize_t n = receive_with_fds(control, data, sizeof data, fds, 1);
  broken = n <= 0;
  if (broken) {
    errno = ECONNRESET;
    return UniqueFd();
  }
  int err = 0;
  std::memcpy(&err, data, sizeof err);
  if (n != static_cast<ssize_t>(sizeof data) || err != 0 || fds.empty()) {
    errno = err ? err : EPROTO;
    return UniqueFd();
  }
  return std::move(fds.front());
}

// --- the relay ----------------------------------------------------------------------------------

// A browser that a relay asks for: its arguments, and the relay's
// descriptors by the number each had there.
struct RelayRequest {
  std::vector<std::string> args;
  std::vector<std::pair<int, UniqueFd>> fds;
};

// Sends a relay's request: `args`, and each of descriptors 0 to
// kRelayLastFd that is open.
inline bool send_relay_request(int socket, const std::vector<std::string>& args, const std::vector<int>& fds) {
  std::string payload;
  for (const auto& a : args) {
    payload.append(a);
    payload.push_back('\0');
  }
  unsigned char present = 0;
  for (int fd : fds) present = static_cast<unsigned char>(present | (1u << fd));
  const auto size = static_cast<std::uint32_t>(payload.size());
  char head[5];
  std::memcpy(head, &size, sizeof size);
  head[4] = static_cast<char>(present);
  return send_with_fds(socket, head, sizeof head, fds.data(), fds.size()) == static_cast<ssize_t>(sizeof head) &&
         write_all(socket, payload.data(), payload.size());
}

// Reads a relay's request: its head (whole, however it is split) within
// `timeout_ms`, then its arguments within as long again; nullopt with
// `refused` set to why when it is broken or does not come in time.
inline std::optional<RelayRequest> read_relay_request(int socket, int timeout_ms, std::string& refused) {
  char head[5];
  std::vector<UniqueFd> received;
  const bool got_head = receive_all_with_fds(socket, head, sizeof head, received, kRelayLastFd + 1, timeout_ms);
  std::uint32_t size = 0;
  if (got_head) std::memcpy(&size, head, sizeof size);
  std::string payload(size <= kRelayMaxArguments ? size : 0, '\0');
  if (!got_head || size > kRelayMaxArguments || !read_all(socket, payload.data(), payload.size(), timeout_ms)) {
    refused = "a broken request";
    return std::nullopt;
  }
  RelayRequest request;
  for (std::size_t begin = 0; begin < payload.size();) {
    auto end = payload.find('\0', begin);
    if (end == std::string::npos) end = payload.size();
    request.args.push_back(payload.substr(begin, end - begin));
    begin = end + 1;
  }
  const auto present = static_cast<unsigned char>(head[4]);
  std::size_t next = 0;
  for (int target = 0; target <= kRelayLastFd && next < received.size(); ++target)
    if (present & (1u << target)) request.fds.emplace_back(target, std::move(received[next++]));
  return request;
}

// What a relay said while its browser runs, waited for up to `timeout_ms`.
enum class RelayWord { Nothing, Terminate, Here, Gone };
inline RelayWord read_relay_word(int socket, int timeout_ms) {
  pollfd p{socket, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0 || !p.revents) return RelayWord::Nothing;
  char c = 0;
  const ssize_t n = ::read(socket, &c, 1);
  if (n == 1 && c == kRelayTerminate) return RelayWord::Terminate;
  if (n == 1 && c == kRelayHere) return RelayWord::Here;
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return RelayWord::Gone;
  return RelayWord::Nothing;
}

// The message that tells a relay how its browser ended.
inline std::array<char, 9> relay_end(std::int32_t code, std::int32_t signal) {
  std::array<char, 9> message{kRelayEnded};
  std::memcpy(message.data() + 1, &code, 4);
  std::memcpy(message.data() + 5, &signal, 4);
  return message;
}

// Tells the relay how its browser ended.
inline bool send_relay_end(int socket, std::int32_t code, std::int32_t signal) {
  const auto message = relay_end(code, signal);
  return write_all(socket, message.data(), message.size());
}

// What the starter said to a relay: whether it is still there, or how its
// browser ended (`code` and `signal`); Broken when the message is not one
// or the connection ended.
enum class StarterWord { StillThere, Ended, Broken };
inline StarterWord read_starter_word(int socket, std::int32_t& code, std::int32_t& signal) {
  char kind = 0;
  if (!read_all(socket, &kind, 1)) return StarterWord::Broken;
  if (kind == kRelayStillThere) return StarterWord::StillThere;
  char rest[8];
  if (kind != kRelayEnded || !read_all(socket, rest, sizeof rest)) return StarterWord::Broken;
  std::memcpy(&code, rest, 4);
  std::memcpy(&signal, rest + 4, 4);
  return StarterWord::Ended;
}

}  // namespace quenvart::platform::wire
