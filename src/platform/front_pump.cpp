#include "platform/front_pump.hpp"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quenvart::platform::front {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
// A channel is not read while this much waits to be written to the other.
constexpr std::size_t kMaxPending = 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// Writes what waits; false when the socket failed.
bool flush(Channel& ch) {
  Pending& p = ch.out;
  while (!p.empty()) {
    const ssize_t n = ::send(ch.fd, p.data.data() + p.offset, p.size(), MSG_NOSIGNAL);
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

enum class Read { More, Stop, Failed };

// One read of a channel's socket into `into` (the bytes read, appended).
Read read_some(Channel& ch, char* buf, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::recv(ch.fd, buf, kReadChunk, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return Read::More;
    }
    got = 0;
    if (n == 0) {
      ch.ended = true;
      return Read::Stop;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Stop;
    return Read::Failed;
  }
}

}  // namespace

void Pending::append(std::string_view s) {
  // What was written already is dropped before the buffer grows.
  if (offset > 0 && offset * 2 >= data.size()) {
    data.erase(0, offset);
    offset = 0;
  }
  data.append(s);
}

void Pending::consume(std::size_t n) {
  offset += n;
  if (offset == data.size()) {
    data.clear();
    offset = 0;
  }
}

void Connection::watch(PumpEnv& env, Channel& ch, bool service_side, std::uint32_t wanted) {
  if (ch.fd < 0 || ch.events == wanted) return;
  epoll_event ev{};
  ev.events = wanted;
  ev.data.u64 = tag_of(id, service_side);
  ::epoll_ctl(env.epoll, EPOLL_CTL_MOD, ch.fd, &ev);
  ch.events = wanted;
}

// The service has finished with this connection: its socket goes at once.
void Connection::drop_service(PumpEnv& env) {
  if (reserved >= 0) {
    ::close(reserved);
    reserved = -1;
  }
  if (service.fd < 0) return;
  ::epoll_ctl(env.epoll, EPOLL_CTL_DEL, service.fd, nullptr);
  ::close(service.fd);
  service.fd = -1;
  service.events = 0;
}

void Connection::close(PumpEnv& env) {
  drop_service(env);
  if (client.fd >= 0) {
    ::epoll_ctl(env.epoll, EPOLL_CTL_DEL, client.fd, nullptr);
    ::close(client.fd);
    client.fd = -1;
    env.freed_any = true;
  }
}

bool Connection::open_service(PumpEnv& env) {
  const int fd = reserved;
  reserved = -1;
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(env.upstream_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.u64 = tag_of(id, true);
  if ((rc != 0 && errno != EINPROGRESS) || ::epoll_ctl(env.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return false;
  }
  service.fd = fd;
  service.connected = rc == 0;
  service.events = EPOLLOUT;
  return true;
}

// The service's side is opened at once, so that the connect is done by the
// time the request has come and been checked; and what has come already is
// read now rather than on the next round.
void Connection::start(PumpEnv& env) {
  if (!open_service(env)) {
    close(env);
    return;
  }
  on_event(env, false, EPOLLIN);
}

// The service's side is closed at once, the refusal is written, and the
// client is given a short time to read it.
void Connection::refuse_connection(PumpEnv& env, std::string answer) {
  env.refused->fetch_add(1);
  drop_service(env);
  head.clear();
  head_due.reset();
  body_left = 0;
  body_due.reset();
  body_held = false;
  identifying = false;
  refusing = true;
  in_flight = false;
  env.freed_any = true;  // a refused connection may make room
  client.out.append(answer);
  refused_until = env.now + env.limits.refused_linger;
}

void Connection::refuse_request(PumpEnv& env, std::string answer) {
  if (forwarded_any) {
    // Earlier requests of this connection are with the service; their
    // answers cannot be put in order with ours: the connection ends.
    env.refused->fetch_add(1);
    close(env);
    return;
  }
  refuse_connection(env, std::move(answer));
}

void Connection::refuse_body(PumpEnv& env, std::string answer) {
  if (requests > 1 || !in_flight) {
    // An answer has begun, or earlier requests wait for theirs: ours
    // cannot be put in order with them.
    env.refused->fetch_add(1);
    close(env);
    return;
  }
  refuse_connection(env, std::move(answer));
}

// Bytes of a body that came: its time moves on by their share of the least
// rate, and never more than the body limit past now, so that what came
// early does not excuse a stall later.
void Connection::body_came(PumpEnv& env, std::size_t n) {
  const Clock::time_point most = env.now + env.limits.body_limit;
  if (env.limits.body_least_rate == 0 || !body_due) {
    body_due = most;
    return;
  }
  const auto share = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(env.limits.body_least_rate)));
  body_due = std::min(*body_due + share, most);
}

// Client bytes: request heads are checked and rewritten, bodies pass as they
// are.
void Connection::feed(PumpEnv& env, const char* data, std::size_t n) {
  std::string_view in(data, n);
  while (!in.empty() && !refusing && client.fd >= 0) {
    if (body_left > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left, in.size()));
      service.out.append(in.substr(0, take));
      body_left -= take;
      in.remove_prefix(take);
      if (body_left > 0) {
        body_came(env, take);
      } else {
        body_due.reset();
        body_held = false;
      }
      continue;
    }
    // Blank lines before a request line are allowed and skipped.
    if (head.empty()) {
      while (!in.empty() && (in.front() == '\r' || in.front() == '\n')) in.remove_prefix(1);
      if (in.empty()) break;
      // A later request's head has its time from its first byte.
      if (!head_due) head_due = env.now + env.limits.head_limit;
    }
    const std::size_t before = head.size();
    head.append(in.substr(0, std::min(in.size(), kMaxHead + 4 - before)));
    // Look for the blank line, starting where it may straddle the old end.
    const std::size_t from = before >= 3 ? before - 3 : 0;
    const auto end = head.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      if (head.size() > kMaxHead) {
        refuse_request(env, env.rules.refuse(431, "request head too large"));
        return;
      }
      in.remove_prefix(head.size() - before);
      continue;
    }
    const std::size_t head_size = end + 4;
    in.remove_prefix(head_size - before);
    std::string refusal;
    const std::optional<ForwardedHead> checked =
        env.rules.check(std::string_view(head).substr(0, head_size), env.port, refusal);
    if (!checked) {
      refuse_request(env, std::move(refusal));
      return;
    }
    if (service.fd < 0) {
      // The service has ended this connection: nothing can answer.
      close(env);
      return;
    }
    const ForwardedHead& h = *checked;
    // The request line under the prefix, the header fields as they came.
    const auto line_end = head.find("\r\n");
    service.out.append(fmt::format("{} {}{} {}", h.method, env.prefix, h.target, h.version));
    service.out.append(std::string_view(head).substr(line_end, head_size - line_end));
    body_left = h.content_length;
    // The body's time runs from its head.
    if (body_left > 0) body_due = env.now + env.limits.body_limit;
    head.clear();
    head_due.reset();
    forwarded_any = true;
    ++requests;
    in_flight = true;
  }
}

void Connection::read_client(PumpEnv& env) {
  char buf[kReadChunk];
  for (;;) {
    std::size_t n = 0;
    const Read r = read_some(client, buf, n);
    if (r == Read::Failed) {
      close(env);
      return;
    }
    if (r == Read::Stop) return;
    // After a refusal, and once the service has ended the connection, what
    // the client sends goes nowhere.
    if (refusing || service.ended) {
      discarded += n;
      if (discarded > kMaxPending) {
        close(env);
        return;
      }
      continue;
    }
    feed(env, buf, n);
    if (client.fd < 0) return;
    if (service.out.size() >= kMaxPending || n < kReadChunk) return;
  }
}

void Connection::read_service(PumpEnv& env) {
  char buf[kReadChunk];
  for (;;) {
    std::size_t n = 0;
    const Read r = read_some(service, buf, n);
    if (r == Read::Failed) {
      // The service dropped the connection: so does the client's.
      close(env);
      return;
    }
    if (r == Read::Stop) return;
    if (in_flight) {
      in_flight = false;
      env.freed_any = true;
    }
    client.out.append(std::string_view(buf, n));
    if (client.out.size() >= kMaxPending || n < kReadChunk) return;
  }
}

void Connection::on_event(PumpEnv& env, bool service_side, std::uint32_t events) {
  Channel& ch = service_side ? service : client;
  if (service_side && !service.connected) {
    if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      pump(env);
      settle(env);
      return;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(service.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      close(env);
      return;
    }
    service.connected = true;
  }
  if (events & EPOLLIN) {
    if (service_side) read_service(env);
    else read_client(env);
    if (ch.fd < 0) return settle(env);
  }
  if ((events & EPOLLOUT) && !flush(ch)) {
    close(env);
    return;
  }
  if ((events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLIN)) {
    close(env);
    return;
  }
  pump(env);
  settle(env);
}

// What one side read may now be written to the other.
void Connection::pump(PumpEnv& env) {
  if (service.fd >= 0 && service.connected && !service.out.empty() && !flush(service)) close(env);
  if (client.fd >= 0 && !client.out.empty() && !flush(client)) close(env);
}

// After any event: pass end-of-stream on, close what is done, and watch for
// what each socket can take next.
void Connection::settle(PumpEnv& env) {
  if (client.fd < 0) {
    close(env);
    return;
  }
  if (identifying) {
    // Nothing is read before the peer is known (a closed client still
    // reports its end).
    watch(env, client, false, 0);
    return;
  }
  if (refusing) {
    // The refusal goes out, then the client's side is drained to its end, so
    // that closing does not reset the connection before it was read.
    if (!client.out.empty()) {
      watch(env, client, false, EPOLLOUT);
    } else if (client.ended) {
      close(env);
    } else {
      if (!client.shut) {
        ::shutdown(client.fd, SHUT_WR);
        client.shut = true;
      }
      watch(env, client, false, EPOLLIN);
    }
    return;
  }
  // The service has finished answering: its side closes, and once the
  // answer is out, so does the client's.
  if (service.ended) {
    drop_service(env);
    if (client.out.empty()) {
      close(env);
      return;
    }
    watch(env, client, false, EPOLLOUT);
    return;
  }
  // The client has finished sending.
  if (client.ended) {
    if (service.fd < 0) {
      close(env);
      return;
    }
    if (service.connected && service.out.empty() && !service.shut) {
      ::shutdown(service.fd, SHUT_WR);
      service.shut = true;
    }
  }
  // While the service takes nothing more of a body, the client is not read
  // and its body's time waits: it goes on from now once the service takes
  // again.
  const bool held = body_left > 0 && service.out.size() >= kMaxPending;
  if (held || body_held) body_due = std::max(body_due.value_or(env.now), env.now + env.limits.body_limit);
  body_held = held;
  std::uint32_t down = 0;
  if (!client.ended && service.out.size() < kMaxPending) down |= EPOLLIN;
  if (!client.out.empty()) down |= EPOLLOUT;
  watch(env, client, false, down);
  if (service.fd >= 0) {
    std::uint32_t up = 0;
    if (!service.connected) {
      up = EPOLLOUT;
    } else {
      if (client.out.size() < kMaxPending) up |= EPOLLIN;
      if (!service.out.empty()) up |= EPOLLOUT;
    }
    watch(env, service, true, up);
  }
}

std::optional<Clock::time_point> Connection::deadline(const FrontLimits& limits) const {
  if (client.fd < 0) return std::nullopt;
  if (refusing) return refused_until;
  std::optional<Clock::time_point> at = head_due;
  if (body_due && !body_held && (!at || *body_due < *at)) at = body_due;
  if (!in_flight) {
    const Clock::time_point idle_at = last_active + limits.idle_limit;
    if (!at || idle_at < *at) at = idle_at;
  }
  return at;
}

}  // namespace quenvart::platform::front
