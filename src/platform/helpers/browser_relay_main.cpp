// quenvart-browser-relay [BROWSER ARGUMENTS...]
//
// What a driver in a private network starts as its browser. The browser
// itself must run in the user's own network, so the relay hands its
// arguments and its standard descriptors 0 to 4 (the driver talks to the
// browser through the pipes at 3 and 4) to the program that started the
// driver, over the Unix socket named (in the abstract namespace of the
// private network) by QUENVART_BROWSER_RELAY_SOCKET. That program starts the
// browser and tells when it ends; the relay then ends the same way, so the
// driver sees its browser end. SIGTERM, SIGINT and SIGHUP to the relay are
// passed on to the browser. While the browser runs, the program asks now
// and then whether the relay is still there; it answers at once (one that
// does not is taken for dead).
//
// The messages to the starter and its answer are those of
// platform/helpers/helper_wire.hpp.
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/helpers/helper_wire.hpp"

namespace wire = quenvart::platform::wire;
using quenvart::platform::UniqueFd;

int main(int argc, char** argv) {
  // What the driver gave the browser, looked at before anything of ours
  // takes a free number.
  std::vector<int> fds;
  for (int fd = 0; fd <= wire::kRelayLastFd; ++fd)
    if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  const char* name = std::getenv(wire::kBrowserRelaySocketVariable);
  if (!name || !*name || std::strlen(name) + 2 > sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "quenvart-browser-relay: %s is not set\n", wire::kBrowserRelaySocketVariable);
    return 126;
  }
  const UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name, std::strlen(name));  // abstract: a leading NUL
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
  if (!s || ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    std::fprintf(stderr, "quenvart-browser-relay: cannot reach the starter: %s\n", std::strerror(errno));
    return 126;
  }

  // Signals wait in a descriptor, so none is lost between polls.
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  const UniqueFd signals(::signalfd(-1, &mask, SFD_CLOEXEC));

  if (!wire::send_relay_request(s.get(), std::vector<std::string>(argv + 1, argv + argc), fds)) {
    std::fprintf(stderr, "quenvart-browser-relay: the starter did not take the browser: %s\n", std::strerror(errno));
    return 126;
  }
  // The browser has its own copies now: the driver must see the pipes close
  // when the browser ends, not when the relay does.
  for (int fd : fds)
    if (fd >= 3) ::close(fd);

  for (;;) {
    pollfd p[2] = {{s.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
    if (::poll(p, signals ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (signals && (p[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        wire::write_all(s.get(), &wire::kRelayTerminate, 1);
    }
    if ((p[0].revents & POLLNVAL) || (signals && (p[1].revents & POLLNVAL))) return 1;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::int32_t code = 0, sig = 0;
      switch (wire::read_starter_word(s.get(), code, sig)) {
        case wire::StarterWord::StillThere:
          if (!wire::write_all(s.get(), &wire::kRelayHere, 1)) return 1;
          break;
        case wire::StarterWord::Ended:
          return sig > 0 ? 128 + sig : code;
        case wire::StarterWord::Broken:
          return 1;
      }
    }
  }
}
