// A small HTTP client over libcurl: whole-body requests, optional download to a
// file, a deadline and an abort check that reach into the transfer. libcurl is
// loaded on the first request (curl_library.hpp); when it cannot be, the
// request fails with an HttpError that says so.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"

namespace quenvart::platform {

class HttpError : public Error {
 public:
  // Stalled: nothing moved for the request's stall_timeout. TooSlow: the
  // body came slower than the request's low_speed for its whole period.
  enum class Reason { Connect, Timeout, Aborted, Stalled, TooSlow, Other };
  HttpError(Reason reason, const std::string& what, long status = 0)
      : Error(what), reason_(reason), status_(status) {}
  Reason reason() const { return reason_; }
  // The status of the response whose body was being read when the request
  // failed; 0 when no response had begun.
  long status() const { return status_; }

 private:
  Reason reason_;
  long status_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;          // sent as is
  std::vector<std::string> headers;         // "Name: value"
  std::chrono::milliseconds timeout{0};     // whole transfer; 0 = none
  std::chrono::milliseconds connect_timeout{10000};
  // The request fails (Reason::Stalled) when no byte has been sent or
  // received for this long, however long the whole may take; 0 = no limit.
  std::chrono::milliseconds stall_timeout{0};
  // The request fails (Reason::TooSlow) when fewer than `bytes_per_second`
  // move for `period` on end (libcurl's low-speed limit; whole seconds), a
  // trickle that keeps the stall limit from firing; 0 bytes = no limit.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds period{0};
  } low_speed;
  // Polled during the transfer (about every 50 ms); true aborts it.
  std::function<bool()> should_abort;
  // Loopback requests (WebDriver, the local debugging port) ignore proxies.
  bool ignore_proxy = false;
  // When set, the body is written to this file instead of being kept.
  std::optional<std::filesystem::path> output_file;
  // Stop with an error when the body grows past this size (0 = no limit).
  std::size_t max_body_bytes = 0;
  // The request and every redirect must use HTTPS (no downgrade to http).
  bool https_only = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status < 300; }
};

// Throws HttpError when no whole response arrives (connection, timeout,
// stall, abort).
HttpResponse http_request(const HttpRequest& request);

// True when the host of the URL is a loopback address or "localhost".
bool is_loopback_url(const std::string& url);

}  // namespace quenvart::platform
