/*
 * Judges the head of an HTTP request before it is forwarded and words the answer to a refused one.
 * front_rules() hands out both as callbacks: its check runs check_request_head() over the text and
 * yields either the few parts to forward or a complete response built by refusal_response(). The
 * checks stop at the first failure, so the order of the tests decides which status and reason the
 * client sees. No state is kept between requests.
 */
#include "chrome_manager/front_rules.hpp"

#include <cctype>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quenvart::chrome_manager {

namespace {

// Folds only the ASCII letters by hand, so the result does not depend on the locale; other bytes
// must match exactly.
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

// Takes an unsigned char because std::isalnum is undefined for negative values. The test for 0 is
// needed since strchr also finds the string's terminating NUL.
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

// An empty head is what marks a refusal; callers look at that before they read the Refusal.
CheckedHead refuse(int status, std::string reason) { return CheckedHead{std::nullopt, Refusal{status, std::move(reason)}}; }

// Whether a Host value names this machine's loopback at the front's port.
bool loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  std::string_view port_text;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay in the name, to match "[::1]" below: "[::1]:9515" gives the name "[::1]"
    // and the port text "9515".
    name = host.substr(0, close + 1);
    const auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
      if (port_text.empty()) return false;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // Splits at the last colon, so a bare "::1" becomes the name ":" and port "1" and fails the
    // name test: IPv6 needs its brackets.
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    if (port_text.empty()) return false;
  }
  if (!(iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]")) return false;
  // A Host without a port passes whatever the front's port is.
  if (port_text.empty()) return true;
  // Compared as text, so for port 9515 neither "09515" nor "+9515" matches.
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
  // Exactly two spaces are allowed; a missing first one carries npos over into sp2, so this one
  // test covers both.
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
    // Moved past the line before the blank-line test, so that after the loop it points just behind
    // the whole head.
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
    // The header's presence is enough to refuse, even with an empty value.
    if (iequals(name, "Origin")) return refuse(403, "requests from web pages are not accepted");
    if (istarts_with(name, "Sec-Fetch-")) return refuse(403, "requests from web pages are not accepted");
    if (iequals(name, "Upgrade")) return refuse(403, "protocol upgrades are not accepted");
    if (iequals(name, "Transfer-Encoding")) return refuse(400, "request bodies must have a Content-Length");
    if (iequals(name, "Host")) {
      ++hosts;
      if (!loopback_host(value, port)) return refuse(403, "the Host header must name this machine's loopback");
    }
    if (iequals(name, "Content-Length")) {
      // A repeated length is refused even if both agree. Fifteen digits give at most
      // 999999999999999, so the sum below cannot overflow 64 bits.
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
  // The text must end with the blank line: body bytes passed along with the head are refused.
  if (at != text.size()) return refuse(400, "malformed header section");
  // Catches both a missing Host, for HTTP/1.0 too, and a repeated one, even when each value passed
  // on its own.
  if (hosts != 1) return refuse(403, "the Host header must name this machine's loopback");
  return CheckedHead{std::move(head), {}};
}

// The reason must be valid UTF-8, as dump() throws otherwise. Content-Length counts the bytes of
// the dumped text, after escaping.
std::string refusal_response(const Refusal& refusal) {
  // Any other status keeps its number but gets the last phrase, so a new one needs its own case
  // here.
  const char* phrase = refusal.status == 403   ? "Forbidden"
                       : refusal.status == 408 ? "Request Timeout"
                       : refusal.status == 431 ? "Request Header Fields Too Large"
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

platform::FrontRules front_rules() {
  platform::FrontRules rules;
  // Writes to `refusal` only when it returns nullopt. The header fields end here: just the method,
  // target, version and body length go on, with a length of its default when none was given.
  rules.check = [](std::string_view text, std::uint16_t port,
                   std::string& refusal) -> std::optional<platform::ForwardedHead> {
    CheckedHead checked = check_request_head(text, port);
    if (!checked.head) {
      refusal = refusal_response(checked.refusal);
      return std::nullopt;
    }
    RequestHead& h = *checked.head;
    return platform::ForwardedHead{std::move(h.method), std::move(h.target), std::move(h.version), h.content_length};
  };
  rules.refuse = [](int status, std::string reason) { return refusal_response(Refusal{status, std::move(reason)}); };
  return rules;
}

}  // namespace quenvart::chrome_manager
