#include "platform/net.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fd.hpp"

namespace quenvart::platform {

bool socket_address(const TcpAddress& address, sockaddr_storage& out, socklen_t& length) {
  out = sockaddr_storage{};
  if (address.ipv6()) {
    auto& a = reinterpret_cast<sockaddr_in6&>(out);
    if (::inet_pton(AF_INET6, address.host.c_str(), &a.sin6_addr) != 1) return false;
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(address.port);
    length = sizeof a;
    return true;
  }
  auto& a = reinterpret_cast<sockaddr_in&>(out);
  if (::inet_pton(AF_INET, address.host.c_str(), &a.sin_addr) != 1) return false;
  a.sin_family = AF_INET;
  a.sin_port = htons(address.port);
  length = sizeof a;
  return true;
}

bool TcpAddress::loopback() const {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!socket_address(*this, a, length)) return false;
  if (a.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
  return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

std::string TcpAddress::text() const {
  return ipv6() ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

UniqueFd connect_tcp(const TcpAddress& address) {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!socket_address(address, a, length)) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd s(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), length) != 0) {
    const int err = errno;
    s.reset();
    errno = err;
  }
  return s;
}

namespace {

// Whether a listener could bind `address` now; `no_address` is set instead
// when the system has no such address at all (no IPv6, or no ::1).
bool can_listen(const sockaddr* address, socklen_t length, bool& no_address) {
  no_address = false;
  const UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    no_address = address->sa_family == AF_INET6 && errno == EAFNOSUPPORT;
    return false;
  }
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address->sa_family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd.get(), address, length) != 0) {
    no_address = address->sa_family == AF_INET6 && (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT);
    return false;
  }
  return ::listen(fd.get(), 1) == 0;
}

}  // namespace

LoopbackPortUse loopback_port_use(std::uint16_t port) {
  LoopbackPortUse use;
  bool no_address = false;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  use.ipv4 = !can_listen(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, no_address);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  use.ipv6 = !can_listen(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, no_address) && !no_address;
  return use;
}

bool loopback_port_free(std::uint16_t port) { return loopback_port_use(port).free(); }

std::optional<std::uint16_t> unused_loopback_port() {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::nullopt;
  return ntohs(a.sin_port);
}

namespace {

const sockaddr_in& v4(const sockaddr_storage& a) { return reinterpret_cast<const sockaddr_in&>(a); }
const sockaddr_in6& v6(const sockaddr_storage& a) { return reinterpret_cast<const sockaddr_in6&>(a); }

std::uint16_t port_of(const sockaddr_storage& a) {
  return a.ss_family == AF_INET ? v4(a).sin_port : v6(a).sin6_port;  // network order
}

// An address as /proc/net/tcp{,6} writes it: the address's 32-bit words in
// the machine's order, then the port, in upper-case hexadecimal.
std::string proc_form(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return fmt::format("{:08X}:{:04X}", v4(a).sin_addr.s_addr, ntohs(v4(a).sin_port));
  std::uint32_t words[4];
  std::memcpy(words, v6(a).sin6_addr.s6_addr, sizeof words);
  return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", words[0], words[1], words[2], words[3], ntohs(v6(a).sin6_port));
}

// The IPv4 address as an IPv6 socket sees it (::ffff:a.b.c.d), and back:
// a dual-stack IPv6 socket's connection to 127.0.0.1 is listed in
// /proc/net/tcp6 in that form, while its far end (an IPv4 socket) sees an
// IPv4 peer, and the other way round.
sockaddr_storage mapped_v6(const sockaddr_storage& a) {
  sockaddr_storage out{};
  auto& m = reinterpret_cast<sockaddr_in6&>(out);
  m.sin6_family = AF_INET6;
  m.sin6_port = v4(a).sin_port;
  m.sin6_addr.s6_addr[10] = 0xff;
  m.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&m.sin6_addr.s6_addr[12], &v4(a).sin_addr, 4);
  return out;
}

std::optional<sockaddr_storage> unmapped_v4(const sockaddr_storage& a) {
  if (!IN6_IS_ADDR_V4MAPPED(&v6(a).sin6_addr)) return std::nullopt;
  sockaddr_storage out{};
  auto& u = reinterpret_cast<sockaddr_in&>(out);
  u.sin_family = AF_INET;
  u.sin_port = v6(a).sin6_port;
  std::memcpy(&u.sin_addr, &v6(a).sin6_addr.s6_addr[12], 4);
  return out;
}

bool read_whole(const char* path, std::string& into) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Whether one line of /proc/net/tcp{,6} lists the socket whose local end is
// `local` and remote end `remote` (in the table's form), with `owner` then
// set to its user (nothing when no process holds it any more).
bool owner_in_line(std::string_view line, const std::string& local, const std::string& remote,
                   std::optional<uid_t>& owner) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at < line.size() && fields.size() < 10;) {
    const auto start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const auto stop = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, stop - start));
    at = stop;
  }
  if (fields.size() < 10 || fields[1] != local || fields[2] != remote) return false;
  owner.reset();
  if (fields[9] == "0") return true;  // no process holds it any more
  uid_t uid = 0;
  for (char c : fields[7]) {
    if (c < '0' || c > '9') return true;
    uid = uid * 10 + static_cast<uid_t>(c - '0');
  }
  owner = uid;
  return true;
}

}  // namespace

std::optional<SocketEnds> socket_ends(int fd) {
  SocketEnds ends;
  socklen_t len = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &len) != 0) return std::nullopt;
  len = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &len) != 0) return std::nullopt;
  ends.family = ends.local.ss_family;
  if (ends.family != ends.peer.ss_family || (ends.family != AF_INET && ends.family != AF_INET6)) return std::nullopt;
  return ends;
}

std::vector<std::optional<uid_t>> PeerOwners::owners_from_proc(const std::vector<SocketEnds>& ends) {
  // The peer's socket, named from its side: its local end is our remote
  // one. It is looked for in the table of its own family, which need not be
  // ours: an IPv4 address may be the far end of an IPv6 socket (listed in
  // /proc/net/tcp6 with both ends v4-mapped), and a v4-mapped one that of
  // an IPv4 socket.
  struct Wanted {
    std::size_t index;
    std::string local, remote;  // the peer socket's ends, in the table's form
  };
  std::vector<Wanted> in_v4, in_v6;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const SocketEnds& e = ends[i];
    if (e.family == AF_INET) {
      in_v4.push_back({i, proc_form(e.peer), proc_form(e.local)});
      in_v6.push_back({i, proc_form(mapped_v6(e.peer)), proc_form(mapped_v6(e.local))});
    } else if (e.family == AF_INET6) {
      in_v6.push_back({i, proc_form(e.peer), proc_form(e.local)});
      const auto peer = unmapped_v4(e.peer), local = unmapped_v4(e.local);
      if (peer && local) in_v4.push_back({i, proc_form(*peer), proc_form(*local)});
    }
  }
  // A connection is listed once, in one of the tables; one that closed may
  // linger as well, without an owner. Two owners for one connection would
  // be an answer that cannot be trusted: none.
  std::vector<std::optional<uid_t>> owners(ends.size());
  std::vector<bool> conflicting(ends.size(), false);
  for (const auto& [path, wanted] : {std::pair{"/proc/net/tcp", &in_v4}, std::pair{"/proc/net/tcp6", &in_v6}}) {
    if (wanted->empty()) continue;
    std::string table;
    if (!read_whole(path, table)) continue;
    std::string_view rest(table);
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the heading
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      for (const Wanted& w : *wanted) {
        std::optional<uid_t> owner;
        if (!owner_in_line(line, w.local, w.remote, owner)) continue;
        if (owner) {
          if (owners[w.index] && *owners[w.index] != *owner) conflicting[w.index] = true;
          owners[w.index] = owner;
        }
        break;
      }
    }
  }
  for (std::size_t i = 0; i < ends.size(); ++i)
    if (conflicting[i]) owners[i].reset();
  return owners;
}

PeerOwners::PeerOwners() : diag_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerOwners::~PeerOwners() = default;

std::optional<uid_t> PeerOwners::owner_of_peer_from_proc(int connected_fd) {
  const auto ends = socket_ends(connected_fd);
  if (!ends) return std::nullopt;
  return owners_from_proc({*ends}).front();
}

std::optional<uid_t> PeerOwners::owner_of_peer(int connected_fd) {
  const auto ends = socket_ends(connected_fd);
  if (!ends) return std::nullopt;
  std::optional<uid_t> owner;
  if (owner_from_diagnostics(*ends, owner)) return owner;
  return owners_from_proc({*ends}).front();
}

bool PeerOwners::owner_from_diagnostics(const SocketEnds& ends, std::optional<uid_t>& owner) {
  if (!diag_) return false;

  // The peer's socket, named from its side: its local end is our remote one.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = static_cast<std::uint8_t>(ends.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = port_of(ends.peer);
  message.request.id.idiag_dport = port_of(ends.local);
  if (ends.family == AF_INET) {
    std::memcpy(message.request.id.idiag_src, &v4(ends.peer).sin_addr, 4);
    std::memcpy(message.request.id.idiag_dst, &v4(ends.local).sin_addr, 4);
  } else {
    std::memcpy(message.request.id.idiag_src, &v6(ends.peer).sin6_addr, 16);
    std::memcpy(message.request.id.idiag_dst, &v6(ends.local).sin6_addr, 16);
  }
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(diag_.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;

  // The kernel answers within the send; an earlier answer that was never
  // read (it has another number) is passed over.
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(diag_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        diag_works_ = true;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        owner.reset();
        if (found->idiag_inode != 0) owner = static_cast<uid_t>(found->idiag_uid);  // else closed, or waiting out its end
        return true;
      }
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        // "Not found" once the diagnostics have answered before is an
        // answer; otherwise they may be missing from this kernel.
        if (error == ENOENT && diag_works_) {
          owner.reset();
          return true;
        }
        return false;
      }
      return false;
    }
  }
}

}  // namespace quenvart::platform
