// A small W3C WebDriver client over the HTTP client (libcurl): one session on
// a local driver (ChromeDriver), only the endpoints the engine uses.
//
// Every request is abortable. The checks that reach into a request come from
// the calling thread's RequestGuard (see GuardScope): a deadline that no
// request outlives and an abort test polled while the request runs. When the
// guard trips, the call throws RequestInterrupted — deliberately NOT a
// WebDriverError, so code that turns WebDriver failures into values ("not
// found", an empty cell, false) never swallows a cancellation or a time-out:
//
//   try { el = session.find_element(Locator::Css, "#x"); }
//   catch (const WebDriverError& e) { ... not found ... }   // interruptions pass
//
// Never wrap session calls in catch (...) or catch (const std::exception&).
//
// A session object may be used from several threads (a run and a concurrent
// close); each request is independent. The implicit-wait cache is guarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"
#include "record/record.hpp"

namespace quenvart::webdriver {

// A failure reported by the driver or met on the way to it. what() is the
// client's error text: the driver's message (its first lines, without the
// stack trace), or a transport text naming the driver address.
class WebDriverError : public Error {
 public:
  enum class Reason {
    Transport,    // no answer: connection refused or lost, driver gone
    Protocol,     // the driver answered with a W3C error (see error())
    Malformed,    // the driver answered something that is not a W3C reply
    BrowserLost,  // the driver answered that the session's browser is gone
  };
  WebDriverError(Reason reason, std::string error, const std::string& what)
      : Error(what), reason_(reason), error_(std::move(error)) {}
  Reason reason() const { return reason_; }
  // The W3C error code for Protocol ("no such element", "invalid session id",
  // "javascript error", ...); empty otherwise.
  const std::string& error() const { return error_; }
  bool is_no_such_element() const { return error_ == "no such element"; }
  // The driver or the browser is gone: no later request of the session can
  // succeed, so nothing may read this failure as "not found" or retry it.
  bool lost() const { return reason_ == Reason::Transport || reason_ == Reason::BrowserLost; }

 private:
  Reason reason_;
  std::string error_;
};

// Thrown instead of making or finishing a request when the calling thread's
// guard trips. reason() tells which check did it.
class RequestInterrupted : public Error {
 public:
  enum class Reason { Aborted, DeadlineReached };
  explicit RequestInterrupted(Reason reason)
      : Error(reason == Reason::Aborted ? "request aborted" : "time limit reached"),
        reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// The checks applied to every request made on one thread.
struct RequestGuard {
  // Polled about every 50 ms while a request runs; true aborts it.
  std::function<bool()> should_abort;
  // No request outlives this instant.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // Throws RequestInterrupted when the guard has tripped already.
  void check() const;
};

// Installs a guard for the calling thread for the scope's lifetime (scopes
// nest; the previous guard comes back at the end). Requests made without any
// guard have no limit of their own except the connect time-out.
class GuardScope {
 public:
  explicit GuardScope(RequestGuard guard);
  ~GuardScope();
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

  // The calling thread's guard (an empty one when none is installed).
  static const RequestGuard& current();

 private:
  RequestGuard previous_;
};

// Locator strategies of Find Element(s).
enum class Locator { Css, XPath };
// "css selector" / "xpath".
const char* locator_name(Locator locator);

// A web element reference of a session.
struct ElementRef {
  // The key of a web element reference in WebDriver's JSON.
  static constexpr const char* kKey = "element-6066-11e4-a52e-4f735466cecf";

  std::string id;
  // {"element-6066-11e4-a52e-4f735466cecf": id}, for script arguments.
  json to_json() const;
  // The reference a driver's answer holds ({kKey: id}, or the older
  // {"ELEMENT": id}); none when the value is no element reference.
  static std::optional<ElementRef> from_json(const json& value);
  bool operator==(const ElementRef&) const = default;
};

struct WindowRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Timeouts of a session in milliseconds; unset members are left as they are.
struct Timeouts {
  std::optional<std::uint64_t> implicit_ms;
  std::optional<std::uint64_t> page_load_ms;
  std::optional<std::uint64_t> script_ms;
};

class WebDriverSession {
 public:
  // New Session: POST {server}/session with {"capabilities": {"alwaysMatch":
  // capabilities}}. `server_url` is "http://localhost:9515" or the like.
  // The session starts with the driver's defaults (implicit wait 0).
  static std::shared_ptr<WebDriverSession> create(const std::string& server_url, const json& capabilities);

  // A handle on an existing session (tests, attach).
  WebDriverSession(std::string server_url, std::string session_id);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  const std::string& server_url() const { return server_; }
  const std::string& id() const { return id_; }
  // The capabilities that New Session answered with (null for a handle).
  const json& capabilities() const { return capabilities_; }

  // Delete Session. Limited to 60 s when the thread has no deadline.
  // Quitting twice is harmless (the second call does nothing).
  void quit();
  bool quit_called() const;

  // --- timeouts -----------------------------------------------------------
  void set_timeouts(const Timeouts& timeouts);
  // Sets the implicit wait, skipping the request when the session is known to
  // have that value already (every change made through this object is
  // remembered).
  void ensure_implicit_wait(std::chrono::milliseconds wait);
  // The last implicit wait set through this object (0 for a new session).
  std::chrono::milliseconds implicit_wait() const;
  // The session's script time-out in ms: the last one set through this
  // object, else the one New Session answered with, else asked of the driver
  // (Get Timeouts).
  std::uint64_t script_timeout();

  // --- navigation ---------------------------------------------------------
  void navigate_to(const std::string& url);
  std::string current_url();
  void back();
  void forward();
  void refresh();
  std::string title();
  std::string page_source();

  // --- elements -----------------------------------------------------------
  // Find Element / Find Elements in the page. A missing element is a
  // WebDriverError with error() "no such element" (is_no_such_element()).
  ElementRef find_element(Locator using_, const std::string& value);
  std::vector<ElementRef> find_elements(Locator using_, const std::string& value);
  // Find Element(s) From Element.
  ElementRef find_element_from(const ElementRef& parent, Locator using_, const std::string& value);
  std::vector<ElementRef> find_elements_from(const ElementRef& parent, Locator using_, const std::string& value);

  void click(const ElementRef& element);
  void clear(const ElementRef& element);
  void send_keys(const ElementRef& element, const std::string& text);
  // Get Element Text (the rendered, visible text).
  std::string text(const ElementRef& element);
  // Get Element Attribute; none when the element has no such attribute.
  std::optional<std::string> attribute(const ElementRef& element, const std::string& name);
  // Get Element Property (any JSON value; null when undefined).
  json property(const ElementRef& element, const std::string& name);
  bool is_displayed(const ElementRef& element);
  std::string tag_name(const ElementRef& element);
  // Scrolls the element into the middle of the viewport, both ways.
  void scroll_into_view(const ElementRef& element);
  // The element's innerHTML / outerHTML through a script (property read).
  std::string inner_html(const ElementRef& element);
  std::string outer_html(const ElementRef& element);

  // --- scripts ------------------------------------------------------------
  // Execute Script (sync) / Execute Async Script; `args` is a JSON array
  // (elements as ElementRef::to_json()). Returns the script's value; a script
  // that throws is a WebDriverError with error() "javascript error".
  json execute_script(const std::string& script, const json& args = json::array());
  json execute_async_script(const std::string& script, const json& args = json::array());

  // --- user prompts -------------------------------------------------------
  // Get Alert Text: the text of the prompt the page has open; none when no
  // prompt is open ("no such alert"). Leaves the prompt open.
  std::optional<std::string> alert_text();

  // --- window -------------------------------------------------------------
  // Take Screenshot of the viewport: the PNG as the driver sends it (Base64).
  std::string screenshot_base64();
  // The whole page, beyond the viewport, as PNG (Base64): ChromeDriver's
  // DevTools command endpoint with Page.captureScreenshot over the page's
  // content size. A window the capture changed is put back before it returns.
  std::string full_page_screenshot_base64();
  // One DevTools command through ChromeDriver (POST /goog/cdp/execute);
  // returns its result object.
  json execute_cdp(const std::string& command, const json& params = json::object());
  WindowRect window_rect();
  WindowRect set_window_rect(std::optional<std::int64_t> x, std::optional<std::int64_t> y,
                             std::optional<std::int64_t> width, std::optional<std::int64_t> height);

  // --- raw ----------------------------------------------------------------
  // One command of this session: method and path below /session/{id} ("" for
  // the session itself). Returns the reply's "value".
  json command(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt);

 private:
  std::string server_;
  std::string id_;
  json capabilities_;
  mutable std::mutex mutex_;
  std::chrono::milliseconds implicit_{0};
  bool implicit_known_ = true;
  std::optional<std::uint64_t> script_timeout_;
  bool quit_ = false;
};

// GET {server}/status: the driver's "value" object (ready, message).
json webdriver_status(const std::string& server_url);

// One request to a driver: method, full URL, optional body. Applies the
// calling thread's guard. Returns the reply's "value"; throws WebDriverError
// or RequestInterrupted. `limit` bounds the request when the guard has no
// deadline (0 = none).
json webdriver_request(const std::string& method, const std::string& url, const std::optional<json>& body,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(0));

}  // namespace quenvart::webdriver
