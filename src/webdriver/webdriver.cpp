/*
 * Speaks the WebDriver protocol to a local browser driver, one HTTP request with a JSON reply for
 * each command. Session methods build a path and body and hand them to command(), which works out
 * how long the driver may take, sends the request through webdriver_request() and counts the ones
 * left unanswered. The calling thread's guard, installed by GuardScope or AnswerBy, can cut a
 * request short; that surfaces as RequestInterrupted, while driver and transport failures surface
 * as WebDriverError. A session remembers the time-outs it knows of under its mutex, because they
 * decide the bound of later requests. The mutex is not recursive and is never held while a request
 * runs.
 */
#include "webdriver/webdriver.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "platform/http.hpp"

namespace quenvart::webdriver {

using platform::http_request;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;

namespace {

// One guard per thread, so a run and a close on another thread do not limit each other. It starts
// empty: no abort test, no deadline and no step end.
thread_local RequestGuard t_guard;

// Whole seconds print without a fraction: 5000 ms gives "5 s", 1530 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000.0);
}

// The first line of a driver message, prefixed with the error code when the
// message does not name it already.
std::string error_text(const std::string& error, const std::string& message) {
  // Without a newline find() returns npos, and substr() then takes the whole message.
  std::string first = message.substr(0, message.find('\n'));
  while (!first.empty() && (first.back() == ' ' || first.back() == '\r')) first.pop_back();
  if (first.empty()) return error.empty() ? std::string("unknown error") : error;
  // rfind() from position 0 is a prefix test. With the error "no such element", the message "no
  // such element: x" stays as it is, while "x" becomes "no such element: x".
  if (error.empty() || first.rfind(error, 0) == 0) return first;
  return fmt::format("{}: {}", error, first);
}

// ChromeDriver's answers once the browser of a session has closed or
// crashed: the session is deleted, or the driver lost its DevTools link.
bool browser_gone(const std::string& error, const std::string& message) {
  // The phrases may stand anywhere in the message, except "disconnected:", which counts only at
  // its start. A match turns the failure into BrowserLost, so lost() is true and callers do not
  // take it for an ordinary protocol error.
  return error == "invalid session id" || message.find("not connected to DevTools") != std::string::npos ||
         message.find("chrome not reachable") != std::string::npos || message.rfind("disconnected:", 0) == 0;
}

ElementRef element_from(const json& value) {
  if (auto element = ElementRef::from_json(value)) return *element;
  throw WebDriverError(WebDriverError::Reason::Malformed, "", "the browser driver answered without an element reference");
}

std::string url_escape_segment(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // The loop variable is unsigned because std::isalnum() is undefined for negative values, which
    // the bytes of a UTF-8 character would have as signed chars.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte, so "a/b" becomes "a%2Fb" and the slash cannot start a new path
      // segment.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

json locate(Locator using_, const std::string& value) { return json{{"using", locator_name(using_)}, {"value", value}}; }

}  // namespace

// The abort test comes before the deadline, so a guard that has tripped on both reports Aborted.
// answer_by is left out here: passing it is a NoAnswer error, which webdriver_request() raises,
// and not an interruption.
void RequestGuard::check() const {
  if (should_abort && should_abort()) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
  if (deadline && std::chrono::steady_clock::now() >= *deadline)
    throw RequestInterrupted(RequestInterrupted::Reason::DeadlineReached);
}

// The order matters: the member initializer saves the old guard before the body overwrites it.
// Nothing may read t_guard between the two, since it has been moved from.
GuardScope::GuardScope(RequestGuard guard) : previous_(std::move(t_guard)) { t_guard = std::move(guard); }
// Puts back what this scope saved, so scopes must end in reverse order and on the thread that made
// them.
GuardScope::~GuardScope() { t_guard = std::move(previous_); }
const RequestGuard& GuardScope::current() { return t_guard; }

// Starts from a copy of the current guard, so the abort test and the deadline stay in force inside
// the scope. Only an earlier instant replaces answer_by: with an outer end in 10 s, an inner one
// of 15 s changes nothing and one of 4 s takes over.
RequestGuard AnswerBy::narrowed(std::chrono::steady_clock::time_point instant) {
  RequestGuard guard = t_guard;
  if (!guard.answer_by || instant < *guard.answer_by) guard.answer_by = instant;
  return guard;
}

// narrowed() copies t_guard before the GuardScope constructor moves it away, so the inner guard
// still holds the outer limits.
AnswerBy::AnswerBy(std::chrono::steady_clock::time_point instant) : scope_(narrowed(instant)) {}

const char* locator_name(Locator locator) { return locator == Locator::XPath ? "xpath" : "css selector"; }

json ElementRef::to_json() const { return json{{kKey, id}}; }

std::optional<ElementRef> ElementRef::from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  // The standard key is tried first and wins when both are present. A key whose value is not a
  // string is passed over.
  for (const char* key : {kKey, "ELEMENT"}) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) return ElementRef{it->get<std::string>()};
  }
  return std::nullopt;
}

json webdriver_request(const std::string& method, const std::string& url, const std::optional<json>& body,
                       std::chrono::milliseconds bound) {
  const RequestGuard guard = t_guard;  // a copy: the callback outlives no scope
  // A guard that has tripped already stops the call before anything is sent.
  guard.check();
  const auto started = std::chrono::steady_clock::now();
  // When the request is taken for unanswered: its own bound or the step's end,
  // whichever comes first; the deadline, when it comes first, is the guard's.
  std::optional<std::chrono::steady_clock::time_point> unanswered_at = guard.answer_by;
  if (bound.count() > 0 && (!unanswered_at || started + bound < *unanswered_at)) unanswered_at = started + bound;
  // Exactly one of the two instants governs the request. With a bound of 10 s and a step end in 4
  // s, unanswered_at is 4 s away; a deadline in 3 s then clears it, and the request ends as an
  // interruption. On a tie the deadline wins.
  if (unanswered_at && guard.deadline && *guard.deadline <= *unanswered_at) unanswered_at.reset();
  // Reports the time really waited, measured when the error is made, and not the limit that was
  // set.
  auto no_answer = [&] {
    const auto waited = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return WebDriverError(WebDriverError::Reason::NoAnswer, "",
                          fmt::format("The browser driver did not answer within {} ({} {})", seconds_text(waited),
                                      method, url));
  };

  HttpRequest req;
  req.method = method;
  req.url = url;
  req.ignore_proxy = true;
  // For libcurl, a header name with nothing after the colon removes that header. Dropping Expect
  // keeps a larger body from being held back for a "100 Continue" reply.
  req.headers = {"Content-Type: application/json; charset=utf-8", "Accept: application/json", "Expect:"};
  if (body) {
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would throw a json exception, which is neither of the errors callers expect
    // here.
    req.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  } else if (method == "POST") {
    // WebDriver requires a JSON object as the body of a POST, even when a command has no
    // parameters.
    req.body = "{}";
  }
  // Rounded up: a limit cut to whole milliseconds would end the request up to
  // a millisecond before its instant.
  const auto now = std::chrono::steady_clock::now();
  if (unanswered_at) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*unanswered_at - now);
    // An instant that has passed fails without sending anything. It also keeps zero and negative
    // values out of req.timeout, since the check below treats only a positive one as a limit.
    if (left.count() <= 0) throw no_answer();
    req.timeout = left;
  } else if (guard.deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*guard.deadline - now);
    if (left.count() <= 0) throw RequestInterrupted(RequestInterrupted::Reason::DeadlineReached);
    req.timeout = left;
  }
  // Connecting is part of the request, so it may not be given longer than the whole.
  if (req.timeout.count() > 0 && req.connect_timeout > req.timeout) req.connect_timeout = req.timeout;
  req.should_abort = guard.should_abort;

  HttpResponse resp;
  try {
    resp = http_request(req);
  } catch (const HttpError& e) {
    if (e.reason() == HttpError::Reason::Aborted) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
    // A failure at the request's instant is that instant's; a step never
    // ends before it, however the transfer's own clock rounded.
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // The 20 ms allow for a transfer that gives up slightly early. With the limit at 4000 ms and a
    // failure at 3990 ms, at is 4010 ms, so the thread sleeps the last 10 ms and reports NoAnswer.
    // Any transfer failure this close to the limit is treated the same way, whatever its reason.
    if (unanswered_at && at >= *unanswered_at) {
      std::this_thread::sleep_until(*unanswered_at);
      throw no_answer();
    }
    if (guard.deadline && at >= *guard.deadline) {
      std::this_thread::sleep_until(*guard.deadline);
      throw RequestInterrupted(RequestInterrupted::Reason::DeadlineReached);
    }
    // The abort test may have turned true while the transfer was failing for another reason.
    // Asking again reports that as the interruption and not as a lost connection.
    if (guard.should_abort && guard.should_abort()) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
    // A time-out that came well before either instant still means the driver gave no answer.
    if (e.reason() == HttpError::Reason::Timeout) throw no_answer();
    throw WebDriverError(WebDriverError::Reason::Transport, "",
                         fmt::format("Lost connection to the browser driver ({} {}): {}", method, url, e.what()));
  }

  json reply;
  try {
    // Parse failures are folded into the shape check below: a null value is not an object, so both
    // end as Malformed with the HTTP status in the text.
    reply = record::parse_json(resp.body);
  } catch (const record::ReadError&) {
    reply = json();  // reported below as an invalid reply
  }
  if (!reply.is_object() || !reply.contains("value")) {
    throw WebDriverError(WebDriverError::Reason::Malformed, "",
                         fmt::format("The browser driver sent an invalid reply (HTTP status {}) to {} {}", resp.status,
                                     method, url));
  }
  json& value = reply["value"];
  // A WebDriver failure carries its code as a string in value.error. Either that or a failing HTTP
  // status is enough to throw.
  const bool has_error = value.is_object() && value.contains("error") && value["error"].is_string();
  if (!resp.ok() || has_error) {
    std::string error = has_error ? value["error"].get<std::string>() : std::string();
    std::string message;
    if (value.is_object() && value.contains("message") && value["message"].is_string())
      message = value["message"].get<std::string>();
    // Guarantees some text when the driver failed without a code or a message.
    if (error.empty() && message.empty()) message = fmt::format("HTTP status {}", resp.status);
    if (browser_gone(error, message))
      throw WebDriverError(WebDriverError::Reason::BrowserLost, error,
                           "Lost connection to the browser: " + error_text(error, message));
    throw WebDriverError(WebDriverError::Reason::Protocol, error, error_text(error, message));
  }
  // The explicit move is needed because value is a reference into reply; returning it plainly
  // would copy the whole JSON tree, which can hold a large screenshot.
  return std::move(value);
}

json webdriver_status(const std::string& server_url, std::chrono::milliseconds bound) {
  return webdriver_request("GET", server_url + "/status", std::nullopt, bound);
}

// --- session -----------------------------------------------------------------

std::shared_ptr<WebDriverSession> WebDriverSession::create(const std::string& server_url, const json& capabilities,
                                                           std::chrono::milliseconds bound) {
  json body = {{"capabilities", {{"alwaysMatch", capabilities}}}};
  json value = webdriver_request("POST", server_url + "/session", body, bound);
  // Without an id no later path could be built, so nothing is returned and no session object is
  // made.
  if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string())
    throw WebDriverError(WebDriverError::Reason::Malformed, "", "the browser driver answered New Session without a session id");
  auto session = std::make_shared<WebDriverSession>(server_url, value["sessionId"].get<std::string>());
  if (value.contains("capabilities")) {
    // No lock is needed yet, as no other thread can hold this session before it is returned.
    session->capabilities_ = value["capabilities"];
    const json& caps = session->capabilities_;
    if (caps.is_object() && caps.contains("timeouts") && caps["timeouts"].is_object()) {
      const json& script = caps["timeouts"].value("script", json());
      // A missing or unusable limit leaves script_timeout_ unset. bound_for() then reckons with
      // 30000 ms, and script_timeout() asks the driver when it is called.
      if (script.is_number_unsigned() || (script.is_number_integer() && script.get<std::int64_t>() >= 0))
        session->script_timeout_ = script.get<std::uint64_t>();
      // If the driver names no usable page-load limit, page_load_ keeps kDefaultPageLoad.
      const json& load = caps["timeouts"].value("pageLoad", json());
      if (load.is_number_unsigned() || (load.is_number_integer() && load.get<std::int64_t>() >= 0))
        session->page_load_ = std::chrono::milliseconds(load.get<std::int64_t>());
    }
  }
  return session;
}

WebDriverSession::WebDriverSession(std::string server_url, std::string session_id)
    : server_(std::move(server_url)), id_(std::move(session_id)), capabilities_(nullptr) {}

WebDriverSession::~WebDriverSession() = default;

// Adds the page-load limit, the command's own wait and the margin. With a page load of 300000 ms,
// a search with an implicit wait of 2000 ms gets 307000 ms, and a navigation gets 300000 + 300000
// + 5000 = 605000 ms. It takes mutex_ itself, so callers must not hold it.
std::chrono::milliseconds WebDriverSession::bound_for(Waits waits) const {
  using std::chrono::milliseconds;
  std::lock_guard lock(mutex_);
  // The sum saturates: the driver keeps its limits in 64-bit counts of ms.
  auto add = [](milliseconds a, milliseconds b) {
    // The test subtracts so that it cannot overflow itself; it relies on b not being negative.
    return a > milliseconds::max() - b ? milliseconds::max() : a + b;
  };
  milliseconds own(0);
  switch (waits) {
    case Waits::Nothing: break;
    case Waits::Search: own = implicit_known_ ? implicit_ : milliseconds(0); break;
    // The cap is 2^53 - 1, which keeps the unsigned value inside the signed 64-bit range before
    // the cast.
    case Waits::Script: own = milliseconds(static_cast<std::int64_t>(
                            std::min<std::uint64_t>(script_timeout_.value_or(30000), 9007199254740991ull))); break;
    case Waits::Load: own = page_load_; break;
  }
  return add(add(page_load_, own), kAnswerMargin);
}

json WebDriverSession::command(const std::string& method, const std::string& path, const std::optional<json>& body,
                               Waits waits) {
  try {
    // bound_for() releases the mutex before the request starts, so other threads can use the
    // session while this one waits.
    return webdriver_request(method, fmt::format("{}/session/{}{}", server_, id_, path), body, bound_for(waits));
  } catch (const WebDriverError& e) {
    // Only NoAnswer is counted. The error goes on to the caller unchanged, and a
    // RequestInterrupted passes this handler uncounted.
    if (e.unanswered()) {
      std::lock_guard lock(mutex_);
      ++unanswered_;
    }
    throw;
  }
}

void WebDriverSession::quit(std::chrono::milliseconds bound) {
  {
    std::lock_guard lock(mutex_);
    if (quit_) return;
  }
  try {
    // Sent directly and not through command(), because the caller's bound applies here in place of
    // the one reckoned from the session's limits.
    webdriver_request("DELETE", fmt::format("{}/session/{}", server_, id_), std::nullopt, bound);
  } catch (const WebDriverError& e) {
    if (e.unanswered()) {
      std::lock_guard lock(mutex_);
      ++unanswered_;
    }
    throw;
  }
  std::lock_guard lock(mutex_);
  // Set only after the driver has confirmed, so a quit that threw can be tried again.
  quit_ = true;
}

int WebDriverSession::unanswered_count() const {
  std::lock_guard lock(mutex_);
  return unanswered_;
}

bool WebDriverSession::quit_called() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void WebDriverSession::set_timeouts(const Timeouts& t) {
  json body = json::object();
  if (t.script_ms) body["script"] = *t.script_ms;
  if (t.page_load_ms) body["pageLoad"] = *t.page_load_ms;
  if (t.implicit_ms) body["implicit"] = *t.implicit_ms;
  // The remembered value is dropped before the request and stored again only after it succeeds. If
  // the request throws, it is unclear what the driver holds, so ensure_implicit_wait() will send
  // its value again and script_timeout() will ask the driver.
  if (t.implicit_ms) {
    std::lock_guard lock(mutex_);
    implicit_known_ = false;
  }
  if (t.script_ms) {
    std::lock_guard lock(mutex_);
    script_timeout_.reset();
  }
  // Runs with the mutex free, since command() locks it through bound_for(). Its bound still rests
  // on the old page-load limit, which is replaced only once the driver has accepted the new one.
  command("POST", "/timeouts", body);
  std::lock_guard lock(mutex_);
  if (t.implicit_ms) {
    implicit_ = std::chrono::milliseconds(*t.implicit_ms);
    implicit_known_ = true;
  }
  if (t.script_ms) script_timeout_ = *t.script_ms;
  if (t.page_load_ms)
    page_load_ = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*t.page_load_ms, 9007199254740991ull)));
}

// Answers from the remembered value when there is one. Otherwise it asks the driver once and keeps
// the answer, until set_timeouts() drops it.
std::uint64_t WebDriverSession::script_timeout() {
  {
    std::lock_guard lock(mutex_);
    if (script_timeout_) return *script_timeout_;
  }
  const json v = command("GET", "/timeouts");
  const json script = v.is_object() ? v.value("script", json()) : json();
  // A missing, negative or non-integer limit is an error, so callers never reckon with a made-up
  // one.
  if (!script.is_number_integer() || script.get<std::int64_t>() < 0)
    throw WebDriverError(WebDriverError::Reason::Malformed, "", "the browser driver sent no script time-out");
  std::lock_guard lock(mutex_);
  script_timeout_ = script.get<std::uint64_t>();
  return *script_timeout_;
}

void WebDriverSession::ensure_implicit_wait(std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(mutex_);
    // Saves a round trip before each search. Both tests are needed: implicit_ still holds the old
    // number while a change is under way or after one has failed.
    if (implicit_known_ && implicit_ == wait) return;
  }
  Timeouts t;
  // A negative wait is sent as 0.
  t.implicit_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, wait.count()));
  set_timeouts(t);
}

std::chrono::milliseconds WebDriverSession::implicit_wait() const {
  std::lock_guard lock(mutex_);
  return implicit_;
}

// Waits::Load counts the page-load limit twice, once for a navigation still pending and once for
// the one started here.
void WebDriverSession::navigate_to(const std::string& url) { command("POST", "/url", json{{"url", url}}, Waits::Load); }

std::string WebDriverSession::current_url() {
  json v = command("GET", "/url");
  // A reply that is not a string reads as empty text; failures of the request itself still throw.
  return v.is_string() ? v.get<std::string>() : std::string();
}

void WebDriverSession::back() { command("POST", "/back", json::object(), Waits::Load); }
void WebDriverSession::forward() { command("POST", "/forward", json::object(), Waits::Load); }
void WebDriverSession::refresh() { command("POST", "/refresh", json::object(), Waits::Load); }

std::string WebDriverSession::title() {
  json v = command("GET", "/title");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string WebDriverSession::page_source() {
  json v = command("GET", "/source");
  return v.is_string() ? v.get<std::string>() : std::string();
}

ElementRef WebDriverSession::find_element(Locator using_, const std::string& value) {
  return element_from(command("POST", "/element", locate(using_, value), Waits::Search));
}

// No match is an empty vector, unlike find_element(), which throws. A single entry that is no
// element reference fails the whole call.
std::vector<ElementRef> WebDriverSession::find_elements(Locator using_, const std::string& value) {
  json v = command("POST", "/elements", locate(using_, value), Waits::Search);
  std::vector<ElementRef> out;
  if (v.is_array())
    for (const auto& e : v) out.push_back(element_from(e));
  return out;
}

ElementRef WebDriverSession::find_element_from(const ElementRef& parent, Locator using_, const std::string& value) {
  return element_from(
      command("POST", fmt::format("/element/{}/element", parent.id), locate(using_, value), Waits::Search));
}

std::vector<ElementRef> WebDriverSession::find_elements_from(const ElementRef& parent, Locator using_,
                                                             const std::string& value) {
  json v = command("POST", fmt::format("/element/{}/elements", parent.id), locate(using_, value), Waits::Search);
  std::vector<ElementRef> out;
  if (v.is_array())
    for (const auto& e : v) out.push_back(element_from(e));
  return out;
}

// A click may start a navigation, which the driver waits for.
void WebDriverSession::click(const ElementRef& e) {
  command("POST", fmt::format("/element/{}/click", e.id), json::object(), Waits::Load);
}
void WebDriverSession::clear(const ElementRef& e) { command("POST", fmt::format("/element/{}/clear", e.id), json::object()); }

void WebDriverSession::send_keys(const ElementRef& e, const std::string& text) {
  command("POST", fmt::format("/element/{}/value", e.id), json{{"text", text}});
}

std::string WebDriverSession::text(const ElementRef& e) {
  json v = command("GET", fmt::format("/element/{}/text", e.id));
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> WebDriverSession::attribute(const ElementRef& e, const std::string& name) {
  // The name is escaped because it becomes part of the path; the element id is the driver's own
  // and goes in as received.
  json v = command("GET", fmt::format("/element/{}/attribute/{}", e.id, url_escape_segment(name)));
  // Null means the attribute is absent, which stays distinct from an attribute with an empty
  // value. Other non-string values are given as JSON text, so true becomes "true".
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

json WebDriverSession::property(const ElementRef& e, const std::string& name) {
  return command("GET", fmt::format("/element/{}/property/{}", e.id, url_escape_segment(name)));
}

bool WebDriverSession::is_displayed(const ElementRef& e) {
  json v = command("GET", fmt::format("/element/{}/displayed", e.id));
  // Any reply other than a true boolean reads as not displayed. A stale element or a lost driver
  // still throws.
  return v.is_boolean() && v.get<bool>();
}

std::string WebDriverSession::tag_name(const ElementRef& e) {
  json v = command("GET", fmt::format("/element/{}/name", e.id));
  return v.is_string() ? v.get<std::string>() : std::string();
}

void WebDriverSession::scroll_into_view(const ElementRef& e) {
  // The element travels as its JSON reference, which the driver turns back into the DOM node as
  // arguments[0].
  execute_script("arguments[0].scrollIntoView({block: 'center', inline: 'center'});", json::array({e.to_json()}));
}

std::string WebDriverSession::inner_html(const ElementRef& e) {
  json v = property(e, "innerHTML");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string WebDriverSession::outer_html(const ElementRef& e) {
  json v = property(e, "outerHTML");
  return v.is_string() ? v.get<std::string>() : std::string();
}

json WebDriverSession::execute_script(const std::string& script, const json& args) {
  // The protocol requires args to be an array, so anything else, null included, is replaced by an
  // empty one.
  return command("POST", "/execute/sync", json{{"script", script}, {"args", args.is_array() ? args : json::array()}},
                 Waits::Script);
}

// Takes the same bound as the synchronous form. The result is what the script passes to the
// callback that the driver adds as its last argument.
json WebDriverSession::execute_async_script(const std::string& script, const json& args) {
  return command("POST", "/execute/async", json{{"script", script}, {"args", args.is_array() ? args : json::array()}},
                 Waits::Script);
}

std::string WebDriverSession::screenshot_base64() {
  json v = command("GET", "/screenshot", std::nullopt, Waits::Load);
  if (!v.is_string()) throw WebDriverError(WebDriverError::Reason::Malformed, "", "the browser driver sent no screenshot");
  return v.get<std::string>();
}

namespace {

// Puts the window back where and as large as it was, when a capture has
// changed it.
void restore_window(WebDriverSession& session, const WindowRect& before) {
  const WindowRect now = session.window_rect();
  // Comparing first avoids a needless resize, which could make the page lay itself out again.
  if (now.x == before.x && now.y == before.y && now.width == before.width && now.height == before.height) return;
  session.set_window_rect(before.x, before.y, before.width, before.height);
}

}  // namespace

std::optional<std::string> WebDriverSession::alert_text() {
  try {
    json v = command("GET", "/alert/text");
    return v.is_string() ? v.get<std::string>() : std::string();
  } catch (const WebDriverError& e) {
    // Only this code means that no prompt is open. Everything else is rethrown, so a lost browser
    // is not read as "no prompt".
    if (e.error() == "no such alert") return std::nullopt;
    throw;
  }
}

json WebDriverSession::execute_cdp(const std::string& cdp_command, const json& params) {
  return command("POST", "/goog/cdp/execute", json{{"cmd", cdp_command}, {"params", params}}, Waits::Load);
}

std::string WebDriverSession::full_page_screenshot_base64() {
  // Taken before any DevTools command, so there is a known state to return to.
  const WindowRect before = window_rect();
  // The page's whole size in CSS pixels (cssContentSize; older browsers
  // only have contentSize).
  const json metrics = execute_cdp("Page.getLayoutMetrics");
  const json* size = nullptr;
  // The !size test keeps the first usable key, so contentSize is read only when cssContentSize is
  // missing.
  for (const char* key : {"cssContentSize", "contentSize"})
    if (!size && metrics.is_object() && metrics.contains(key) && metrics[key].is_object()) size = &metrics[key];
  auto number = [&](const char* key) {
    return size && size->contains(key) && (*size)[key].is_number() ? (*size)[key].get<double>() : 0.0;
  };
  // Rounded up so that a fractional edge is not cut off: 1280.4 gives 1281.
  const double width = std::ceil(number("width"));
  const double height = std::ceil(number("height"));
  // number() gives 0 for a missing value, so this refuses an absent size as well as an empty page.
  if (!(width > 0) || !(height > 0))
    throw WebDriverError(WebDriverError::Reason::Malformed, "", "the browser sent no page size for the screenshot");
  json clip = {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}, {"scale", 1}};
  json shot;
  try {
    shot = execute_cdp("Page.captureScreenshot",
                       json{{"format", "png"}, {"captureBeyondViewport", true}, {"fromSurface", true}, {"clip", clip}});
  } catch (const WebDriverError& e) {
    // With the driver or browser gone, restoring would only send more requests that cannot
    // succeed.
    if (e.lost()) throw;
    try {
      restore_window(*this, before);
    } catch (const WebDriverError&) {
      // The capture's own failure is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the capture's error and not the one
    // from restoring.
    throw;
  }
  // Runs before the reply is examined, so the window is put back even when the reply holds no
  // image.
  restore_window(*this, before);
  if (!shot.is_object() || !shot.contains("data") || !shot["data"].is_string())
    throw WebDriverError(WebDriverError::Reason::Malformed, "", "the browser driver sent no screenshot");
  return shot["data"].get<std::string>();
}

namespace {
WindowRect rect_from(const json& v) {
  WindowRect r;
  auto num = [&](const char* k) -> std::int64_t {
    // Read as a double because a driver may send fractions; the cast drops them, so 12.7 becomes
    // 12. A missing or non-numeric member is 0.
    if (v.is_object() && v.contains(k) && v[k].is_number()) return static_cast<std::int64_t>(v[k].get<double>());
    return 0;
  };
  r.x = num("x");
  r.y = num("y");
  r.width = num("width");
  r.height = num("height");
  return r;
}
}  // namespace

WindowRect WebDriverSession::window_rect() { return rect_from(command("GET", "/window/rect")); }

WindowRect WebDriverSession::set_window_rect(std::optional<std::int64_t> x, std::optional<std::int64_t> y,
                                             std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
  // Only the members given are sent, so the driver leaves the others alone. The result is the
  // rectangle the driver reports afterwards, which can differ from the one asked for.
  json body = json::object();
  if (x) body["x"] = *x;
  if (y) body["y"] = *y;
  if (width) body["width"] = *width;
  if (height) body["height"] = *height;
  return rect_from(command("POST", "/window/rect", body));
}

}  // namespace quenvart::webdriver
