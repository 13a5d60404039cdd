// The driver front's request rules: which request heads reach the driver.
//
// A request is refused, and never reaches the driver, when it carries what
// every browser adds to the requests of a page — fetch, XHR, beacons, forms,
// navigations, frames, workers and WebSocket handshakes alike:
//   - an Origin header (any value, "null" included),
//   - any Sec-Fetch-* header,
//   - a Host other than localhost, 127.0.0.1 or [::1] (with the front's port
//     or none), which is what a page reaching us through a rebound DNS name
//     sends,
//   - a protocol upgrade (WebSocket).
// Malformed requests (bad request line, header syntax, ambiguous or chunked
// request bodies) are refused as well, so that what the driver reads is what
// the front checked. A refusal is answered as the driver answers an error (a
// W3C WebDriver error body), so that a client reads it as one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loopback_front.hpp"

namespace quenvart::chrome_manager {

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

// The rules above, for the front (platform::LoopbackFront::bind).
platform::FrontRules front_rules();

}  // namespace quenvart::chrome_manager
