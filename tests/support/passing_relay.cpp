// What another account of the machine can do on a loopback port of ours:
// listen at one address and pass every connection on, byte for byte, to
// another address, keeping count of what the clients sent it.
//
//   passing_relay LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT
//
// Prints "listening <uid>" once it listens (or "cannot listen: <reason>"
// and ends with status 2); on SIGTERM prints "connections <n> bytes <n>"
// (the connections it accepted and the bytes its clients sent) and ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The family follows from the text alone: IPv6 is tried first, then IPv4. A host name such as
// localhost fails both and gives false, since nothing is looked up.
bool address_of(const char* host, const char* port, sockaddr_storage& out, socklen_t& length) {
  // Zeroed whole, because only family, port and address are filled in below, while bind and
  // connect also read the IPv6 flow and scope fields.
  out = sockaddr_storage{};
  const auto number = static_cast<std::uint16_t>(std::atoi(port));
  auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
  if (::inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(number);
    length = sizeof v6;
    return true;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(out);
  if (::inet_pton(AF_INET, host, &v4.sin_addr) != 1) return false;
  v4.sin_family = AF_INET;
  v4.sin_port = htons(number);
  length = sizeof v4;
  return true;
}

// The two sockets of one relayed connection, as bare numbers: a copy owns nothing, and main's loop
// closes both when it drops the pair.
struct Pair {
  int client;
  int target;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT\n", argv[0]);
    return 64;
  }
  // Unbuffered, so that a starter reading through a pipe gets the "listening" line while the relay
  // keeps running.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  sockaddr_storage listen_at, target;
  socklen_t listen_length = 0, target_length = 0;
  if (!address_of(argv[1], argv[2], listen_at, listen_length) || !address_of(argv[3], argv[4], target, target_length)) {
    std::printf("cannot listen: bad address\n");
    return 2;
  }
  const int listener = ::socket(listen_at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&listen_at), listen_length) != 0 ||
      ::listen(listener, 64) != 0) {
    std::printf("cannot listen: %s\n", std::strerror(errno));
    return 2;
  }
  // SIGTERM is blocked before the "listening" line goes out, so a starter that has read the line
  // can end the relay at once and still get the counts. Left unblocked, the signal's default
  // action would kill the process.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  const int signals = ::signalfd(-1, &term, SFD_CLOEXEC);
  std::printf("listening %u\n", static_cast<unsigned>(::geteuid()));

  std::vector<Pair> pairs;
  unsigned long long connections = 0, bytes = 0;
  char buf[65536];
  for (;;) {
    // Built afresh each round: slots 0 and 1 are the signal and the listener, then each pair takes
    // two, client first. Pair 1 has its client in slot 4 and its target in slot 5.
    std::vector<pollfd> p = {{signals, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const auto& pair : pairs) {
      p.push_back({pair.client, POLLIN, 0});
      p.push_back({pair.target, POLLIN, 0});
    }
    if (::poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (p[0].revents) break;
    if (p[1].revents & POLLIN) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Counted before the target is tried, so a connection that could not be passed on still
        // counts.
        ++connections;
        const int out = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (out >= 0 && ::connect(out, reinterpret_cast<sockaddr*>(&target), target_length) == 0) {
          pairs.push_back({client, out});
        } else {
          if (out >= 0) ::close(out);
          ::close(client);
        }
      }
    }
    std::vector<Pair> kept;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto& pair = pairs[i];
      bool open = true;
      for (int side = 0; side < 2 && open; ++side) {
        if (!p[2 + 2 * i + side].revents) continue;
        const int from = side == 0 ? pair.client : pair.target;
        const int to = side == 0 ? pair.target : pair.client;
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        // Counted on reading, whether or not the target takes the bytes; what the target sends
        // back is left out.
        if (side == 0) bytes += static_cast<unsigned long long>(n);
        for (ssize_t at = 0; at < n;) {
          // send may take less than asked: if it takes 40000 of 65536 bytes, the next turn offers
          // the other 25536. MSG_NOSIGNAL turns a vanished peer into an error return, where
          // SIGPIPE would end the relay without its counts.
          const ssize_t w = ::send(to, buf + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
          if (w <= 0) {
            open = false;
            break;
          }
          at += w;
        }
      }
      if (open) {
        kept.push_back(pair);
      } else {
        ::close(pair.client);
        ::close(pair.target);
      }
    }
    pairs = std::move(kept);
  }
  std::printf("connections %llu bytes %llu\n", connections, bytes);
  return 0;
}
