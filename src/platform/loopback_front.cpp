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

#include "platform/net.hpp"

namespace quenvart::platform {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
// A direction stops reading while this much waits to be written.
constexpr std::size_t kMaxPending = 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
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
// The forwarding loop: one thread, one epoll set, non-blocking sockets.

namespace {

using Clock = std::chrono::steady_clock;

// Bytes waiting to be written to one socket.
struct Pending {
  std::string data;
  std::size_t offset = 0;
  std::size_t size() const { return data.size() - offset; }
  bool empty() const { return size() == 0; }
  void append(std::string_view s) {
    // What was written already is dropped before the buffer grows.
    if (offset > 0 && offset * 2 >= data.size()) {
      data.erase(0, offset);
      offset = 0;
    }
    data.append(s);
  }
  void consume(std::size_t n) {
    offset += n;
    if (offset == data.size()) {
      data.clear();
      offset = 0;
    }
  }
};

struct Connection {
  std::uint64_t id = 0;       // never reused, unlike its descriptors
  int down = -1;              // the client
  int up = -1;                // the service
  int reserved = -1;          // the service's socket, until it is connected
  bool identifying = false;   // its peer's owner is being looked up
  bool up_connected = false;
  bool forwarded_any = false;  // a request has gone to the service
  bool in_flight = false;      // a request has gone to the service and no answer byte has come since
  bool refusing = false;       // a refusal is being written; then close
  bool down_eof = false;
  bool up_eof = false;
  bool down_shut = false;      // our write side towards the client is shut
  bool up_shut = false;
  std::size_t discarded = 0;   // bytes read and dropped after a refusal
  std::string head;            // a request head being read
  std::uint64_t body_left = 0;
  Pending to_up;
  Pending to_down;
  std::uint32_t down_events = 0;
  std::uint32_t up_events = 0;
  Clock::time_point last_active;    // the last event on either side
  Clock::time_point refused_until;  // a refused client is closed then
  std::optional<Clock::time_point> head_due;  // the request head under way must have come by then
};

// What an epoll event names: the wake-up, a listener (by its index), or one
// side of a connection by the connection's number. A connection closed by an
// earlier event of a round leaves its later events of that round naming a
// number that is gone, even when the system has already given its
// descriptors to a connection accepted meanwhile.
constexpr std::uint64_t kWakeTag = 0;
constexpr std::uint64_t kLookupTag = 1;
constexpr std::uint64_t kListenerTag = 2;
constexpr std::uint64_t kFirstConnection = 8;  // its tags come after the listeners'

std::uint64_t tag_of(std::uint64_t id, bool up) { return id << 1 | (up ? 1u : 0u); }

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
  std::uint16_t port = 0;
  std::uint16_t upstream_port = 0;
  std::string prefix;
  SocketSource socket_source;
  FrontRules rules;
  FrontLimits limits;
  std::atomic<std::uint64_t>* refused = nullptr;
  std::vector<int> listeners;
  int epoll = -1;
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
  // The time of the current round.
  Clock::time_point now;
  // No connection's time runs out before this (it may run out later).
  std::optional<Clock::time_point> next_sweep;
  // The listeners are not watched while descriptors have run out (until
  // `resume_at` or the end of a connection) or while every connection is
  // busy (until one is answered or ends, or `resume_at` when an answered one
  // will have settled).
  bool listening = true;
  std::optional<Clock::time_point> resume_at;
  bool freed_any = false;  // in this round, a connection ended or had its answer

  void run();
  void accept_from(std::size_t index);
  void identify(const std::shared_ptr<Connection>& c);
  void admit(const std::shared_ptr<Connection>& c, std::optional<uid_t> owner);
  void on_lookups();
  bool close_idlest(std::optional<Clock::time_point>& retry_at);
  void pause_listeners(std::optional<Clock::time_point> until);
  void set_listening(bool on);
  int new_upstream_socket();
  void on_down(Connection& c, std::uint32_t events);
  void on_up(Connection& c, std::uint32_t events);
  void feed(Connection& c, const char* data, std::size_t n);
  void refuse_request(Connection& c, std::string answer);
  void refuse_connection(Connection& c, std::string answer);
  bool connect_up(Connection& c);
  bool flush(int fd, Pending& p);
  void pump(Connection& c);
  void settle(const std::shared_ptr<Connection>& c);
  std::optional<Clock::time_point> deadline_of(const Connection& c) const;
  void note_deadline(const Connection& c);
  void sweep();
  void drop_up(Connection& c);
  void close_connection(Connection& c);
  void watch(int fd, std::uint64_t tag, std::uint32_t& current, std::uint32_t wanted);
};

void LoopbackFront::Loop::watch(int fd, std::uint64_t tag, std::uint32_t& current, std::uint32_t wanted) {
  if (fd < 0 || current == wanted) return;
  epoll_event ev{};
  ev.events = wanted;
  ev.data.u64 = tag;
  ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
  current = wanted;
}

// A paused listener leaves the set altogether (a descriptor watched for
// nothing still reports its errors).
void LoopbackFront::Loop::set_listening(bool on) {
  if (listening == on) return;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag + i;
    ::epoll_ctl(epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listeners[i], &ev);
  }
  listening = on;
}

void LoopbackFront::Loop::pause_listeners(std::optional<Clock::time_point> until) {
  set_listening(false);
  resume_at = until;
}

// The service has finished with this connection: its socket goes at once.
void LoopbackFront::Loop::drop_up(Connection& c) {
  if (c.reserved >= 0) {
    ::close(c.reserved);
    c.reserved = -1;
  }
  if (c.up < 0) return;
  ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.up, nullptr);
  ::close(c.up);
  c.up = -1;
  c.up_events = 0;
}

void LoopbackFront::Loop::close_connection(Connection& c) {
  drop_up(c);
  if (c.down >= 0) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.down, nullptr);
    ::close(c.down);
    c.down = -1;
    freed_any = true;
  }
  connections.erase(c.id);
}

bool LoopbackFront::Loop::flush(int fd, Pending& p) {
  while (!p.empty()) {
    const ssize_t n = ::send(fd, p.data.data() + p.offset, p.size(), MSG_NOSIGNAL);
    if (n > 0) {
      p.consume(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

// What one side read may now be written to the other.
void LoopbackFront::Loop::pump(Connection& c) {
  if (c.up >= 0 && c.up_connected && !c.to_up.empty() && !flush(c.up, c.to_up)) close_connection(c);
  if (c.down >= 0 && !c.to_down.empty() && !flush(c.down, c.to_down)) close_connection(c);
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

bool LoopbackFront::Loop::connect_up(Connection& c) {
  const int fd = c.reserved;
  c.reserved = -1;
  if (fd < 0) return false;
  set_nodelay(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(upstream_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.u64 = tag_of(c.id, true);
  if ((rc != 0 && errno != EINPROGRESS) || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return false;
  }
  c.up = fd;
  c.up_connected = rc == 0;
  c.up_events = EPOLLOUT;
  return true;
}

// The connection will hear nothing but the refusal: the service's side is
// closed at once, the refusal is written, and the client is given a short
// time to read it.
void LoopbackFront::Loop::refuse_connection(Connection& c, std::string answer) {
  refused->fetch_add(1);
  drop_up(c);
  c.head.clear();
  c.head_due.reset();
  c.identifying = false;
  c.refusing = true;
  c.in_flight = false;
  freed_any = true;  // a refused connection may make room
  c.to_down.append(answer);
  c.refused_until = now + limits.refused_linger;
}

void LoopbackFront::Loop::refuse_request(Connection& c, std::string answer) {
  if (c.forwarded_any) {
    // Earlier requests of this connection are with the service; their
    // answers cannot be put in order with ours: the connection ends.
    refused->fetch_add(1);
    close_connection(c);
    return;
  }
  refuse_connection(c, std::move(answer));
}

// Client bytes: request heads are checked and rewritten, bodies pass as they
// are.
void LoopbackFront::Loop::feed(Connection& c, const char* data, std::size_t n) {
  std::string_view in(data, n);
  while (!in.empty() && !c.refusing && c.down >= 0) {
    if (c.body_left > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(c.body_left, in.size()));
      c.to_up.append(in.substr(0, take));
      c.body_left -= take;
      in.remove_prefix(take);
      continue;
    }
    // Blank lines before a request line are allowed and skipped.
    if (c.head.empty()) {
      while (!in.empty() && (in.front() == '\r' || in.front() == '\n')) in.remove_prefix(1);
      if (in.empty()) break;
      // A later request's head has its time from its first byte.
      if (!c.head_due) c.head_due = now + limits.head_limit;
    }
    const std::size_t before = c.head.size();
    c.head.append(in.substr(0, std::min(in.size(), kMaxHead + 4 - before)));
    // Look for the blank line, starting where it may straddle the old end.
    const std::size_t from = before >= 3 ? before - 3 : 0;
    const auto end = c.head.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      if (c.head.size() > kMaxHead) {
        refuse_request(c, rules.refuse(431, "request head too large"));
        return;
      }
      in.remove_prefix(c.head.size() - before);
      continue;
    }
    const std::size_t head_size = end + 4;
    in.remove_prefix(head_size - before);
    std::string refusal;
    const std::optional<ForwardedHead> checked =
        rules.check(std::string_view(c.head).substr(0, head_size), port, refusal);
    if (!checked) {
      refuse_request(c, std::move(refusal));
      return;
    }
    if (c.up < 0) {
      // The service has ended this connection: nothing can answer.
      close_connection(c);
      return;
    }
    const ForwardedHead& h = *checked;
    // The request line under the prefix, the header fields as they came.
    const auto line_end = c.head.find("\r\n");
    c.to_up.append(fmt::format("{} {}{} {}", h.method, prefix, h.target, h.version));
    c.to_up.append(std::string_view(c.head).substr(line_end, head_size - line_end));
    c.body_left = h.content_length;
    c.head.clear();
    c.head_due.reset();
    c.forwarded_any = true;
    c.in_flight = true;
  }
}

void LoopbackFront::Loop::on_down(Connection& c, std::uint32_t events) {
  if (events & EPOLLIN) {
    char buf[kReadChunk];
    for (;;) {
      const ssize_t n = ::recv(c.down, buf, sizeof buf, 0);
      if (n > 0) {
        // After a refusal, and once the service has ended the connection,
        // what the client sends goes nowhere.
        if (c.refusing || c.up_eof) {
          c.discarded += static_cast<std::size_t>(n);
          if (c.discarded > kMaxPending) {
            close_connection(c);
            return;
          }
          continue;
        }
        feed(c, buf, static_cast<std::size_t>(n));
        if (c.down < 0) return;
        if (c.to_up.size() >= kMaxPending) break;
        if (static_cast<std::size_t>(n) < sizeof buf) break;
      } else if (n == 0) {
        c.down_eof = true;
        break;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        close_connection(c);
        return;
      }
    }
  }
  if (events & EPOLLOUT) {
    if (!flush(c.down, c.to_down)) {
      close_connection(c);
      return;
    }
  }
  if ((events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLIN)) close_connection(c);
}

void LoopbackFront::Loop::on_up(Connection& c, std::uint32_t events) {
  if (!c.up_connected) {
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(c.up, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        close_connection(c);
        return;
      }
      c.up_connected = true;
    } else {
      return;
    }
  }
  if (events & EPOLLIN) {
    char buf[kReadChunk];
    for (;;) {
      const ssize_t n = ::recv(c.up, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.in_flight) {
          c.in_flight = false;
          freed_any = true;
        }
        c.to_down.append(std::string_view(buf, static_cast<std::size_t>(n)));
        if (c.to_down.size() >= kMaxPending) break;
        if (static_cast<std::size_t>(n) < sizeof buf) break;
      } else if (n == 0) {
        c.up_eof = true;
        break;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        // The service dropped the connection: so does the client's.
        close_connection(c);
        return;
      }
    }
  }
  if (events & EPOLLOUT) {
    if (!flush(c.up, c.to_up)) {
      close_connection(c);
      return;
    }
  }
  if ((events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLIN)) close_connection(c);
}

// When the connection's time runs out, if it can: a refused one at the end
// of its grace, one whose request head is under way when that head is due,
// an idle one (nothing with the service) at the idle limit.
std::optional<Clock::time_point> LoopbackFront::Loop::deadline_of(const Connection& c) const {
  if (c.down < 0) return std::nullopt;
  if (c.refusing) return c.refused_until;
  std::optional<Clock::time_point> at = c.head_due;
  if (!c.in_flight) {
    const Clock::time_point idle_at = c.last_active + limits.idle_limit;
    if (!at || idle_at < *at) at = idle_at;
  }
  return at;
}

void LoopbackFront::Loop::note_deadline(const Connection& c) {
  const std::optional<Clock::time_point> at = deadline_of(c);
  if (at && (!next_sweep || *at < *next_sweep)) next_sweep = at;
}

void LoopbackFront::Loop::sweep() {
  next_sweep.reset();
  std::vector<std::shared_ptr<Connection>> ended;
  for (const auto& [id, c] : connections) {
    const std::optional<Clock::time_point> at = deadline_of(*c);
    if (at && now >= *at) {
      ended.push_back(c);
    } else {
      note_deadline(*c);
    }
  }
  for (const auto& c : ended) {
    if (!c->refusing && c->head_due && now >= *c->head_due) {
      // A head that trickles in holds its slot no longer.
      refuse_request(*c, rules.refuse(408, "the request head did not come in time"));
      pump(*c);
      settle(c);
    } else {
      close_connection(*c);
    }
  }
}

// After any event: pass end-of-stream on, close what is done, and watch for
// what each socket can take next.
void LoopbackFront::Loop::settle(const std::shared_ptr<Connection>& cp) {
  Connection& c = *cp;
  if (c.down < 0) {
    close_connection(c);
    return;
  }
  const std::uint64_t down_tag = tag_of(c.id, false);
  if (c.identifying) {
    // Nothing is read before the peer is known (a closed client still
    // reports its end).
    watch(c.down, down_tag, c.down_events, 0);
    note_deadline(c);
    return;
  }
  if (c.refusing) {
    // The refusal goes out, then the client's side is drained to its end, so
    // that closing does not reset the connection before it was read.
    if (!c.to_down.empty()) {
      watch(c.down, down_tag, c.down_events, EPOLLOUT);
    } else if (c.down_eof) {
      close_connection(c);
      return;
    } else {
      if (!c.down_shut) {
        ::shutdown(c.down, SHUT_WR);
        c.down_shut = true;
      }
      watch(c.down, down_tag, c.down_events, EPOLLIN);
    }
    note_deadline(c);
    return;
  }
  // The service has finished answering: its side closes, and once the
  // answer is out, so does the client's.
  if (c.up_eof) {
    drop_up(c);
    if (c.to_down.empty()) {
      close_connection(c);
      return;
    }
    watch(c.down, down_tag, c.down_events, EPOLLOUT);
    note_deadline(c);
    return;
  }
  // The client has finished sending.
  if (c.down_eof) {
    if (c.up < 0) {
      close_connection(c);
      return;
    }
    if (c.up_connected && c.to_up.empty() && !c.up_shut) {
      ::shutdown(c.up, SHUT_WR);
      c.up_shut = true;
    }
  }
  std::uint32_t down = 0;
  if (!c.down_eof && c.to_up.size() < kMaxPending) down |= EPOLLIN;
  if (!c.to_down.empty()) down |= EPOLLOUT;
  watch(c.down, down_tag, c.down_events, down);
  if (c.up >= 0) {
    std::uint32_t up = 0;
    if (!c.up_connected) {
      up = EPOLLOUT;
    } else {
      if (c.to_down.size() < kMaxPending) up |= EPOLLIN;
      if (!c.to_up.empty()) up |= EPOLLOUT;
    }
    watch(c.up, tag_of(c.id, true), c.up_events, up);
  }
  note_deadline(c);
}

// Closes the connection idle longest to make room for a new one: a refused
// one, one that has not sent a request, or one whose answer has come and
// that has been quiet since, with nothing on its way in either direction.
// False when there is none; `retry_at` is then when one may have settled.
bool LoopbackFront::Loop::close_idlest(std::optional<Clock::time_point>& retry_at) {
  std::shared_ptr<Connection> oldest;
  for (const auto& [id, c] : connections) {
    bool idle = c->refusing || (!c->forwarded_any && c->head.empty());
    if (!idle && !c->in_flight && c->head.empty() && c->body_left == 0 && c->to_up.empty() && c->to_down.empty()) {
      // The front does not read the answers' framing: an answer is taken to
      // be whole once the service has been quiet for a moment.
      const Clock::time_point settled = c->last_active + kAnswerSettles;
      idle = now >= settled;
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
        pause_listeners(now + limits.descriptor_pause);
        return;
      }
      // Otherwise the connections are taken and end at once, as they would
      // with no service there.
    }
    if (connections.size() >= limits.max_connections) {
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
      pause_listeners(now + limits.descriptor_pause);
      return;
    }
    set_nodelay(fd);
    auto c = std::make_shared<Connection>();
    c->id = next_id++;
    c->down = fd;
    c->down_events = EPOLLIN;
    c->last_active = now;
    c->head_due = now + limits.head_limit;
    epoll_event ev{};
    ev.events = c->down_events;
    ev.data.u64 = tag_of(c->id, false);
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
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
  const std::optional<SocketEnds> ends = socket_ends(c->down);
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
    if (lookups_ready < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, lookups_ready, &ev) != 0) {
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
  settle(c);
}

void LoopbackFront::Loop::admit(const std::shared_ptr<Connection>& cp, std::optional<uid_t> owner) {
  Connection& c = *cp;
  c.identifying = false;
  if (!owner || *owner != own_user) {
    refuse_connection(c, rules.refuse(403, owner ? "connections from other users of this machine are not accepted"
                                                 : "the connection's peer cannot be identified"));
    pump(c);
    settle(cp);
    return;
  }
  // The service's side is opened at once, so that the connect is done by
  // the time the request has come and been checked; and what has come
  // already is read now rather than on the next round.
  if (!connect_up(c)) {
    close_connection(c);
    return;
  }
  on_down(c, EPOLLIN);
  pump(c);
  settle(cp);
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

void LoopbackFront::Loop::run() {
  epoll_event events[64];
  for (;;) {
    // Wake for the first connection whose time may be up, and for the end
    // of a pause.
    now = Clock::now();
    std::optional<Clock::time_point> wake_at = next_sweep;
    if (!listening && resume_at && (!wake_at || *resume_at < *wake_at)) wake_at = resume_at;
    int timeout = -1;
    if (wake_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
    }
    const int n = ::epoll_wait(epoll, events, 64, timeout);
    if (n < 0 && errno != EINTR) return;
    now = Clock::now();
    freed_any = false;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) return;
      if (tag == kLookupTag) {
        if (lookups) on_lookups();
        continue;
      }
      if (tag < tag_of(kFirstConnection, false)) {
        if (listening) accept_from(static_cast<std::size_t>(tag - kListenerTag));
        continue;
      }
      const bool up_side = (tag & 1) != 0;
      const auto it = connections.find(tag >> 1);
      if (it == connections.end()) continue;  // closed by an earlier event of this round
      std::shared_ptr<Connection> c = it->second;
      if ((up_side ? c->up : c->down) < 0) continue;  // that side was closed meanwhile
      c->last_active = now;
      if (up_side) {
        on_up(*c, events[i].events);
      } else {
        on_down(*c, events[i].events);
      }
      pump(*c);
      settle(c);
    }
    if (next_sweep && now >= *next_sweep) sweep();
    if (!listening && (freed_any || (resume_at && now >= *resume_at))) {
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
  loop->port = port_;
  loop->upstream_port = upstream_port;
  loop->prefix = std::move(path_prefix);
  loop->socket_source = std::move(socket_source);
  loop->rules = rules_;
  loop->limits = limits;
  if (loop->limits.max_connections == 0) loop->limits.max_connections = 1;
  loop->refused = &refused_;
  loop->listeners = listeners_;
  loop->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->epoll < 0 || loop->wake < 0) {
    const int err = errno;
    if (loop->epoll >= 0) ::close(loop->epoll);
    if (loop->wake >= 0) ::close(loop->wake);
    throw std::runtime_error(fmt::format("cannot start the loopback front: {}", std::strerror(err)));
  }
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenerTag + i;
    ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, listeners_[i], &ev);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &ev);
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
    std::vector<std::shared_ptr<Connection>> open;
    for (auto& [id, c] : loop_->connections) open.push_back(c);
    for (auto& c : open) loop_->close_connection(*c);
    if (loop_->spare >= 0) ::close(loop_->spare);
    loop_->spare = -1;
    loop_->lookups.reset();
    if (loop_->lookups_ready >= 0) ::close(loop_->lookups_ready);
    ::close(loop_->epoll);
    ::close(loop_->wake);
  }
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
}

LoopbackFront::~LoopbackFront() { stop(); }

}  // namespace quenvart::platform
