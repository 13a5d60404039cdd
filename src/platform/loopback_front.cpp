#include "platform/loopback_front.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quenvart::platform {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
// A direction stops reading while this much waits to be written.
constexpr std::size_t kMaxPending = 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

CheckedHead refuse(int status, std::string reason) { return CheckedHead{std::nullopt, Refusal{status, std::move(reason)}}; }

// Whether a Host value names this machine's loopback at the front's port.
bool loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  std::string_view port_text;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    const auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
      if (port_text.empty()) return false;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    if (port_text.empty()) return false;
  }
  if (!(iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]")) return false;
  if (port_text.empty()) return true;
  return port_text == std::to_string(port);
}

}  // namespace

CheckedHead check_request_head(std::string_view text, std::uint16_t port) {
  // Request line.
  const auto line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return refuse(400, "malformed request line");
  const std::string_view line = text.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return refuse(400, "malformed request line");
  RequestHead head;
  head.method = std::string(line.substr(0, sp1));
  head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  head.version = std::string(line.substr(sp2 + 1));
  if (!is_token(head.method) || (head.version != "HTTP/1.1" && head.version != "HTTP/1.0"))
    return refuse(400, "malformed request line");
  if (head.target.empty() || head.target.front() != '/') return refuse(400, "only origin-form request targets are served");
  for (unsigned char c : head.target)
    if (c <= 0x20 || c == 0x7f) return refuse(400, "malformed request target");

  // Header fields, up to the blank line.
  std::size_t at = line_end + 2;
  bool has_length = false;
  int hosts = 0;
  for (;;) {
    const auto end = text.find("\r\n", at);
    if (end == std::string_view::npos) return refuse(400, "malformed header section");
    const std::string_view field = text.substr(at, end - at);
    at = end + 2;
    if (field.empty()) break;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return refuse(400, "malformed header field");
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim(field.substr(colon + 1));
    // A name with blanks around it, or a folded line, is read differently by
    // different parsers: refused, so nothing slips past the checks below.
    if (!is_token(name)) return refuse(400, "malformed header field");
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return refuse(400, "malformed header field");
    if (iequals(name, "Origin")) return refuse(403, "requests from web pages are not accepted");
    if (istarts_with(name, "Sec-Fetch-")) return refuse(403, "requests from web pages are not accepted");
    if (iequals(name, "Upgrade")) return refuse(403, "protocol upgrades are not accepted");
    if (iequals(name, "Transfer-Encoding")) return refuse(400, "request bodies must have a Content-Length");
    if (iequals(name, "Host")) {
      ++hosts;
      if (!loopback_host(value, port)) return refuse(403, "the Host header must name this machine's loopback");
    }
    if (iequals(name, "Content-Length")) {
      if (has_length || value.empty() || value.size() > 15) return refuse(400, "invalid Content-Length");
      std::uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return refuse(400, "invalid Content-Length");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      has_length = true;
      head.content_length = n;
    }
    head.headers.emplace_back(std::string(name), std::string(value));
  }
  if (at != text.size()) return refuse(400, "malformed header section");
  if (hosts != 1) return refuse(403, "the Host header must name this machine's loopback");
  return CheckedHead{std::move(head), {}};
}

std::string refusal_response(const Refusal& refusal) {
  const char* phrase = refusal.status == 403 ? "Forbidden" : refusal.status == 431 ? "Request Header Fields Too Large"
                                                                                   : "Bad Request";
  const nlohmann::json body = {
      {"value",
       {{"error", "unknown error"},
        {"message", "Refused by the local driver service: " + refusal.reason},
        {"stacktrace", ""}}}};
  const std::string text = body.dump();
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      refusal.status, phrase, text.size(), text);
}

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
  int down = -1;              // the client
  int up = -1;                // the service
  bool up_connected = false;
  bool forwarded_any = false;  // a request has gone to the service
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
};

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

}  // namespace

struct LoopbackFront::Loop {
  std::uint16_t port = 0;
  std::uint16_t upstream_port = 0;
  std::string prefix;
  LoopbackFront::SocketSource socket_source;
  std::atomic<std::uint64_t>* refused = nullptr;
  std::vector<int> listeners;
  int epoll = -1;
  int wake = -1;
  std::thread thread;
  // Keyed by either socket of a connection.
  std::unordered_map<int, std::shared_ptr<Connection>> by_fd;

  void run();
  void accept_from(int listener);
  void on_down(Connection& c, std::uint32_t events);
  void on_up(Connection& c, std::uint32_t events);
  void feed(Connection& c, const char* data, std::size_t n);
  void refuse_request(Connection& c, const Refusal& r);
  bool connect_up(Connection& c);
  bool flush(int fd, Pending& p);
  void settle(const std::shared_ptr<Connection>& c);
  void close_connection(Connection& c);
  void watch(int fd, std::uint32_t& current, std::uint32_t wanted);
};

void LoopbackFront::Loop::watch(int fd, std::uint32_t& current, std::uint32_t wanted) {
  if (fd < 0 || current == wanted) return;
  epoll_event ev{};
  ev.events = wanted;
  ev.data.fd = fd;
  ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
  current = wanted;
}

void LoopbackFront::Loop::close_connection(Connection& c) {
  for (int* fd : {&c.down, &c.up}) {
    if (*fd < 0) continue;
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, *fd, nullptr);
    by_fd.erase(*fd);
    ::close(*fd);
    *fd = -1;
  }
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

bool LoopbackFront::Loop::connect_up(Connection& c) {
  const int fd = socket_source ? socket_source(AF_INET) : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  set_nodelay(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(upstream_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return false;
  }
  c.up = fd;
  c.up_connected = rc == 0;
  by_fd[fd] = by_fd.at(c.down);
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.fd = fd;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
  c.up_events = EPOLLOUT;
  return true;
}

void LoopbackFront::Loop::refuse_request(Connection& c, const Refusal& r) {
  refused->fetch_add(1);
  c.head.clear();
  if (c.forwarded_any) {
    // Earlier requests of this connection are with the service; their
    // answers cannot be put in order with ours: the connection ends.
    close_connection(c);
    return;
  }
  c.refusing = true;
  c.to_down.append(refusal_response(r));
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
    }
    const std::size_t before = c.head.size();
    c.head.append(in.substr(0, std::min(in.size(), kMaxHead + 4 - before)));
    // Look for the blank line, starting where it may straddle the old end.
    const std::size_t from = before >= 3 ? before - 3 : 0;
    const auto end = c.head.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      if (c.head.size() > kMaxHead) {
        refuse_request(c, Refusal{431, "request head too large"});
        return;
      }
      in.remove_prefix(c.head.size() - before);
      continue;
    }
    const std::size_t head_size = end + 4;
    in.remove_prefix(head_size - before);
    CheckedHead checked = check_request_head(std::string_view(c.head).substr(0, head_size), port);
    if (!checked.head) {
      refuse_request(c, checked.refusal);
      return;
    }
    const RequestHead& h = *checked.head;
    // The request line under the prefix, the header fields as they came.
    const auto line_end = c.head.find("\r\n");
    c.to_up.append(fmt::format("{} {}{} {}", h.method, prefix, h.target, h.version));
    c.to_up.append(std::string_view(c.head).substr(line_end, head_size - line_end));
    c.body_left = h.content_length;
    c.head.clear();
    c.forwarded_any = true;
    if (c.up < 0 && !connect_up(c)) {
      // The service is not there: the client sees the connection drop, as
      // it would without the front.
      close_connection(c);
      return;
    }
  }
}

void LoopbackFront::Loop::on_down(Connection& c, std::uint32_t events) {
  if (events & EPOLLIN) {
    char buf[kReadChunk];
    for (;;) {
      const ssize_t n = ::recv(c.down, buf, sizeof buf, 0);
      if (n > 0) {
        if (c.refusing) {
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

// After any event: pass end-of-stream on, close what is done, and watch for
// what each socket can take next.
void LoopbackFront::Loop::settle(const std::shared_ptr<Connection>& cp) {
  Connection& c = *cp;
  if (c.down < 0) {
    close_connection(c);
    return;
  }
  if (c.refusing) {
    // The refusal goes out, then the client's side is drained to its end, so
    // that closing does not reset the connection before it was read.
    if (!c.to_down.empty()) {
      watch(c.down, c.down_events, EPOLLOUT);
      return;
    }
    if (c.down_eof) {
      close_connection(c);
      return;
    }
    if (!c.down_shut) {
      ::shutdown(c.down, SHUT_WR);
      c.down_shut = true;
    }
    watch(c.down, c.down_events, EPOLLIN);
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
  // The service has finished answering: once the answer is out, the client's
  // connection ends.
  if (c.up_eof && c.to_down.empty()) {
    close_connection(c);
    return;
  }
  std::uint32_t down = 0;
  if (!c.down_eof && c.to_up.size() < kMaxPending) down |= EPOLLIN;
  if (!c.to_down.empty()) down |= EPOLLOUT;
  watch(c.down, c.down_events, down);
  if (c.up >= 0) {
    std::uint32_t up = 0;
    if (!c.up_connected) {
      up = EPOLLOUT;
    } else {
      if (!c.up_eof && c.to_down.size() < kMaxPending) up |= EPOLLIN;
      if (!c.to_up.empty()) up |= EPOLLOUT;
    }
    watch(c.up, c.up_events, up);
  }
}

void LoopbackFront::Loop::accept_from(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the rest wait in the backlog
    }
    set_nodelay(fd);
    auto c = std::make_shared<Connection>();
    c->down = fd;
    c->down_events = EPOLLIN;
    epoll_event ev{};
    ev.events = c->down_events;
    ev.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    by_fd[fd] = c;
    // The service's side is opened at once, so that the connect is done by
    // the time the request has come and been checked; and what has come
    // already is read now rather than on the next round.
    if (!connect_up(*c)) {
      close_connection(*c);
      continue;
    }
    on_down(*c, EPOLLIN);
    if (c->up >= 0 && c->up_connected && !c->to_up.empty() && !flush(c->up, c->to_up)) close_connection(*c);
    if (c->down >= 0 && !c->to_down.empty() && !flush(c->down, c->to_down)) close_connection(*c);
    settle(c);
  }
}

void LoopbackFront::Loop::run() {
  epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(epoll, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake) return;
      bool listener = false;
      for (int l : listeners) listener = listener || l == fd;
      if (listener) {
        accept_from(fd);
        continue;
      }
      auto it = by_fd.find(fd);
      if (it == by_fd.end()) continue;  // closed by an earlier event of this round
      std::shared_ptr<Connection> c = it->second;
      if (fd == c->down) {
        on_down(*c, events[i].events);
      } else {
        on_up(*c, events[i].events);
      }
      // What one side read may now be written to the other.
      if (c->up >= 0 && c->up_connected && !c->to_up.empty() && !flush(c->up, c->to_up)) close_connection(*c);
      if (c->down >= 0 && !c->to_down.empty() && !flush(c->down, c->to_down)) close_connection(*c);
      settle(c);
    }
  }
}

std::unique_ptr<LoopbackFront> LoopbackFront::bind(std::uint16_t port) {
  int error = 0;
  const int v4 = listen_on(AF_INET, port, &error);
  if (v4 < 0) return nullptr;
  std::unique_ptr<LoopbackFront> front(new LoopbackFront());
  front->port_ = port;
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

void LoopbackFront::start(std::uint16_t upstream_port, std::string path_prefix, SocketSource socket_source) {
  std::lock_guard lock(mutex_);
  if (loop_ || stopped_) return;
  auto loop = std::make_unique<Loop>();
  loop->socket_source = std::move(socket_source);
  loop->port = port_;
  loop->upstream_port = upstream_port;
  loop->prefix = std::move(path_prefix);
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
  for (int fd : listeners_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, fd, &ev);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = loop->wake;
  ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, loop->wake, &ev);
  Loop* raw = loop.get();
  loop->thread = std::thread([raw] { raw->run(); });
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
    for (auto& [fd, c] : loop_->by_fd) open.push_back(c);
    for (auto& c : open) loop_->close_connection(*c);
    ::close(loop_->epoll);
    ::close(loop_->wake);
  }
  for (int fd : listeners_) ::close(fd);
  listeners_.clear();
}

LoopbackFront::~LoopbackFront() { stop(); }

}  // namespace quenvart::platform
