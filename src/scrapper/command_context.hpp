// The command context: what one command receives while it runs
// (CommandContext), what it gives back (CommandResult), the typed parameter
// readers, the element lookups, the abortable pause and the number
// conversions. The navigation, interaction, wait and condition commands build
// on it in command_steps.cpp, the six data commands (extract_text,
// extract_html, extract_links, take_screenshot, inject_javascript,
// structured_extract) in extraction.cpp; the registry (catalogue.hpp) pairs
// every command with its catalogue record.
//
// How a command reports its outcome
//   - return std::nullopt          the command succeeded without data
//   - return json                  the command succeeded with this value
//   - throw CommandFailure(text)   the command failed; `text` is the run's
//                                  message for it
//   - a webdriver::WebDriverError escaping a command fails it with what()
//     (the WebDriver client's error text), as the interpreter rules ask for
//     "any other failed WebDriver operation"
//   - webdriver::RequestInterrupted (the run was cancelled or the command's
//     time limit was reached) must always escape: never catch it, never catch
//     (...) or std::exception around session calls or ctx.sleep(). Catch
//     webdriver::WebDriverError or CommandFailure where a failure is to become
//     a value.
//
// Threads: a context belongs to one command of one run and is used on the
// run's thread only. All session requests made on that thread are bounded by
// the command's deadline and aborted on cancellation (webdriver::GuardScope is
// installed by the walker); ctx.sleep() is the only way to pause.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.hpp"
#include "record/record.hpp"
#include "scrapper/types.hpp"
#include "webdriver/webdriver.hpp"

namespace quenvart::scrapper {


// A command's failure; what() is the failure text, used unchanged.
class CommandFailure : public Error {
 public:
  explicit CommandFailure(const std::string& what) : Error(what) {}
};

// Outcome of one command (ScrapperExecutor::execute_single_command).
struct CommandResult {
  enum class Kind { NoValue, Value, Error };
  Kind kind = Kind::NoValue;
  json value;         // Kind::Value
  std::string error;  // Kind::Error

  static CommandResult none() { return {}; }
  static CommandResult of(json v) { return {Kind::Value, std::move(v), {}}; }
  static CommandResult failure(std::string text) { return {Kind::Error, nullptr, std::move(text)}; }
  bool ok() const { return kind != Kind::Error; }
};

// The cancel flag of one run: a boolean that only ever goes from false to
// true, plus a wake-up for pauses that wait on it.
class CancelFlag {
 public:
  void set();
  bool is_set() const { return flag_.load(); }
  // Waits until `until` or until the flag is set; true when it was set.
  bool wait_until(std::chrono::steady_clock::time_point until) const;

 private:
  std::atomic<bool> flag_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

// --- number conversions (parameters are 64-bit floating point) -------------
// Truncation toward zero, saturating at the target's bounds; NaN gives 0 and a
// negative value gives 0 for unsigned targets.
std::uint64_t to_u64(double v);
std::uint32_t to_u32(double v);
std::int64_t to_i64(double v);
// A parameter's number as messages print it: 30 → "30", 2.5 → "2.5".
std::string format_number(double v);
// The shortest decimal text that reads back to the same double (durations in
// the execution log: "2.5", "0.123456789").
std::string format_seconds(double v);

// --- selectors ---------------------------------------------------------------
// "//…" and "(//…" are XPath; every other text (also "/html", "./a", "(/", "")
// is a CSS selector.
webdriver::Locator classify_selector(std::string_view selector);

// --- parameter readers over a parameter map -----------------------------------
// Required: the value when the key is present and of that JSON type, else
// CommandFailure with
//   "Missing or invalid string parameter: {}"
//   "Missing or invalid number parameter: {}"   (integers are converted)
//   "Missing or invalid boolean parameter: {}"
// Nothing is converted: "5" is no number, "true" no boolean, null nothing.
std::string get_string_param(const json& params, std::string_view name);
double get_number_param(const json& params, std::string_view name);
bool get_bool_param(const json& params, std::string_view name);
// Optional: none when absent, null or of another JSON type.
std::optional<std::string> find_string_param(const json& params, std::string_view name);
std::optional<double> find_number_param(const json& params, std::string_view name);
std::optional<bool> find_bool_param(const json& params, std::string_view name);

// How the data commands read many elements: in the page, many cells in one
// script call (page_reading.hpp), or one WebDriver request per element, the
// described reading and the reference the first is compared with.
enum class ElementReading { InPage, PerElement };

// A catalogue default's text read as its parameter's type: a number ("10",
// "2.5") or a boolean ("true", "false"); none when it is not one.
std::optional<double> catalogue_number(std::string_view text);
std::optional<bool> catalogue_bool(std::string_view text);

// What one command receives.
class CommandContext {
 public:
  // `command` is the command's catalogue record (catalogue.cpp), which gives
  // its parameters' defaults; it outlives the context.
  CommandContext(webdriver::WebDriverSession& session, const ScrapperCommand& command, json raw_parameters,
                 std::shared_ptr<const CancelFlag> cancel, std::chrono::steady_clock::time_point deadline,
                 std::chrono::milliseconds session_implicit_wait,
                 ElementReading element_reading = ElementReading::InPage);

  webdriver::WebDriverSession& session() { return session_; }
  const std::string& command_name() const { return name_; }
  // The command's parameters without the hidden "__" keys.
  const json& parameters() const { return params_; }
  // The parameters as the run sent them, hidden keys included.
  const json& raw_parameters() const { return raw_; }

  // --- parameter readers (the ones above, over the cleaned parameters) -------
  std::string string_param(std::string_view name) const;
  double number_param(std::string_view name) const;
  bool bool_param(std::string_view name) const;
  // Optional readers: none when absent, null or of another JSON type.
  std::optional<std::string> opt_string(std::string_view name) const;
  std::optional<double> opt_number(std::string_view name) const;
  std::optional<bool> opt_bool(std::string_view name) const;
  std::string string_or(std::string_view name, std::string fallback) const;
  // The parameter, else its default in the command's catalogue record (a
  // parameter without one there is a fault of the step: std::logic_error).
  std::string string_or_default(std::string_view name) const;
  double number_or_default(std::string_view name) const;
  bool bool_or_default(std::string_view name) const;

  // --- element lookup ----------------------------------------------------------
  // The selector is classified by classify_selector and passed unchanged.
  // Failures: CommandFailure "Element not found: {selector} - {driver error}"
  // or "Elements not found: {selector} - {driver error}"; a failure to change
  // the implicit wait is CommandFailure with the client's error text.
  //
  // Waiting: a lookup without a timeout uses the session's own implicit wait
  // (the run's `timeout` browser setting). A lookup with a timeout of T whole
  // seconds searches with the implicit wait at 0, up to 2 × T + 1 times,
  // 500 ms apart, the first at once (T = 0: one search), so it lasts about T.
  // Immediate lookups search once with the implicit wait at 0. The implicit
  // wait is switched only when it differs from what the search needs; an
  // untimed lookup that finds nothing at once searches again under the
  // session's own wait, so it waits exactly as long as that wait says.
  //
  // A lost driver or browser (webdriver::WebDriverError::lost(): no answer,
  // or a session the driver says is gone) is not "not found": it escapes
  // every lookup at once, unchanged, and fails the command.
  webdriver::ElementRef find_element(std::string_view selector,
                                    std::optional<std::uint64_t> timeout_s = std::nullopt);
  // All matches in document order; an empty list is a success (the search
  // does not wait for matches to appear).
  std::vector<webdriver::ElementRef> find_elements(std::string_view selector);
  webdriver::ElementRef find_element_immediate(std::string_view selector);
  std::vector<webdriver::ElementRef> find_elements_immediate(std::string_view selector);
  // One search inside `parent` with the implicit wait at 0 and always the CSS
  // strategy (the cells of structured_extract): none when nothing matches or
  // the search fails; a failure to change the implicit wait throws
  // CommandFailure with the client's error text.
  std::optional<webdriver::ElementRef> find_child_immediate(const webdriver::ElementRef& parent,
                                                           std::string_view css);
  // The session's implicit wait to sit in place for an ordinary (untimed)
  // search; sets it back when an immediate search left it at 0.
  void restore_implicit_wait();
  // Puts the implicit wait at 0 for searches of your own that must not wait
  // (polling loops). Failure: CommandFailure with the client's error text.
  void prepare_immediate_search();
  // The session's own implicit wait (the run's `timeout` browser setting).
  std::chrono::milliseconds session_implicit_wait() const { return session_wait_; }
  // How the data commands read many elements.
  ElementReading element_reading() const { return reading_; }

  // --- time ------------------------------------------------------------------
  // Pauses for `d` (fractions included). Throws webdriver::RequestInterrupted
  // when the run is cancelled meanwhile or the command's deadline comes first.
  void sleep(std::chrono::nanoseconds d);
  void sleep_ms(std::int64_t ms) { sleep(std::chrono::milliseconds(ms)); }
  // Throws webdriver::RequestInterrupted when the run is cancelled or the
  // deadline has passed; call it in any loop of your own.
  void check_interrupted() const;
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  bool cancelled() const;

 private:
  webdriver::ElementRef find_once(webdriver::Locator locator, const std::string& selector);
  const std::string& default_text(std::string_view name) const;

  webdriver::WebDriverSession& session_;
  const ScrapperCommand& command_;
  std::string name_;
  json raw_;
  json params_;
  std::shared_ptr<const CancelFlag> cancel_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds session_wait_;
  ElementReading reading_;
};

// Copy of `parameters` without the keys that begin with "__" (a parameter map
// that is not an object gives an empty object).
json clean_internal_parameters(const json& parameters);
// The first required parameter of `command`, in catalogue order, whose name is
// not a key: CommandFailure "Required parameter '{}' is missing".
void validate_parameters(const ScrapperCommand& command, const json& parameters);

}  // namespace quenvart::scrapper
