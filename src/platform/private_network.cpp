#include "platform/private_network.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/files.hpp"

#ifndef QUENVART_HELPER_DIR
#define QUENVART_HELPER_DIR ""
#endif

namespace fs = std::filesystem;

namespace quenvart::platform {

namespace {

constexpr int kReadyWaitMs = 15000;
constexpr int kRequestWaitMs = 10000;
// Relay requests being read at once; more are refused at once.
constexpr int kRelayRequestsAtOnce = 16;
constexpr auto kBrowserGracePeriod = std::chrono::seconds(5);

bool executable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits until `fd` is readable or `wake` is signalled; false on the latter.
bool wait_readable(int fd, int wake) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN)) return false;
    if (p[0].revents) return true;
  }
}

bool read_full(int fd, char* data, std::size_t len, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (len > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::read(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_full(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Copies bytes both ways until either end closes, then closes both.
void pump(int a, int b) {
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!p[i].revents) continue;
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !write_full(p[1 - i].fd, buf, static_cast<std::size_t>(n))) done = true;
    }
    if (done) break;
  }
  ::close(a);
  ::close(b);
}

// Answers a relay's request as a browser that could not start, and closes
// the connection.
void refuse_request(int connection) {
  char answer[9] = {'X'};
  const std::int32_t code = 126;
  std::memcpy(answer + 1, &code, 4);
  write_full(connection, answer, sizeof answer);
  ::close(connection);
}

// Watches a browser started for a relay: passes the relay's SIGTERM on,
// ends the browser (SIGTERM, then its whole group) when the relay is gone,
// and tells the relay how the browser ended.
void supervise(int connection, Child browser) {
  bool relay_gone = false;
  std::chrono::steady_clock::time_point deadline{};
  for (;;) {
    std::optional<ExitStatus> ended;
    try {
      ended = browser.try_wait();
    } catch (const ProcessError&) {
      ended = ExitStatus{1, 0};
    }
    if (ended) {
      char answer[9] = {'X'};
      const std::int32_t code = ended->code, sig = ended->signal;
      std::memcpy(answer + 1, &code, 4);
      std::memcpy(answer + 5, &sig, 4);
      if (!relay_gone) write_full(connection, answer, sizeof answer);
      ::close(connection);
      return;
    }
    pollfd p{relay_gone ? -1 : connection, POLLIN, 0};
    ::poll(&p, 1, 100);
    if (!relay_gone && p.revents) {
      char c = 0;
      const ssize_t n = ::read(connection, &c, 1);
      if (n == 1 && c == 'T') {
        ::kill(browser.pid(), SIGTERM);
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        relay_gone = true;
        ::kill(browser.pid(), SIGTERM);
        deadline = std::chrono::steady_clock::now() + kBrowserGracePeriod;
      }
    }
    if (relay_gone && std::chrono::steady_clock::now() > deadline) browser.kill();
  }
}

// Whether the file and every folder above it belong to this user or root
// and nobody else can change them (a folder that others may write is fine
// when it is sticky, as /tmp is: nobody can rename what is ours in it).
bool ours_alone(const fs::path& file) {
  const uid_t self = ::geteuid();
  fs::path p = file;
  for (bool first = true;; first = false) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (st.st_uid != self && st.st_uid != 0) return false;
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (first ? (!S_ISREG(st.st_mode) || others_write) : (!S_ISDIR(st.st_mode) || (others_write && !(st.st_mode & S_ISVTX))))
      return false;
    if (!p.has_relative_path()) return true;
    p = p.parent_path();
  }
}

}  // namespace

fs::path build_helper_dir() { return fs::path(QUENVART_HELPER_DIR); }

std::optional<fs::path> helper_program(const std::string& name, const fs::path& dir) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable(self.parent_path() / name)) return self.parent_path() / name;
  if (dir.empty() || !dir.is_absolute()) return std::nullopt;
  const fs::path built = dir / name;
  if (executable(built) && ours_alone(built)) return built;
  return std::nullopt;
}

PrivateNetwork::PrivateNetwork(int control, pid_t keeper) : control_(control), keeper_pid_(keeper) {
  if (keeper > 0) keeper_handle_ = static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0));
}

PrivateNetwork::~PrivateNetwork() {
  close_fd(control_);
  close_fd(keeper_handle_);
}

void PrivateNetwork::give_up() {
  dead_ = true;
  ::shutdown(control_, SHUT_RDWR);
  if (keeper_handle_ >= 0) ::syscall(SYS_pidfd_send_signal, keeper_handle_, SIGKILL, nullptr, 0u);
}

int PrivateNetwork::tcp_socket() { return request('T'); }
int PrivateNetwork::unix_socket() { return request('U'); }

int PrivateNetwork::request(char kind) {
  std::lock_guard lock(mutex_);
  if (control_ < 0 || dead_) {
    errno = ECONNRESET;
    return -1;
  }
  if (::send(control_, &kind, 1, MSG_NOSIGNAL) != 1) {
    give_up();
    errno = ECONNRESET;
    return -1;
  }
  pollfd p{control_, POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeeperAnswerWait);
  int r;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (r >= 0 || errno != EINTR) break;
  }
  if (r <= 0 || !(p.revents & POLLIN)) {
    give_up();
    errno = r == 0 ? ETIMEDOUT : ECONNRESET;
    return -1;
  }
  char data[4];
  iovec iov{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(control_, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    give_up();
    errno = ECONNRESET;
    return -1;
  }
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  int err = 0;
  std::memcpy(&err, data, sizeof err);
  if (n != static_cast<ssize_t>(sizeof data) || err != 0 || fd < 0) {
    if (fd >= 0) ::close(fd);
    errno = err ? err : EPROTO;
    return -1;
  }
  return fd;
}

PrivateChild spawn_in_private_network(const std::vector<std::string>& argv, const SpawnOptions& options) {
  PrivateChild out;
  const auto helper = helper_program(kPrivateNetHelper);
  if (!helper) {
    out.refused = fmt::format("the helper program {} is not installed", kPrivateNetHelper);
    return out;
  }
  // What posix_spawn would tell of a program that cannot be started, before
  // the helper is started for it.
  if (argv.empty()) throw ProcessError("empty command");
  if (::access(argv[0].c_str(), X_OK) != 0) throw ProcessError(os_error_text(errno));
  // The control connection (ours, the helper's) and the pipe on which the
  // helper tells that the program could not be started.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    out.refused = fmt::format("socketpair: {}", os_error_text(errno));
    return out;
  }
  UniqueFd control(fds[0]), helper_control(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.refused = fmt::format("pipe: {}", os_error_text(errno));
    return out;
  }
  UniqueFd status(fds[0]), helper_status(fds[1]);
  SpawnOptions with_control = options;
  with_control.pass_fds.emplace_back(3, helper_control.get());
  with_control.pass_fds.emplace_back(4, helper_status.get());
  std::vector<std::string> full{helper->string()};
  full.insert(full.end(), argv.begin(), argv.end());
  Child child = spawn(full, with_control);
  helper_control.reset();
  helper_status.reset();

  char buf[512];
  ssize_t n = -1;
  pollfd p{control.get(), POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, kReadyWaitMs)) < 0 && errno == EINTR) {
  }
  if (r > 0) {
    while ((n = ::recv(control.get(), buf, sizeof buf, 0)) < 0 && errno == EINTR) {
    }
  }
  if (n == 5 && buf[0] == 'R') {
    std::int32_t keeper = 0;
    std::memcpy(&keeper, buf + 1, sizeof keeper);
    // The program itself must start, as posix_spawn would tell.
    int err = 0;
    pollfd sp{status.get(), POLLIN, 0};
    ssize_t got = -1;
    if (::poll(&sp, 1, kReadyWaitMs) > 0) {
      while ((got = ::read(status.get(), &err, sizeof err)) < 0 && errno == EINTR) {
      }
    }
    status.reset();
    if (got == static_cast<ssize_t>(sizeof err)) {
      control.reset();
      child.kill();
      try {
        child.wait();
      } catch (const ProcessError&) {
      }
      throw ProcessError(os_error_text(err));
    }
    out.child = std::move(child);
    out.network.reset(new PrivateNetwork(control.release(), keeper));
    return out;
  }
  control.reset();
  status.reset();
  if (n > 1 && buf[0] == 'E') out.refused = std::string(buf + 1, static_cast<std::size_t>(n - 1));
  else if (r == 0) out.refused = "the system took too long to make a network namespace";
  else out.refused = "the helper ended before its network stood";
  child.kill();
  try {
    child.wait();
  } catch (const ProcessError&) {
  }
  return out;
}

// --- the browser relay --------------------------------------------------------------------------

std::shared_ptr<BrowserRelay> BrowserRelay::start(PrivateNetwork& network, const std::string& name) {
  std::shared_ptr<BrowserRelay> relay(new BrowserRelay());
  int listener = network.unix_socket();
  if (listener < 0) throw ProcessError(fmt::format("the browser relay's socket: {}", os_error_text(errno)));
  relay->name_ = name;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (name.size() + 2 > sizeof addr.sun_path || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 16) != 0) {
    const int err = errno;
    ::close(listener);
    throw ProcessError(fmt::format("the browser relay's socket: {}", os_error_text(err)));
  }
  // Each request is read on a thread of its own, so that one slow asker
  // holds up nobody else; the thread keeps the relay alive while it reads.
  std::weak_ptr<BrowserRelay> weak = relay;
  relay->acceptor_.start(listener, [weak](int connection) {
    auto r = weak.lock();
    if (!r || r->reading_.fetch_add(1) >= kRelayRequestsAtOnce) {
      if (r) r->reading_.fetch_sub(1);
      refuse_request(connection);
      return;
    }
    try {
      std::thread([r, connection] {
        r->serve(connection);
        r->reading_.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      r->reading_.fetch_sub(1);
      refuse_request(connection);
    }
  });
  return relay;
}

BrowserRelay::~BrowserRelay() { stop(); }

std::string BrowserRelay::browser_switch(const fs::path& browser) { return "--quenvart-browser=" + browser.string(); }

void BrowserRelay::allow(const fs::path& browser) {
  std::lock_guard lock(mutex_);
  allowed_.insert(browser.string());
}

std::optional<fs::path> BrowserRelay::allowed(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (allowed_.count(path)) return fs::path(path);
  return std::nullopt;
}

void BrowserRelay::stop() { acceptor_.stop(); }

// One request: check who asks and for what, start the browser with the
// relay's descriptors, and leave it to a supervisor.
void BrowserRelay::serve(int connection) {
  auto refuse = [&](const char* why) {
    (void)why;
    refuse_request(connection);
  };
  ucred peer{};
  socklen_t peer_len = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 || peer.uid != ::geteuid())
    return refuse("another user");

  char head[5];
  int fds[5] = {-1, -1, -1, -1, -1};
  int received = 0;
  iovec iov{head, sizeof head};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  pollfd p{connection, POLLIN, 0};
  ssize_t n = -1;
  if (::poll(&p, 1, kRequestWaitMs) > 0) {
    while ((n = ::recvmsg(connection, &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL)) < 0 && errno == EINTR) {
    }
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    received = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    if (received > 5) received = 5;
    std::memcpy(fds, CMSG_DATA(c), sizeof(int) * static_cast<std::size_t>(received));
  }
  auto close_received = [&] {
    for (int i = 0; i < received; ++i) ::close(fds[i]);
  };
  std::uint32_t size = 0;
  if (n == static_cast<ssize_t>(sizeof head)) std::memcpy(&size, head, sizeof size);
  std::string payload(size, '\0');
  if (n != static_cast<ssize_t>(sizeof head) || size > (1u << 20) ||
      !read_full(connection, payload.data(), payload.size(), kRequestWaitMs)) {
    close_received();
    return refuse("a broken request");
  }

  std::vector<std::string> args;
  std::optional<fs::path> browser;
  const std::string prefix = browser_switch("");
  for (std::size_t begin = 0; begin < payload.size();) {
    auto end = payload.find('\0', begin);
    if (end == std::string::npos) end = payload.size();
    std::string arg = payload.substr(begin, end - begin);
    begin = end + 1;
    if (arg.rfind(prefix, 0) == 0) browser = allowed(arg.substr(prefix.size()));
    else args.push_back(std::move(arg));
  }
  if (!browser) {
    close_received();
    return refuse("a browser that was not asked for");
  }

  // The browser joins the relay's process group, the driver's: it ends with
  // the driver, as a browser the driver starts itself does, and so with us.
  SpawnOptions options;
  const pid_t group = ::getpgid(peer.pid);
  if (group > 0) options.join_group = group;
  else options.end_with_parent = true;
  options.extra_env.push_back(fmt::format("{}={}", kBrowserRelayPidVariable, peer.pid));
  const auto present = static_cast<unsigned char>(head[4]);
  for (int target = 0, next = 0; target <= 4 && next < received; ++target)
    if (present & (1u << target)) options.pass_fds.emplace_back(target, fds[next++]);
  args.insert(args.begin(), browser->string());
  Child child;
  try {
    child = spawn(args, options);
  } catch (const ProcessError&) {
    close_received();
    return refuse("the browser did not start");
  }
  close_received();
  started_.fetch_add(1);
  std::thread(supervise, connection, std::move(child)).detach();
}

// --- port bridges -------------------------------------------------------------------------------

std::shared_ptr<PortBridge> PortBridge::start(PrivateNetwork& network, std::uint16_t port) {
  std::shared_ptr<PortBridge> bridge(new PortBridge());
  bridge->port_ = port;
  int listener = network.tcp_socket();
  if (listener < 0) throw ProcessError(fmt::format("a bridge to port {}: {}", port, os_error_text(errno)));
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = loopback(port);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 16) != 0) {
    const int err = errno;
    ::close(listener);
    throw ProcessError(fmt::format("a bridge to port {}: {}", port, os_error_text(err)));
  }
  bridge->acceptor_.start(listener, [b = bridge.get()](int inside) { b->pass_on(inside); });
  return bridge;
}

PortBridge::~PortBridge() { stop(); }

void PortBridge::stop() { acceptor_.stop(); }

void PortBridge::pass_on(int inside) {
  const int outside = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port_);
  if (outside < 0 || ::connect(outside, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (outside >= 0) ::close(outside);
    ::close(inside);
    return;
  }
  std::thread(pump, inside, outside).detach();
}

// --- taking connections -------------------------------------------------------------------------

Acceptor::~Acceptor() { stop(); }

void Acceptor::start(int listener, std::function<void(int)> serve) {
  listener_ = listener;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    const int err = errno;
    close_fd(listener_);
    throw ProcessError(fmt::format("eventfd: {}", os_error_text(err)));
  }
  thread_ = std::thread([this, serve = std::move(serve)] {
    while (!stopping_.load()) {
      if (!wait_readable(listener_, wake_)) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) serve(connection);
      else if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 100);  // wait for descriptors to free
    }
  });
}

void Acceptor::stop() {
  if (stopping_.exchange(true)) return;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  close_fd(listener_);
  close_fd(wake_);
}

}  // namespace quenvart::platform
