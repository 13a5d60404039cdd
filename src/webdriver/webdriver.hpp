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
// Every request also has a bound of its own: the longest the driver may
// rightly take over it by the session's own limits (the page-load limit, plus
// the implicit wait for a search or the script limit for a script), plus a
// small margin, or sooner where the step that waits on it ends (AnswerBy). A
// request still unanswered then is a WebDriverError with the reason NoAnswer:
// the driver or its browser has stopped answering.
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
    NoAnswer,     // no answer within the request's own bound: a hung driver or browser
  };
  WebDriverError(Reason reason, std::string error, const std::string& what)
      : Error(what), reason_(reason), error_(std::move(error)) {}
  Reason reason() const { return reason_; }
  // The W3C error code for Protocol ("no such element", "invalid session id",
  // "javascript error", ...); empty otherwise.
  const std::string& error() const { return error_; }
  bool is_no_such_element() const { return error_ == "no such element"; }
  // The driver or the browser is gone or hung: no later request of the
  // session can be counted on, so nothing may read this failure as "not
  // found" or retry it.
  bool lost() const {
    return reason_ == Reason::Transport || reason_ == Reason::BrowserLost || reason_ == Reason::NoAnswer;
  }
  bool unanswered() const { return reason_ == Reason::NoAnswer; }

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
  // The step's own end: a request still unanswered at this instant ends as
  // WebDriverError NoAnswer (not as an interruption: the step goes on to
  // its own failure).
  std::optional<std::chrono::steady_clock::time_point> answer_by;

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

// Bounds every request made on the calling thread for the scope's lifetime
// to end by `instant` (or sooner, where an outer bound says so).
class AnswerBy {
 public:
  explicit AnswerBy(std::chrono::steady_clock::time_point instant);

 private:
  static RequestGuard narrowed(std::chrono::steady_clock::time_point instant);
  GuardScope scope_;
};

// How much longer than the session's own limits a request may take before it
// is taken for unanswered.
inline constexpr std::chrono::milliseconds kAnswerMargin{5000};
// What a request of a session may take when the driver says nothing of the
// page-load limit (the W3C default).
inline constexpr std::chrono::milliseconds kDefaultPageLoad{300000};
// How long the driver may take to start a browser for New Session before it
// is taken for unanswered (ChromeDriver's own limit for a browser's start is
// 60 s).
inline constexpr std::chrono::milliseconds kNewSessionBound{65000};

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
  static std::shared_ptr<WebDriverSession> create(const std::string& server_url, const json& capabilities,
                                                  std::chrono::milliseconds bound = kNewSessionBound);

  // A handle on an existing session (tests, attach).
  WebDriverSession(std::string server_url, std::string session_id);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  const std::string& server_url() const { return server_; }
  const std::string& id() const { return id_; }
  // The capabilities that New Session answered with (null for a handle).
  const json& capabilities() const { return capabilities_; }

  // Delete Session, unanswered after `bound`. Quitting twice is harmless (the
  // second call does nothing).
  void quit(std::chrono::milliseconds bound = std::chrono::milliseconds(60000));
  bool quit_called() const;
  // How many requests of this session went unanswered (NoAnswer).
  int unanswered_count() const;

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
  // What the driver may rightly wait for over a command, by the session's
  // own limits: the page-load limit for every command (the driver first
  // waits for a pending navigation), and besides it the implicit wait
  // (Search), the script limit (Script) or a page load of its own (Load).
  enum class Waits { Nothing, Search, Script, Load };
  // One command of this session: method and path below /session/{id} ("" for
  // the session itself). Returns the reply's "value".
  json command(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
               Waits waits = Waits::Nothing);
  // The bound of a command that waits for `waits`, margin included.
  std::chrono::milliseconds bound_for(Waits waits) const;

 private:
  std::string server_;
  std::string id_;
  json capabilities_;
  mutable std::mutex mutex_;
  std::chrono::milliseconds implicit_{0};
  bool implicit_known_ = true;
  std::optional<std::uint64_t> script_timeout_;
  std::chrono::milliseconds page_load_{kDefaultPageLoad};
  bool quit_ = false;
  int unanswered_ = 0;
};

// GET {server}/status: the driver's "value" object (ready, message),
// unanswered after `bound`.
json webdriver_status(const std::string& server_url, std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// One request to a driver: method, full URL, optional body. Applies the
// calling thread's guard. Returns the reply's "value"; throws WebDriverError
// or RequestInterrupted. A request still unanswered after `bound` (0: no
// bound of its own) or at the guard's answer_by is WebDriverError NoAnswer.
json webdriver_request(const std::string& method, const std::string& url, const std::optional<json>& body,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(0));

}  // namespace quenvart::webdriver
