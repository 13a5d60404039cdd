#include "platform/loopback_front.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/front_pump.hpp"
#include "platform/net.hpp"

namespace quenvart::platform {

namespace {

// A connection whose answer has come is closed to make room for a new one
// only after the service has been quiet on it this long.
constexpr std::chrono::milliseconds kAnswerSettles{1000};

}  // namespace

std::string secret_path_prefix() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) throw std::runtime_error(fmt::format("no random source: {}", std::strerror(errno)));
  }
  std::string out = "/";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// ---------------------------------------------------------------------------
// The forwarding loop: one thread, one epoll set, non-blocking sockets; each
// connection's pump is in front_pump.cpp.

namespace {

using front::Clock;
using front::Connection;
using front::PumpEnv;
using front::tag_of;

// What an epoll event names: the wake-up, a listener (by its index), or one
// side of a connection by the connection's number. A connection closed by an
// earlier event of a round leaves its later events of that round naming a
// number that is gone, even when the system has already given its
// descriptors to a connection accepted meanwhile.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kLookupTag = 1;
constexpr std::uint64_t kListenerTag = 2;
constexpr std::uint64_t kFirstConnection = 8;  // its tags come after the listeners'

// An accept or a socket that failed for want of descriptors or memory.
bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of accept that concern only the connection it would have returned.
bool connection_error(int error) {
  return error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN || error == ENOPROTOOPT ||
         error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH || error == EOPNOTSUPP ||
         error == ENETUNREACH || error == EPERM;
}

void set_nodelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int listen_on(int family, std::uint16_t port, int* error) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 128) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Looks peers' owners up in /proc on a thread of its own: reading the tables
// takes milliseconds per connection, which the front's thread must not
// spend. The front hands over the connection's number and its ends (read on
// the front's thread, so no descriptor crosses) and is woken through
// `ready` when answers wait. What queued meanwhile is answered from one read
// of each table.
class ProcLookups {
 public:
  using Answer = std::pair<std::uint64_t, std::optional<uid_t>>;

  explicit ProcLookups(int ready) : ready_(ready) {
    thread_ = std::thread([this] { run(); });
    ::pthread_setname_np(thread_.native_handle(), "peer lookups");
  }
  ~ProcLookups() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wanted_.notify_all();
    thread_.join();
  }
  ProcLookups(const ProcLookups&) = delete;
  ProcLookups& operator=(const ProcLookups&) = delete;

  void ask(std::uint64_t id, const SocketEnds& ends) {
    {
      std::lock_guard lock(mutex_);
      asked_.emplace_back(id, ends);
    }
    wanted_.notify_one();
  }

  std::vector<Answer> take() {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t r = ::read(ready_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(answers_, {});
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wanted_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
      if (stopping_) return;
      std::vector<std::pair<std::uint64_t, SocketEnds>> batch(asked_.begin(), asked_.end());
      asked_.clear();
      lock.unlock();
      std::vector<SocketEnds> ends;
      for (const auto& [id, e] : batch) ends.push_back(e);
      const std::vector<std::optional<uid_t>> owners = PeerOwners::owners_from_proc(ends);
      lock.lock();
      for (std::size_t i = 0; i < batch.size(); ++i) answers_.emplace_back(batch[i].first, owners[i]);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = ::write(ready_, &one, sizeof one);
    }
  }

  int ready_;  // an eventfd the front watches
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<std::pair<std::uint64_t, SocketEnds>> asked_;
  std::vector<Answer> answers_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct LoopbackFront::Loop {
  PumpEnv env;  // the rules, bounds and epoll set that every connection's pump uses
  SocketSource socket_source;
  std::vector<int> listeners;
  int wake = -1;
  std::thread thread;
  PeerOwners owners;
  uid_t own_user = ::geteuid();
  // Where the diagnostics are missing: the /proc lookups' thread and the
  // eventfd it wakes the front with (made on first need).
  int lookups_ready = -1;
  std::unique_ptr<ProcLookups> lookups;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_id = kFirstConnection;
  // A socket for the service's side of the next connection.
  int spare = -1;
  // No connection's time runs out before this (it may run out later).
  std::optional<Clock::time_point> next_sweep;
  // The listeners are not watched while descriptors have run out (until
  // `resume_at` or the end of a connection) or while every connection is
  // busy (until one is answered or ends, or `resume_at` when an answered one
  // will have settled).
  bool listening = true;
  std::optional<Clock::time_point> resume_at;

  void run();
  void on_connection_event(std::uint64_t tag, std::uint32_t events);
  void accept_from(std::size_t index);
  void identify(const std::shared_ptr<Connection>& c);
  void admit(const std::shared_ptr<Connection>& c, std::optional<uid_t> owner);
  void on_lookups();
  bool close_idlest(std::optional<Clock::time_point>& retry_at);
  void pause_listeners(std::optional<Clock::time_point> until);
  void set_listening(bool on);
  int new_upstream_socket();
  // After the pump has worked on a connection: forget it when it closed,
  // else note when its time runs out.
  void after(const std::shared_ptr<Connection>& c);
  void close_connection(Connection& c);
  void sweep();
  void close_all();
};

// A paused listener leaves the set altogether (a descriptor watched for
// nothing still reports its errors).
void LoopbackFront::Loop::set_listening(bool on) {
  if (listening == on) return;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag + i;
    ::epoll_ctl(env.epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listeners[i], &ev);
  }
  listening = on;
}

void LoopbackFront::Loop::pause_listeners(std::optional<Clock::time_point> until) {
  set_listening(false);
  resume_at = until;
}

int LoopbackFront::Loop::new_upstream_socket() {
  if (!socket_source) return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  try {
    return socket_source(AF_INET);
  } catch (...) {
    errno = EIO;
    return -1;
  }
}

void LoopbackFront::Loop::after(const std::shared_ptr<Connection>& c) {
  if (c->closed()) {
    connections.erase(c->id);
    return;
  }
  const std::optional<Clock::time_point> at = c->deadline(env.limits);
  if (at && (!next_sweep || *at < *next_sweep)) next_sweep = at;
}

void LoopbackFront::Loop::close_connection(Connection& c) {
  c.close(env);
  connections.erase(c.id);
}

void LoopbackFront::Loop::close_all() {
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [id, c] : connections) open.push_back(c);
  for (auto& c : open) close_connection(*c);
}

void LoopbackFront::Loop::sweep() {
  next_sweep.reset();
  std::vector<std::shared_ptr<Connection>> ended;
  for (const auto& [id, c] : connections) {
    const std::optional<Clock::time_point> at = c->deadline(env.limits);
    if (at && env.now >= *at) {
      ended.push_back(c);
    } else if (at && (!next_sweep || *at < *next_sweep)) {
      next_sweep = at;
    }
  }
  for (const auto& c : ended) {
    if (!c->refusing && c->head_due && env.now >= *c->head_due) {
      // A head that trickles in holds its slot no longer.
      c->refuse_request(env, env.rules.refuse(408, "the request head did not come in time"));
      c->pump(env);
      c->settle(env);
      after(c);
    } else if (!c->refusing && c->body_due && !c->body_held && env.now >= *c->body_due) {
      // Nor does a body that trickles in or stops.
      c->refuse_body(env, env.rules.refuse(408, "the request body did not come in time"));
      c->pump(env);
      c->settle(env);
      after(c);
    } else {
      close_connection(*c);
    }
  }
}

// Closes the connection idle longest to make room for a new one: a refused
// one, one that has not sent a request, or one whose answer has come and
// that has been quiet since, with nothing on its way in either direction.
// False when there is none; `retry_at` is then when one may have settled.
bool LoopbackFront::Loop::close_idlest(std::optional<Clock::time_point>& retry_at) {
  std::shared_ptr<Connection> oldest;
  for (const auto& [id, c] : connections) {
    bool idle = c->refusing || (!c->forwarded_any && c->head.empty());
    if (!idle && !c->in_flight && c->head.empty() && c->body_left == 0 && c->service.out.empty() &&
        c->client.out.empty()) {
      // The front does not read the answers' framing: an answer is taken to
      // be whole once the service has been quiet for a moment.
      const Clock::time_point settled = c->last_active + kAnswerSettles;
      idle = env.now >= settled;
      if (!idle && (!retry_at || settled < *retry_at)) retry_at = settled;
    }
    if (idle && (!oldest || c->last_active < oldest->last_active)) oldest = c;
  }
  if (!oldest) return false;
  close_connection(*oldest);
  return true;
}

void LoopbackFront::Loop::accept_from(std::size_t index) {
  const int listener = listeners[index];
  for (;;) {
    // The service's socket first: a connection is taken only when both of
    // its descriptors can be had.
    if (spare < 0) {
      spare = new_upstream_socket();
      if (spare < 0 && out_of_descriptors(errno)) {
        pause_listeners(env.now + env.limits.descriptor_pause);
        return;
      }
      // Otherwise the connections are taken and end at once, as they would
      // with no service there.
    }
    if (connections.size() >= env.limits.max_connections) {
      // Room is made only for a connection that waits in the backlog.
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, 0) != 1) return;
      std::optional<Clock::time_point> retry_at;
      if (!close_idlest(retry_at)) {
        // Every connection is busy: the new ones wait in the backlog until
        // one of them is answered, settles or ends.
        pause_listeners(retry_at);
        return;
      }
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (connection_error(errno)) continue;
      // Out of descriptors or memory (or anything else): the connections
      // wait in the backlog while the loop pauses, rather than turning on a
      // listener that stays readable.
      pause_listeners(env.now + env.limits.descriptor_pause);
      return;
    }
    set_nodelay(fd);
    auto c = std::make_shared<Connection>();
    c->id = next_id++;
    c->client.fd = fd;
    c->client.events = EPOLLIN;
    c->last_active = env.now;
    c->head_due = env.now + env.limits.head_limit;
    epoll_event ev{};
    ev.events = c->client.events;
    ev.data.u64 = tag_of(c->id, false);
    if (::epoll_ctl(env.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    // The connection keeps the service's socket from here on.
    c->reserved = spare;
    spare = -1;
    connections.emplace(c->id, c);
    identify(c);
  }
}

// Only this program's own user is served: the kernel's diagnostics answer at
// once; without them the /proc tables are read on the lookups' thread and
// the connection waits, unread, for the answer (on_lookups).
void LoopbackFront::Loop::identify(const std::shared_ptr<Connection>& c) {
  const std::optional<SocketEnds> ends = socket_ends(c->client.fd);
  if (!ends) {
    admit(c, std::nullopt);
    return;
  }
  std::optional<uid_t> owner;
  if (owners.owner_from_diagnostics(*ends, owner)) {
    admit(c, owner);
    return;
  }
  if (!lookups) {
    lookups_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kLookupTag;
    if (lookups_ready < 0 || ::epoll_ctl(env.epoll, EPOLL_CTL_ADD, lookups_ready, &ev) != 0) {
      // No way to wait for the answer: it is read here, as a last resort.
      if (lookups_ready >= 0) ::close(lookups_ready);
      lookups_ready = -1;
      admit(c, PeerOwners::owners_from_proc({*ends}).front());
      return;
    }
    lookups = std::make_unique<ProcLookups>(lookups_ready);
  }
  c->identifying = true;
  lookups->ask(c->id, *ends);
  c->settle(env);
  after(c);
}

void LoopbackFront::Loop::admit(const std::shared_ptr<Connection>& c, std::optional<uid_t> owner) {
  c->identifying = false;
  if (!owner || *owner != own_user) {
    c->refuse_connection(env, env.rules.refuse(403, owner ? "connections from other users of this machine are not accepted"
                                                          : "the connection's peer cannot be identified"));
    c->pump(env);
    c->settle(env);
  } else {
    c->start(env);
  }
  after(c);
}

// Answers of the /proc lookups; those of connections that have ended, or
// were refused meanwhile, are passed over.
void LoopbackFront::Loop::on_lookups() {
  for (const auto& [id, owner] : lookups->take()) {
    const auto it = connections.find(id);
    if (it == connections.end() || !it->second->identifying) continue;
    std::shared_ptr<Connection> c = it->second;
    admit(c, owner);
  }
}

void LoopbackFront::Loop::on_connection_event(std::uint64_t tag, std::uint32_t events) {
  const bool service_side = (tag & 1) != 0;
  const auto it = connections.find(tag >> 1);
  if (it == connections.end()) return;  // closed by an earlier event of this round
  std::shared_ptr<Connection> c = it->second;
  if ((service_side ? c->service.fd : c->client.fd) < 0) return;  // that side was closed meanwhile
  c->last_active = env.now;
  c->on_event(env, service_side, events);
  after(c);
}

void LoopbackFront::Loop::run() {
  epoll_event events[64];
  for (;;) {
    // Wake for the first connection whose time may be up, and for the end
    // of a pause.
    env.now = Clock::now();
    std::optional<Clock::time_point> wake_at = next_sweep;
    if (!listening && resume_at && (!wake_at || *resume_at < *wake_at)) wake_at = resume_at;
    int timeout = -1;
    if (wake_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - env.now).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
    }
    const int n = ::epoll_wait(env.epoll, events, 64, timeout);
    if (n < 0 && errno != EINTR) return;
    env.now = Clock::now();
    env.freed_any = false;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) return;
      if (tag == kLookupTag) {
        if (lookups) on_lookups();
      } else if (tag < tag_of(kFirstConnection, false)) {
        if (listening) accept_from(static_cast<std::size_t>(tag - kListenerTag));
      } else {
        on_connection_event(tag, events[i].events);
      }
    }
    if (next_sweep && env.now >= *next_sweep) sweep();
    if (!listening && (env.freed_any || (resume_at && env.now >= *resume_at))) {
      resume_at.reset();
      set_listening(true);
    }
  }
}

std::unique_ptr<LoopbackFront> LoopbackFront::bind(std::uint16_t port, FrontRules rules) {
  int error = 0;
  const int v4 = listen_on(AF_INET, port, &error);
  if (v4 < 0) return nullptr;
  std::unique_ptr<LoopbackFront> front(new LoopbackFront());
  front->port_ = port;
  front->rules_ = std::move(rules);
  front->listeners_.push_back(v4);
  const int v6 = listen_on(AF_INET6, port, &error);
  if (v6 >= 0) {
    front->listeners_.push_back(v6);
  } else if (error == EADDRINUSE) {
    // Another program answers [::1] at this port, where "localhost" goes
    // first: not a port of ours.
    return nullptr;
  }
  return front;
}

void LoopbackFront::start(std::uint16_t upstream_port, std::string path_prefix, SocketSource socket_source,
                          FrontLimits limits) {
  std::lock_guard lock(mutex_);
  if (loop_ || stopped_) return;
  auto loop = std::make_unique<Loop>();
  loop->env.port = port_;
  loop->env.upstream_port = upstream_port;
  loop->env.prefix = std::move(path_prefix);
  loop->socket_source = std::move(socket_source);
  loop->env.rules = rules_;
  loop->env.limits = limits;
  if (loop->env.limits.max_connections == 0) loop->env.limits.max_connections = 1;
  loop->env.refused = &refused_;
  loop->listeners = listeners_;
  loop->env.epoll = ::epoll_create1(EPOLL_CLOEXEC);
  loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->env.epoll < 0 || loop->wake < 0) {
    const int err = errno;
    if (loop->env.epoll >= 0) ::close(loop->env.epoll);
    if (loop->wake >= 0) ::close(loop->wake);
    throw std::runtime_error(fmt::format("cannot start the loopback front: {}", std::strerror(err)));
  }
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag + i;
    ::epoll_ctl(loop->env.epoll, EPOLL_CTL_ADD, listeners_[i], &ev);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(loop->env.epoll, EPOLL_CTL_ADD, loop->wake, &ev);
  Loop* raw = loop.get();
  loop->thread = std::thread([raw] { raw->run(); });
  ::pthread_setname_np(loop->thread.native_handle(), "loopback front");
  loop_ = std::move(loop);
}

void LoopbackFront::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  if (loop_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(loop_->wake, &one, sizeof one);
    if (loop_->thread.joinable()) loop_->thread.join();
    loop_->close_all();
    if (loop_->spare >= 0) ::close(loop_->spare);
    loop_->spare = -1;
    loop_->lookups.reset();
    if (loop_->lookups_ready >= 0) ::close(loop_->lookups_ready);
    ::close(loop_->env.epoll);
    ::close(loop_->wake);
  }
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
}

LoopbackFront::~LoopbackFront() { stop(); }

}  // namespace quenvart::platform
