// quenvart-private-net PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM in a network of its own: a new user namespace (mapping only
// the caller's own user and group) with a new network namespace that has
// nothing but its loopback interface. Nothing outside can connect to what
// PROGRAM listens on there, no page of any browser and no other account of
// the machine: sockets reach into it only as descriptors that the starter
// asks for.
//
// Descriptor 3 is the starter's control socket (SOCK_SEQPACKET), 4 the
// write end of a pipe that the exec closes (or gets the error number of an
// exec that failed). Once the
// namespace stands, the helper leaves a keeper process in the namespace that
// answers each request on the socket with a new socket made there, and
// replaces itself with PROGRAM (retried for a moment while the file is still
// open for writing somewhere, as a program just written can be). The keeper
// first tells that it stands, with its process id; a helper that cannot go
// on sends its reason instead, and exits 125. The messages are those of
// platform/helpers/helper_wire.hpp.
//
// The keeper is forked twice, so that it is nobody's child here: PROGRAM
// never has to reap it, and when it ends it leaves no zombie behind. It
// stays in the helper's process group (PROGRAM's), so that it ends with that
// group, and it ends when PROGRAM ends or the starter's end of the control
// socket closes.
//
// Each request is answered with a new socket made in the namespace, or the
// error number of the system's refusal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/helpers/helper_wire.hpp"

namespace wire = quenvart::platform::wire;
using quenvart::platform::UniqueFd;

namespace {

constexpr int kControl = 3;
// Closed by a successful exec; an exec that fails writes its error number.
constexpr int kExecStatus = 4;

void send_cannot(const char* what, int err) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, "%s: %s", what, err ? std::strerror(err) : "");
  if (n > 0) wire::send_cannot(kControl, buf);
}

[[noreturn]] void fail(const char* what, int err) {
  send_cannot(what, err);
  ::_exit(125);
}

bool write_file(const char* path, const char* text) {
  const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return false;
  const auto len = std::strlen(text);
  return ::write(fd.get(), text, len) == static_cast<ssize_t>(len);
}

void bring_loopback_up() {
  const UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) fail("socket", errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) fail("loopback interface", errno);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) fail("loopback interface", errno);
}

[[noreturn]] void keep(pid_t program) {
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  // The program is still the helper here: it waits for this fork's parent.
  const UniqueFd program_end(static_cast<int>(::syscall(SYS_pidfd_open, program, 0)));
  const int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(devnull, fd);
    if (devnull > 2) ::close(devnull);
  }
  if (!wire::send_ready(kControl, ::getpid())) ::_exit(0);
  for (;;) {
    pollfd p[2] = {{kControl, POLLIN, 0}, {program_end.get(), POLLIN, 0}};
    if (::poll(p, program_end ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      ::_exit(0);
    }
    if (program_end && p[1].revents) ::_exit(0);
    char request = 0;
    const ssize_t n = ::recv(kControl, &request, 1, 0);
    if (n == 0) ::_exit(0);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(0);
    }
    UniqueFd fd;
    if (request == wire::kTcpSocket) fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    else if (request == wire::kTcp6Socket) fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    else if (request == wire::kUnixSocket) fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    else errno = EINVAL;
    wire::send_socket(kControl, fd ? 0 : errno, fd.get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::fcntl(kControl, F_GETFD) < 0) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...] (with the control socket as descriptor 3)\n", argv[0]);
    return 125;
  }
  const unsigned uid = ::geteuid();
  const unsigned gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) fail("a network namespace of its own", errno);
  char map[64];
  write_file("/proc/self/setgroups", "deny");  // absent on old kernels: then not needed
  std::snprintf(map, sizeof map, "%u %u 1\n", uid, uid);
  if (!write_file("/proc/self/uid_map", map)) fail("user map", errno);
  std::snprintf(map, sizeof map, "%u %u 1\n", gid, gid);
  if (!write_file("/proc/self/gid_map", map)) fail("group map", errno);
  bring_loopback_up();

  const pid_t program = ::getpid();
  const pid_t middle = ::fork();
  if (middle < 0) fail("fork", errno);
  if (middle == 0) {
    const pid_t keeper = ::fork();
    if (keeper == 0) keep(program);
    ::_exit(keeper < 0 ? 1 : 0);
  }
  int raw = 0;
  while (::waitpid(middle, &raw, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) fail("fork", EAGAIN);
  ::fcntl(kControl, F_SETFD, FD_CLOEXEC);
  ::fcntl(kExecStatus, F_SETFD, FD_CLOEXEC);

  // A file just written may still be open for writing in a child that
  // another thread of the starter forked and has not yet exec'd.
  for (int attempt = 0;; ++attempt) {
    ::execv(argv[1], argv + 1);
    if (errno != ETXTBSY || attempt >= 40) break;
    const timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  const int err = errno;
  [[maybe_unused]] auto ignored = ::write(kExecStatus, &err, sizeof err);
  std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(err));
  return 127;
}
