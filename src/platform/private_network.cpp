/*
 * Runs a program through a helper that gives it a network of its own, and obtains sockets in that
 * network for this process. spawn_in_private_network starts the helper with a control connection,
 * waits for its report and wraps the connection in a PrivateNetwork, whose socket calls each send
 * one request byte and receive a descriptor back. HelperConnection keeps the time limit on answers
 * and puts no more questions to a helper it has counted as dead. Separately, BytePumps copies
 * bytes between pairs of descriptors on detached threads, and Acceptor passes incoming connections
 * to a callback on its own thread.
 */
#include "platform/private_network.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/helpers/helper_wire.hpp"
#include "platform/process_checks.hpp"
#include "platform/trust.hpp"

#ifndef QUENVART_HELPER_DIR
#define QUENVART_HELPER_DIR ""
#endif

namespace fs = std::filesystem;

namespace quenvart::platform {

namespace {

constexpr int kReadyWaitMs = 15000;
constexpr const char* kKeeperEnded = "its private network's keeper has ended";

// X_OK also succeeds on a directory that can be searched, hence the second test.
bool executable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); }

// Waits until `fd` is readable or `wake` is signalled; false on the latter.
bool readable_unless_woken(int fd, int wake) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake descriptor is tested first, so a stop wins when both are ready. A failed poll ends
    // the wait in the same way.
    if (n < 0 || (p[1].revents & POLLIN)) return false;
    // An error or hang-up counts as readable too: the caller's next call on the descriptor then
    // meets it.
    if (p[0].revents) return true;
  }
}

}  // namespace

fs::path build_helper_dir() { return fs::path(QUENVART_HELPER_DIR); }

std::optional<fs::path> helper_program(const std::string& name, const fs::path& dir) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable(self.parent_path() / name)) return self.parent_path() / name;
  // A relative folder would depend on the current directory, so only an absolute one is searched.
  if (dir.empty() || !dir.is_absolute()) return std::nullopt;
  const fs::path built = dir / name;
  if (executable(built) && ours_alone(built)) return built;
  return std::nullopt;
}

// --- helpers' connections ---------------------------------------------------------------------

std::string HelperConnection::answer_wait_text() {
  return fmt::format("{:g} s", std::chrono::duration<double>(kAnswerWait).count());
}

HelperConnection::HelperConnection(UniqueFd connection, pid_t helper)
    : connection_(std::move(connection)), handle_(process_handle(helper)), pid_(helper) {}

// Sends one question and starts the clock that await_answer and overdue measure against. On
// failure errno is ECONNRESET and the helper is dead from then on.
bool HelperConnection::ask(const void* question, std::size_t size) {
  if (dead_ || !connection_) {
    errno = ECONNRESET;
    return false;
  }
  // Never blocks: a helper that does not read is one that does not answer.
  ssize_t sent;
  while ((sent = ::send(connection_.get(), question, size, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(size)) {
    take_for_dead();
    errno = ECONNRESET;
    return false;
  }
  asked_ = std::chrono::steady_clock::now();
  return true;
}

bool HelperConnection::await_answer() {
  if (dead_ || !connection_) {
    errno = ECONNRESET;
    return false;
  }
  // The limit runs from the question, not from this call, so time spent between ask and
  // await_answer is used up from it.
  const auto until = asked_.value_or(std::chrono::steady_clock::now()) + kAnswerWait;
  pollfd p{connection_.get(), POLLIN, 0};
  int r;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    // Once the limit has passed the remainder is negative, which poll would take as waiting
    // forever. Clamped to 0, it still notices an answer that is already there.
    r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (r >= 0 || errno != EINTR) break;
  }
  if (r <= 0 || !(p.revents & POLLIN)) {
    unanswered_ = r == 0;
    take_for_dead();
    // Set last, because the calls in take_for_dead may change errno. PrivateNetwork::request tells
    // a silent keeper from an ended one by this value.
    errno = r == 0 ? ETIMEDOUT : ECONNRESET;
    return false;
  }
  return true;
}

// A check that does not wait, for callers that do not sit in await_answer. For a dead helper it
// tells whether silence was the cause.
bool HelperConnection::overdue() {
  if (dead_) return unanswered_;
  if (!asked_ || std::chrono::steady_clock::now() - *asked_ < kAnswerWait) return false;
  unanswered_ = true;
  take_for_dead();
  return true;
}

void HelperConnection::take_for_dead() {
  dead_ = true;
  asked_.reset();
  // Shut down but not closed: anyone waiting on the connection wakes, and the descriptor number
  // cannot be reused meanwhile.
  if (connection_) ::shutdown(connection_.get(), SHUT_RDWR);
  // A pidfd stands for one process, so the signal cannot reach a later process that was given the
  // same pid.
  if (handle_) ::syscall(SYS_pidfd_send_signal, handle_.get(), SIGKILL, nullptr, 0u);
}

// --- the private network -----------------------------------------------------------------------

PrivateNetwork::PrivateNetwork(UniqueFd control, pid_t keeper) : keeper_(std::move(control), keeper) {}

PrivateNetwork::~PrivateNetwork() = default;

// The caller holds mutex_. The first reason is kept, so later failures that follow from it do not
// hide it.
void PrivateNetwork::lose(const std::string& why) {
  if (lost_.empty()) lost_ = why;
  keeper_.take_for_dead();
}

void PrivateNetwork::take_for_dead(const std::string& why) {
  std::lock_guard lock(mutex_);
  lose(why);
}

std::string PrivateNetwork::lost() const {
  std::lock_guard lock(mutex_);
  return lost_.empty() ? kKeeperEnded : lost_;
}

int PrivateNetwork::tcp_socket(bool ipv6) { return request(ipv6 ? wire::kTcp6Socket : wire::kTcpSocket); }
int PrivateNetwork::unix_socket() { return request(wire::kUnixSocket); }

int PrivateNetwork::request(char kind) {
  // Held from question to answer, so that concurrent callers cannot receive each other's sockets.
  // Others may therefore wait as long as the answer limit.
  std::lock_guard lock(mutex_);
  if (keeper_.dead()) {
    errno = ECONNRESET;
    return -1;
  }
  if (!keeper_.ask(&kind, 1)) {
    lose(kKeeperEnded);
    errno = ECONNRESET;
    return -1;
  }
  if (!keeper_.await_answer()) {
    const int err = errno;
    lose(err == ETIMEDOUT ? fmt::format("its private network's keeper did not answer within {}", HelperConnection::answer_wait_text())
                          : std::string(kKeeperEnded));
    errno = err;
    return -1;
  }
  keeper_.answered();
  bool broken = false;
  UniqueFd fd = wire::receive_socket(keeper_.fd(), broken);
  // Only a broken connection loses the network; an answer that merely brings no socket fails this
  // one request.
  if (broken) {
    lose(kKeeperEnded);
    errno = ECONNRESET;
  }
  return fd.release();
}

UniqueFd PrivateNetwork::listen_tcp(const TcpAddress& address) {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!socket_address(address, a, length)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // A socket belongs to the network namespace it was made in, so this process can bind it to an
  // address of the private network without entering it.
  UniqueFd listener(tcp_socket(address.ipv6()));
  if (!listener) return listener;
  const int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&a), length) != 0 || ::listen(listener.get(), 16) != 0) {
    const int err = errno;
    listener.reset();
    errno = err;
  }
  return listener;
}

UniqueFd PrivateNetwork::listen_unix(const std::string& name) {
  UniqueFd listener(unix_socket());
  if (!listener) return listener;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The 2 leaves room for the leading NUL and one spare byte: with Linux's 108-byte sun_path a
  // name may have up to 106 bytes.
  if (name.size() + 2 > sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
  // Every byte within the length is part of an abstract name, so trailing zeros must not be
  // counted: "abc" gives 2 + 1 + 3 = 6.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener.get(), 16) != 0) {
    const int err = errno;
    listener.reset();
    errno = err;
  }
  return listener;
}

// Failures come in two kinds: `refused` is filled when the private network cannot be had, and
// ProcessError is thrown when a command cannot be started.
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
  // While a copy of the pipe's write end stayed open here, the read of `status` below could never
  // see the pipe's end.
  helper_control.reset();
  helper_status.reset();

  bool timed_out = false;
  const auto start = wire::read_start(control.get(), kReadyWaitMs, timed_out);
  if (start && start->keeper) {
    // The program itself must start, as posix_spawn would tell.
    int err = 0;
    // A complete int is the error number of a program that did not start, so nothing arriving is
    // the good outcome.
    const bool failed = wire::read_all(status.get(), &err, sizeof err, kReadyWaitMs);
    status.reset();
    if (failed) {
      control.reset();
      child.kill();
      // The wait reaps the killed helper. Its own error is dropped in favour of the one that is
      // thrown next.
      try {
        child.wait();
      } catch (const ProcessError&) {
      }
      throw ProcessError(os_error_text(err));
    }
    out.child = std::move(child);
    out.network.reset(new PrivateNetwork(std::move(control), *start->keeper));
    return out;
  }
  control.reset();
  status.reset();
  // The helper reported, but without a keeper: its own explanation is passed on.
  if (start) out.refused = start->cannot;
  else if (timed_out) out.refused = "the system took too long to make a network namespace";
  else out.refused = "the helper ended before its network stood";
  child.kill();
  try {
    child.wait();
  } catch (const ProcessError&) {
  }
  return out;
}

// --- pumps -------------------------------------------------------------------------------------

struct BytePumps::State {
  // Shared with the detached threads, which may outlive the BytePumps that started them.
  PumpLimits limits;
  std::atomic<std::size_t> running{0};
};

namespace {

// Copies bytes both ways: direction i reads end i and writes the other.
void pump_pair(UniqueFd a, UniqueFd b, const PumpLimits& limits) {
  const int fds[2] = {a.get(), b.get()};
  // A write that the far end does not take within the write limit fails.
  const auto w = limits.write_limit.count();
  // Milliseconds are split into seconds and microseconds: 2500 becomes 2 s and 500000 µs. A zero
  // limit means no timeout to the kernel.
  const timeval limit{static_cast<time_t>(w / 1000), static_cast<suseconds_t>(w % 1000 * 1000)};
  for (int fd : fds) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool open[2] = {true, true};
  char buf[65536];
  while (open[0] || open[1]) {
    // poll skips a negative descriptor, so a direction that has ended no longer wakes the loop.
    pollfd p[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
    const auto idle = limits.idle_limit.count();
    // The idle time covers both directions together, as traffic either way starts it anew. A limit
    // of 0 or less waits without end.
    const int r = ::poll(p, 2, idle > 0 ? static_cast<int>(std::min<long long>(idle, INT_MAX)) : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // idle for the limit, or poll failed
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !p[i].revents) continue;
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return;
      if (n == 0) {
        // Only this direction ends: the far end is told that no more will come, and may still send
        // its remaining bytes the other way.
        open[i] = false;
        ::shutdown(fds[1 - i], SHUT_WR);
        continue;
      }
      if (!wire::write_all(fds[1 - i], buf, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace

BytePumps::BytePumps(PumpLimits limits) : state_(std::make_shared<State>()) { state_->limits = limits; }

bool BytePumps::start(UniqueFd a, UniqueFd b) {
  // Counting before comparing keeps two simultaneous callers from both taking the last place. With
  // a maximum of 2, the third sees 2 and gives its place back. The refused pair is closed on
  // return.
  if (state_->running.fetch_add(1) >= state_->limits.max_connections) {
    state_->running.fetch_sub(1);
    return false;
  }
  // The thread is given the pair only once it runs: a thread that cannot be
  // had leaves it here to be closed.
  auto pair = std::make_shared<std::pair<UniqueFd, UniqueFd>>(std::move(a), std::move(b));
  try {
    std::thread([state = state_, pair] {
      pump_pair(std::move(pair->first), std::move(pair->second), state->limits);
      // Counted down after pump_pair has returned, when both ends are already closed.
      state->running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    state_->running.fetch_sub(1);
    return false;
  }
  return true;
}

std::size_t BytePumps::running() const { return state_->running.load(); }

std::optional<UnixPeer> unix_peer(int connection) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::nullopt;
  // The credentials are those the kernel recorded for the connection, while the process group is
  // looked up now and is -1 if that process has gone.
  return UnixPeer{peer.pid, peer.uid, ::getpgid(peer.pid), peer.uid == ::geteuid()};
}

// --- taking connections -------------------------------------------------------------------------

Acceptor::~Acceptor() { stop(); }

void Acceptor::start(UniqueFd listener, std::function<void(UniqueFd)> serve) {
  listener_ = std::move(listener);
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!wake_) {
    // Saved before the listener is closed, which could change errno.
    const int err = errno;
    listener_.reset();
    throw ProcessError(fmt::format("eventfd: {}", os_error_text(err)));
  }
  // The thread uses this object, so it must be joined before the object goes, as the destructor
  // does through stop. `serve` runs on this same thread: while it works no further connection is
  // accepted, and stop waits for it.
  thread_ = std::thread([this, serve = std::move(serve)] {
    while (!stopping_.load()) {
      if (!readable_unless_woken(listener_.get(), wake_.get())) return;
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Without the pause the loop would spin, since the connection not yet accepted keeps the
      // listener readable.
      if (connection) serve(std::move(connection));
      else if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 100);  // wait for descriptors to free
    }
  });
}

// Must not be called from within `serve`, as a thread cannot join itself.
void Acceptor::stop() {
  if (stopping_.exchange(true)) return;
  if (wake_) {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and the wake is not lost if the thread is
    // not yet in poll.
    [[maybe_unused]] auto ignored = ::write(wake_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, because the thread polls both descriptors until it ends.
  listener_.reset();
  wake_.reset();
}

}  // namespace quenvart::platform
