// A loopback front for a local HTTP service that must answer the programs of
// this machine but never a web page.
//
// The front listens on 127.0.0.1 (and [::1]) at a port of its own and
// forwards each request to the service on 127.0.0.1 at a hidden port, its
// path put under a secret prefix that only the front knows (the service is
// started to serve under that prefix and nowhere else). Each request head is
// held to the rules the front is given (FrontRules): the driver service's
// (chrome_manager/front_rules.hpp) refuse what every browser adds to the
// requests of a page, and malformed heads, so that what the service reads is
// what the front checked. A refused request never reaches the service.
//
// Past the check the front is a byte pump: answers, their framing and their
// timing are the service's own, and closing either end closes the other, so a
// client's time limit or abort ends the forwarded connection at once, and a
// service that is gone looks to the client like a dropped connection. Each
// request on a kept-alive connection is checked on its own.
//
// Only this program's own user is served: a connection whose peer socket
// belongs to another user of the machine, or whose peer cannot be found, is
// refused as a page's request is, without a byte reaching the service.
// Where the kernel's socket diagnostics are missing, the peers are looked up
// in /proc on a thread of their own ("peer lookups"), so that the other
// connections go on meanwhile; a connection is read only once its peer is
// known.
//
// What the front holds is bounded: at most `max_connections` connections are
// served at once (when full, the one idle longest is closed to make room;
// while every connection waits on the service, new ones wait in the
// listeners' backlog), a connection that has no request with the service
// and moves no byte for the idle limit is closed, a request head that has
// not come whole within the head limit is refused, as is a request body
// that falls behind its least rate (FrontLimits), and a refused connection
// is closed once its client has read the refusal, or after a short time. A
// full descriptor table makes the front pause its listeners for a moment
// instead of turning on them; nothing it holds costs time while it waits.
// The front does not read the answers' framing: a request counts as being
// with the service from its head until the first byte of an answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvart::platform {

// What the front forwards of a request head that its rules let pass.
struct ForwardedHead {
  std::string method;
  std::string target;   // origin form: begins with "/"
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::uint64_t content_length = 0;
};

// The rules of the protocol behind the front, which live with the service
// (the front itself only moves bytes): which request heads pass, and the
// answer that refuses one.
struct FrontRules {
  // Reads a request head (everything up to and including the blank line)
  // sent to a front on `port`: what to forward, or nullopt with `refusal`
  // set to the complete answer (the front closes the connection after it).
  std::function<std::optional<ForwardedHead>(std::string_view head, std::uint16_t port, std::string& refusal)> check;
  // The complete answer, with this HTTP status, to what the front turns
  // away itself (a head too large, a peer of another user).
  std::function<std::string(int status, std::string reason)> refuse;
};

// A secret path prefix: "/" and 32 hexadecimal digits from the system's
// random source.
std::string secret_path_prefix();

// Where the front gets each socket that it connects to the service with: a
// fresh, unconnected, non-blocking, close-on-exec TCP socket of the family
// (AF_INET), or -1 with errno set. It is called on the front's own thread,
// shortly before a connection needs it: the front keeps one socket ready, so
// that it takes a connection only when it also has the socket for its
// service side. It must not wait for anything that waits for the front.
using SocketSource = std::function<int(int family)>;

// The front's bounds.
struct FrontLimits {
  // Connections served at once (each holds two descriptors).
  static constexpr std::size_t kMaxConnections = 128;
  // A connection with no request at the service that moves no byte for
  // this long is closed.
  static constexpr std::chrono::milliseconds kIdleLimit{60'000};
  // A request head must have come whole this long after the connection was
  // taken (its first request) or after its first byte (a later one);
  // bytes that trickle in do not extend it. Past it the request is refused
  // ("408 Request Timeout").
  static constexpr std::chrono::milliseconds kHeadLimit{10'000};
  // A request body must keep coming at the least rate: it has the body
  // limit from its head, each byte that comes adds its share of a second at
  // that rate, and it is never given more than the body limit ahead of the
  // clock. Past its time it is refused ("408 Request Timeout"): a body that
  // stops holds its slot for the body limit at most, one that trickles not
  // much longer. While the service takes nothing more of the body, its time
  // waits. A least rate of 0 asks only that no gap between bytes be longer
  // than the body limit.
  static constexpr std::chrono::milliseconds kBodyLimit{10'000};
  static constexpr std::uint64_t kBodyLeastRate = 64 * 1024;  // bytes a second
  // A refused client is given this long to read the refusal and close.
  static constexpr std::chrono::milliseconds kRefusedLinger{10'000};
  // The listeners' pause when descriptors have run out.
  static constexpr std::chrono::milliseconds kDescriptorPause{250};

  std::size_t max_connections = kMaxConnections;
  std::chrono::milliseconds idle_limit = kIdleLimit;
  std::chrono::milliseconds head_limit = kHeadLimit;
  std::chrono::milliseconds body_limit = kBodyLimit;
  std::uint64_t body_least_rate = kBodyLeastRate;
  std::chrono::milliseconds refused_linger = kRefusedLinger;
  std::chrono::milliseconds descriptor_pause = kDescriptorPause;
};

class LoopbackFront {
 public:
  // Binds 127.0.0.1:port and, where the machine has IPv6 loopback, [::1]:port.
  // nullptr when either address is taken at that port. Connections wait in
  // the listeners' backlog until start(); their requests are held to `rules`.
  static std::unique_ptr<LoopbackFront> bind(std::uint16_t port, FrontRules rules);

  ~LoopbackFront();
  LoopbackFront(const LoopbackFront&) = delete;
  LoopbackFront& operator=(const LoopbackFront&) = delete;

  std::uint16_t port() const { return port_; }

  // Starts forwarding (on a thread of its own, named "loopback front") to
  // 127.0.0.1:upstream_port with every request target put under
  // `path_prefix` ("" for none). The service's sockets come from
  // `socket_source`, by default a plain socket() of the family.
  void start(std::uint16_t upstream_port, std::string path_prefix, SocketSource socket_source = {},
             FrontLimits limits = {});

  // Closes the listeners and every forwarded connection; idempotent and safe
  // from any thread. Afterwards the port refuses connections.
  void stop();

  // How many requests (and connections whose peer is not this program's
  // user) were refused so far.
  std::uint64_t refused() const { return refused_.load(); }

 private:
  struct Loop;
  LoopbackFront() = default;
  std::uint16_t port_ = 0;
  FrontRules rules_;
  std::vector<int> listeners_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::unique_ptr<Loop> loop_;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace quenvart::platform
