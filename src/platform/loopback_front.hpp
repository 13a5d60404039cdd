// A loopback front for a local HTTP service that must answer the programs of
// this machine but never a web page.
//
// The front listens on 127.0.0.1 (and [::1]) at a port of its own and
// forwards each request to the service on 127.0.0.1 at a hidden port, its
// path put under a secret prefix that only the front knows (the service is
// started to serve under that prefix and nowhere else). A request is refused,
// and never reaches the service, when it carries what every browser adds to
// the requests of a page — fetch, XHR, beacons, forms, navigations, frames,
// workers and WebSocket handshakes alike:
//   - an Origin header (any value, "null" included),
//   - any Sec-Fetch-* header,
//   - a Host other than localhost, 127.0.0.1 or [::1] (with the front's port
//     or none), which is what a page reaching us through a rebound DNS name
//     sends,
//   - a protocol upgrade (WebSocket).
// Malformed requests (bad request line, header syntax, ambiguous or chunked
// request bodies) are refused as well, so that what the service reads is what
// the front checked.
//
// Past the check the front is a byte pump: answers, their framing and their
// timing are the service's own, and closing either end closes the other, so a
// client's time limit or abort ends the forwarded connection at once, and a
// service that is gone looks to the client like a dropped connection. Each
// request on a kept-alive connection is checked on its own.
#pragma once

#include <atomic>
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

// One parsed request head (request line and header fields).
struct RequestHead {
  std::string method;
  std::string target;   // origin form: begins with "/"
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::uint64_t content_length = 0;
};

// A refused request: the status and the reason sent back.
struct Refusal {
  int status = 403;
  std::string reason;
};

// Parses a head (everything up to and including the blank line) and applies
// the front's rules for a front on `port`. Returns the head, or the refusal.
struct CheckedHead {
  std::optional<RequestHead> head;
  Refusal refusal;
};
CheckedHead check_request_head(std::string_view text, std::uint16_t port);

// The answer the front sends for a refusal: a complete HTTP response with a
// W3C WebDriver error body, closing the connection.
std::string refusal_response(const Refusal& refusal);

// A secret path prefix: "/" and 32 hexadecimal digits from the system's
// random source.
std::string secret_path_prefix();

class LoopbackFront {
 public:
  // Binds 127.0.0.1:port and, where the machine has IPv6 loopback, [::1]:port.
  // nullptr when either address is taken at that port. Connections wait in
  // the listeners' backlog until start().
  static std::unique_ptr<LoopbackFront> bind(std::uint16_t port);

  ~LoopbackFront();
  LoopbackFront(const LoopbackFront&) = delete;
  LoopbackFront& operator=(const LoopbackFront&) = delete;

  std::uint16_t port() const { return port_; }

  // Makes the socket for a connection to the service: a new non-blocking
  // TCP socket of the address family, or -1 with errno set.
  using SocketSource = std::function<int(int family)>;

  // Starts forwarding (on a thread of its own) to 127.0.0.1:upstream_port
  // with every request target put under `path_prefix` ("" for none). The
  // sockets towards the service come from `socket_source` (a service in a
  // network of its own is reached through sockets made there), by default
  // plain sockets of ours.
  void start(std::uint16_t upstream_port, std::string path_prefix, SocketSource socket_source = {});

  // Closes the listeners and every forwarded connection; idempotent and safe
  // from any thread. Afterwards the port refuses connections.
  void stop();

  // How many requests were refused so far.
  std::uint64_t refused() const { return refused_.load(); }

 private:
  struct Loop;
  LoopbackFront() = default;
  std::uint16_t port_ = 0;
  std::vector<int> listeners_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::unique_ptr<Loop> loop_;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace quenvart::platform
