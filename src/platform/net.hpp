// Local network checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <sys/types.h>

#include "platform/fd.hpp"

namespace quenvart::platform {

// A TCP address: a host in numeric form ("127.0.0.1", "::1") and a port.
struct TcpAddress {
  std::string host;
  std::uint16_t port = 0;
  bool ipv6() const { return host.find(':') != std::string::npos; }
  // A loopback address: 127.0.0.0/8 or ::1.
  bool loopback() const;
  // The form of a connection address: "127.0.0.1:9222", "[::1]:9222".
  std::string text() const;
  bool operator==(const TcpAddress&) const = default;
};

// The socket address of `address`; false when its host is not a numeric
// IPv4 or IPv6 address.
bool socket_address(const TcpAddress& address, sockaddr_storage& out, socklen_t& length);

// A new TCP socket connected to `address`; an invalid holder with errno set
// when it cannot be had.
UniqueFd connect_tcp(const TcpAddress& address);

// Where a TCP port of the loopback is held now: whether a listener could
// not bind it on 127.0.0.1, and on ::1 (the probes' sockets are closed at
// once; the address is reusable, as a listener's would be). Where the system
// has no ::1 at all (no IPv6, or none on the loopback), only 127.0.0.1
// counts.
struct LoopbackPortUse {
  bool ipv4 = false;  // held on 127.0.0.1
  bool ipv6 = false;  // held on ::1
  bool free() const { return !ipv4 && !ipv6; }
};
LoopbackPortUse loopback_port_use(std::uint16_t port);

// Whether a TCP listener can bind the port on both 127.0.0.1 and ::1 (on
// 127.0.0.1 alone where the system has no ::1): a program that listens on
// "localhost", as ChromeDriver does, needs both.
bool loopback_port_free(std::uint16_t port);

// A port of 127.0.0.1 that the system gives as unused now (its probe socket
// is closed at once); nothing when no socket can be bound.
std::optional<std::uint16_t> unused_loopback_port();

// Both ends of a connected TCP socket: ours (local) and the peer's.
struct SocketEnds {
  int family = 0;
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// The ends of a connected IPv4 or IPv6 socket; nothing when they cannot be
// read.
std::optional<SocketEnds> socket_ends(int connected_fd);

// The user that owns the far end of a TCP connection accepted from this
// machine: the owner of the peer's socket, the one whose local address and
// port are our socket's remote ones. The kernel's socket diagnostics answer
// it for that one socket; where they are not available, /proc/net/tcp and
// /proc/net/tcp6 (which list every socket of the machine, far slower) are
// read instead, both of them for an IPv4 connection (the peer may be a
// dual-stack IPv6 socket, listed with v4-mapped addresses) and for a
// v4-mapped one. Nothing when the peer's socket is not found or no longer
// belongs to a process (it was closed), or the addresses cannot be read.
class PeerOwners {
 public:
  PeerOwners();
  ~PeerOwners();
  PeerOwners(const PeerOwners&) = delete;
  PeerOwners& operator=(const PeerOwners&) = delete;

  std::optional<uid_t> owner_of_peer(int connected_fd);

  // The kernel's socket diagnostics alone: true when they answered, with
  // `owner` set (nothing when the peer is gone); false where they are not
  // available, when only /proc can tell.
  bool owner_from_diagnostics(const SocketEnds& ends, std::optional<uid_t>& owner);

  // The same, read from /proc/net/tcp or /proc/net/tcp6 alone.
  static std::optional<uid_t> owner_of_peer_from_proc(int connected_fd);
  // For several connections at once, each table read once: the owners in
  // the order of `ends`.
  static std::vector<std::optional<uid_t>> owners_from_proc(const std::vector<SocketEnds>& ends);

 private:
  UniqueFd diag_;  // the socket-diagnostics channel, empty where there is none
  std::uint32_t sequence_ = 0;
  bool diag_works_ = false;  // they have found a socket before
};

}  // namespace quenvart::platform
