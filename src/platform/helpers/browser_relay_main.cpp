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
// passed on to the browser.
//
// Message to the starter: a 4-byte length, then the arguments each ended by
// a NUL byte, with a 1-byte mask of which of descriptors 0 to 4 are attached
// (SCM_RIGHTS, in order) carried before them. Answers: 'X', then a 4-byte exit code
// and a 4-byte signal number.
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::read(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // What the driver gave the browser, looked at before anything of ours
  // takes a free number.
  int fds[5];
  int count = 0;
  unsigned char present = 0;
  for (int fd = 0; fd <= 4; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) continue;
    present = static_cast<unsigned char>(present | (1u << fd));
    fds[count++] = fd;
  }
  const char* name = std::getenv("QUENVART_BROWSER_RELAY_SOCKET");
  if (!name || !*name || std::strlen(name) + 2 > sizeof(sockaddr_un::sun_path)) {
    std::fprintf(stderr, "quenvart-browser-relay: QUENVART_BROWSER_RELAY_SOCKET is not set\n");
    return 126;
  }
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name, std::strlen(name));  // abstract: a leading NUL
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    std::fprintf(stderr, "quenvart-browser-relay: cannot reach the starter: %s\n", std::strerror(errno));
    return 126;
  }

  // Signals wait in a descriptor, so none is lost between polls.
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);

  std::string payload;
  for (int i = 1; i < argc; ++i) {
    payload.append(argv[i]);
    payload.push_back('\0');
  }
  const auto size = static_cast<std::uint32_t>(payload.size());
  char head[5];
  std::memcpy(head, &size, sizeof size);
  head[4] = static_cast<char>(present);
  iovec iov{head, sizeof head};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  if (count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(count));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(count));
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<std::size_t>(count));
  }
  ssize_t sent;
  while ((sent = ::sendmsg(s, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(sizeof head) || !write_all(s, payload.data(), payload.size())) {
    std::fprintf(stderr, "quenvart-browser-relay: the starter did not take the browser: %s\n", std::strerror(errno));
    return 126;
  }
  // The browser has its own copies now: the driver must see the pipes close
  // when the browser ends, not when the relay does.
  for (int fd = 3; fd <= 4; ++fd)
    if (present & (1u << fd)) ::close(fd);

  for (;;) {
    pollfd p[2] = {{s, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(p, signals >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (signals >= 0 && (p[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) write_all(s, "T", 1);
    }
    if ((p[0].revents & POLLNVAL) || (signals >= 0 && (p[1].revents & POLLNVAL))) return 1;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char answer[9];
      if (!read_all(s, answer, sizeof answer) || answer[0] != 'X') return 1;
      std::int32_t code = 0, sig = 0;
      std::memcpy(&code, answer + 1, 4);
      std::memcpy(&sig, answer + 5, 4);
      if (sig > 0) return 128 + sig;
      return code;
    }
  }
}
