// The command context: what one command receives while it runs (the cancel
// flag, the parameter readers, the element lookups, the abortable pause) and
// the number and selector helpers the commands share. The commands themselves
// are in command_steps.cpp and extraction.cpp; their entry is beside the walk.
#include "scrapper/command_context.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/console.hpp"

namespace quenvart::scrapper {

using webdriver::ElementRef;
using webdriver::Locator;
using webdriver::RequestInterrupted;
using webdriver::WebDriverError;
using std::chrono::steady_clock;

// --- cancel flag -------------------------------------------------------------------

void CancelFlag::set() {
  {
    // The store happens under the mutex so that it cannot fall between a waiter's test of the flag
    // and its going to sleep. Without the lock that waiter would miss the wake-up and sit out its
    // whole pause.
    std::lock_guard lock(mutex_);
    flag_.store(true);
  }
  // Notified after the lock is released, so a woken thread can take the mutex at once.
  cv_.notify_all();
}

bool CancelFlag::wait_until(steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the first wait and after every wake-up, so a flag set earlier
  // returns at once and a spurious wake-up goes back to waiting. The result is the flag's state at
  // the end, also when the time ran out.
  return cv_.wait_until(lock, until, [this] { return flag_.load(); });
}

// --- numbers -------------------------------------------------------------------------

std::uint64_t to_u64(double v) {
  // NaN compares false with everything, so it needs its own test. These guards must come before
  // the cast, which is undefined for a value outside the target's range.
  if (std::isnan(v) || v <= 0) return 0;
  // The bound is 2^64, one past the largest result. The maximum itself has no exact double and
  // would round up to this value, hence >=.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint32_t to_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // 2^32 is the first value that does not fit; 4294967295.5 is still below it and truncates to the
  // maximum.
  if (v >= 4294967296.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is both an exact double and a valid result, so only values below it saturate, while the
  // upper test must also catch 2^63 itself.
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

namespace {

// The shortest round-trip text, written without an exponent.
std::string plain_decimal(double v) {
  if (!std::isfinite(v)) return fmt::format("{}", v);
  std::string s = fmt::format("{}", v);
  // Ordinary values end here: 30.0 gives "30" and 2.5 gives "2.5".
  if (s.find_first_of("eE") == std::string::npos) return s;
  // Large or tiny magnitudes: spell the digits out.
  for (int precision = 0; precision <= 40; ++precision) {
    // The first precision that reads back to the same double wins, which keeps the text short.
    // 1e20 matches at precision 0; 1e-7 reads back as 0 up to six decimals and matches at seven,
    // as "0.0000001".
    std::string t = fmt::format("{:.{}f}", v, precision);
    if (std::strtod(t.c_str(), nullptr) == v) return t;
  }
  // A value that 40 decimals cannot reproduce, such as 1e-50, keeps its exponent.
  return s;
}

}  // namespace

std::string format_number(double v) { return plain_decimal(v); }
std::string format_seconds(double v) { return plain_decimal(v); }

// Only the first characters count and nothing is trimmed: "(//a)[2]" is XPath, but " //a" with a
// leading space is CSS.
Locator classify_selector(std::string_view s) {
  if (s.size() >= 2 && s.substr(0, 2) == "//") return Locator::XPath;
  if (s.size() >= 3 && s.substr(0, 3) == "(//") return Locator::XPath;
  return Locator::Css;
}

// --- parameters ----------------------------------------------------------------------

json clean_internal_parameters(const json& parameters) {
  // Starts as an object, not null, so a map with no keys left still yields {}.
  json out = json::object();
  if (!parameters.is_object()) return out;
  for (auto it = parameters.begin(); it != parameters.end(); ++it)
    if (it.key().rfind("__", 0) != 0) out[it.key()] = it.value();
  return out;
}

// Tests presence only. A required parameter that is null or of the wrong type passes here and is
// refused later by the typed reader. A command without required parameters accepts even a value
// that is no object.
void validate_parameters(const ScrapperCommand& command, const json& parameters) {
  for (const auto& p : command.parameters) {
    if (!p.required) continue;
    if (!parameters.is_object() || !parameters.contains(p.name))
      throw CommandFailure(fmt::format("Required parameter '{}' is missing", p.name));
  }
}

// raw_parameters is moved into raw_, so params_ must be built from raw_, and raw_ must stay
// declared before params_ in the class. The session and the command are kept as references and
// must outlive the context. A null cancel is allowed and means the run cannot be cancelled through
// this context.
CommandContext::CommandContext(webdriver::WebDriverSession& session, const ScrapperCommand& command, json raw_parameters,
                               std::shared_ptr<const CancelFlag> cancel, steady_clock::time_point deadline,
                               std::chrono::milliseconds session_implicit_wait, ElementReading element_reading)
    : session_(session),
      command_(command),
      name_(command.name),
      raw_(std::move(raw_parameters)),
      params_(clean_internal_parameters(raw_)),
      cancel_(std::move(cancel)),
      deadline_(deadline),
      session_wait_(session_implicit_wait),
      reading_(element_reading) {}

// --- parameter readers -----------------------------------------------------------------

namespace {

// The pointer refers into params and holds only while that map is unchanged.
const json* find_param(const json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(name));
  return it == params.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> find_string_param(const json& params, std::string_view name) {
  const json* v = find_param(params, name);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<double> find_number_param(const json& params, std::string_view name) {
  const json* v = find_param(params, name);
  // Integers count as numbers too; beyond 2^53 the conversion to double may round them.
  if (v && v->is_number()) return v->get<double>();
  return std::nullopt;
}

std::optional<bool> find_bool_param(const json& params, std::string_view name) {
  const json* v = find_param(params, name);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

std::string get_string_param(const json& params, std::string_view name) {
  if (auto v = find_string_param(params, name)) return *v;
  throw CommandFailure(fmt::format("Missing or invalid string parameter: {}", name));
}

double get_number_param(const json& params, std::string_view name) {
  if (auto v = find_number_param(params, name)) return *v;
  throw CommandFailure(fmt::format("Missing or invalid number parameter: {}", name));
}

bool get_bool_param(const json& params, std::string_view name) {
  if (auto v = find_bool_param(params, name)) return *v;
  throw CommandFailure(fmt::format("Missing or invalid boolean parameter: {}", name));
}

// The member readers look in the cleaned map, so a name that begins with "__" is not found even
// when the run sent it.
std::string CommandContext::string_param(std::string_view name) const { return get_string_param(params_, name); }
double CommandContext::number_param(std::string_view name) const { return get_number_param(params_, name); }
bool CommandContext::bool_param(std::string_view name) const { return get_bool_param(params_, name); }
std::optional<std::string> CommandContext::opt_string(std::string_view name) const {
  return find_string_param(params_, name);
}
std::optional<double> CommandContext::opt_number(std::string_view name) const {
  return find_number_param(params_, name);
}
std::optional<bool> CommandContext::opt_bool(std::string_view name) const { return find_bool_param(params_, name); }

std::optional<double> catalogue_number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so the whole text must have been
  // consumed: "10s" stops at the "s" and gives none.
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

std::optional<bool> catalogue_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::string CommandContext::string_or(std::string_view name, std::string fallback) const {
  auto v = opt_string(name);
  return v ? *v : std::move(fallback);
}

// The reference points into the catalogue record. A missing default throws std::logic_error, not
// CommandFailure, since the run's parameters did not cause it.
const std::string& CommandContext::default_text(std::string_view name) const {
  for (const auto& p : command_.parameters)
    if (p.name == name && p.default_value) return *p.default_value;
  throw std::logic_error(fmt::format("{} has no default for {}", command_.name, name));
}

std::string CommandContext::string_or_default(std::string_view name) const {
  auto v = opt_string(name);
  // The default is looked up only when needed, so a parameter without one causes no error as long
  // as the run supplies a string.
  return v ? *v : default_text(name);
}

double CommandContext::number_or_default(std::string_view name) const {
  // A value of the wrong type reads as absent, so "5" given as a string silently yields the
  // default.
  if (auto v = opt_number(name)) return *v;
  const std::optional<double> d = catalogue_number(default_text(name));
  if (!d) throw std::logic_error(fmt::format("{}: the default of {} is no number", command_.name, name));
  return *d;
}

bool CommandContext::bool_or_default(std::string_view name) const {
  if (auto v = opt_bool(name)) return *v;
  const std::optional<bool> d = catalogue_bool(default_text(name));
  if (!d) throw std::logic_error(fmt::format("{}: the default of {} is no boolean", command_.name, name));
  return *d;
}

// --- lookups ---------------------------------------------------------------------------

namespace {

// Changes the implicit wait; a failure is the command's failure with the
// client's text.
bool lost_driver(const WebDriverError& e) { return e.lost(); }

void switch_wait(webdriver::WebDriverSession& session, std::chrono::milliseconds wait) {
  try {
    session.ensure_implicit_wait(wait);
  } catch (const WebDriverError& e) {
    // A lost browser stays what it is, so no caller reads it as "not found".
    if (lost_driver(e)) throw;
    throw CommandFailure(e.what());
  }
}

}  // namespace

void CommandContext::restore_implicit_wait() { switch_wait(session_, session_wait_); }
void CommandContext::prepare_immediate_search() { switch_wait(session_, std::chrono::milliseconds(0)); }

ElementRef CommandContext::find_once(Locator locator, const std::string& selector) {
  return session_.find_element(locator, selector);
}

// Without a timeout the driver does the waiting; with one, this loop does, with the driver's wait
// at 0.
ElementRef CommandContext::find_element(std::string_view selector_view, std::optional<std::uint64_t> timeout_s) {
  const std::string selector(selector_view);
  const Locator locator = classify_selector(selector);
  if (!timeout_s) {
    // An element that is there is found without waiting: look once as the
    // wait stands, and hand the search to the session's own wait only when
    // the element is missing.
    if (session_.implicit_wait() != session_wait_) {
      // The wait differs from the session's, typically 0 after an immediate search. Searching
      // first saves the switch when the element is already there.
      try {
        return find_once(locator, selector);
      } catch (const WebDriverError& e) {
        if (lost_driver(e)) throw;
        // Only a missing element is worth a second, waiting search; another error is reported at
        // once.
        if (!e.is_no_such_element())
          throw CommandFailure(fmt::format("Element not found: {} - {}", selector, e.what()));
      }
    }
    restore_implicit_wait();
    try {
      return find_once(locator, selector);
    } catch (const WebDriverError& e) {
      if (lost_driver(e)) throw;
      throw CommandFailure(fmt::format("Element not found: {} - {}", selector, e.what()));
    }
  }
  // Retried searches run without the driver's own wait, so the lookup lasts
  // about the caller's timeout.
  prepare_immediate_search();
  // Two attempts per second, with the doubling saturated so that a huge timeout cannot wrap to a
  // small limit. A timeout of 3 gives a limit of 6: seven searches with six pauses of 500 ms
  // between them.
  const std::uint64_t limit = *timeout_s > std::numeric_limits<std::uint64_t>::max() / 2
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : *timeout_s * 2;
  std::uint64_t attempts = 0;
  for (;;) {
    try {
      return find_once(locator, selector);
    } catch (const WebDriverError& e) {
      if (lost_driver(e)) throw;
      // Tested after the search, so a timeout of 0 still searches once. Until the limit, errors
      // other than a lost driver are retried too, and the last one supplies the text.
      if (attempts >= limit) throw CommandFailure(fmt::format("Element not found: {} - {}", selector, e.what()));
    }
    // The pause throws on cancellation or at the command's deadline, which ends the loop even
    // under a saturated limit.
    sleep(std::chrono::milliseconds(500));
    ++attempts;
  }
}

std::vector<ElementRef> CommandContext::find_elements(std::string_view selector_view) {
  const std::string selector(selector_view);
  // An empty list is an answer: do not let the driver wait for a match.
  prepare_immediate_search();
  try {
    return session_.find_elements(classify_selector(selector), selector);
  } catch (const WebDriverError& e) {
    // No match is an empty list and not an error, so what arrives here is a search that failed,
    // for instance on an invalid selector.
    if (lost_driver(e)) throw;
    throw CommandFailure(fmt::format("Elements not found: {} - {}", selector, e.what()));
  }
}

ElementRef CommandContext::find_element_immediate(std::string_view selector_view) {
  const std::string selector(selector_view);
  const Locator locator = classify_selector(selector);
  platform::console::out("🔧 Setting implicit wait to 0 for immediate search\n");
  // Stands outside the try, so a failed switch keeps its own text. The wait stays at 0 afterwards;
  // the next untimed find_element puts it back when it needs to.
  prepare_immediate_search();
  platform::console::print("🔍 Performing immediate search for: {}\n", selector);
  try {
    ElementRef e = find_once(locator, selector);
    platform::console::out("✅ Element found immediately\n");
    return e;
  } catch (const WebDriverError& e) {
    if (lost_driver(e)) throw;
    platform::console::print("❌ Element not found: {}\n", e.what());
    throw CommandFailure(fmt::format("Element not found: {} - {}", selector, e.what()));
  }
}

// Element lists never wait (see find_elements), so the immediate form is the
// same search.
std::vector<ElementRef> CommandContext::find_elements_immediate(std::string_view selector) {
  return find_elements(selector);
}

std::optional<ElementRef> CommandContext::find_child_immediate(const ElementRef& parent, std::string_view css) {
  prepare_immediate_search();
  try {
    return session_.find_element_from(parent, Locator::Css, std::string(css));
  } catch (const WebDriverError& e) {
    // Without this rethrow a dead browser would look like a missing child, and the caller would go
    // on with empty results.
    if (lost_driver(e)) throw;
    return std::nullopt;
  }
}

// --- time --------------------------------------------------------------------------------

bool CommandContext::cancelled() const { return cancel_ && cancel_->is_set(); }

void CommandContext::check_interrupted() const {
  // Cancellation is tested first, so a run that is both cancelled and out of time reports Aborted.
  if (cancelled()) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
  if (steady_clock::now() >= deadline_) throw RequestInterrupted(RequestInterrupted::Reason::DeadlineReached);
}

void CommandContext::sleep(std::chrono::nanoseconds d) {
  check_interrupted();
  const auto now = steady_clock::now();
  const auto left = deadline_ - now;
  // Comparing with the time left avoids adding a huge d to now, which could overflow. With 2 s
  // left, a pause of 5 s waits 2 s and then throws DeadlineReached; a pause exactly as long as the
  // time left does the same.
  const bool past_deadline = d >= left;
  const auto until = past_deadline ? deadline_ : now + std::chrono::duration_cast<steady_clock::duration>(d);
  if (cancel_) {
    // The wait ends early only when the flag is set, so a cancelled pause does not last until its
    // planned end.
    if (cancel_->wait_until(until)) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
  } else {
    std::this_thread::sleep_until(until);
  }
  if (past_deadline) throw RequestInterrupted(RequestInterrupted::Reason::DeadlineReached);
}

}  // namespace quenvart::scrapper
