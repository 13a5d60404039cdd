// The commands that move through pages, act on elements, wait, test
// conditions and steer the walk. The data commands are in extraction.cpp.
#include "scrapper/command_steps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "platform/console.hpp"

namespace quenvart::scrapper::command_steps {

using webdriver::ElementRef;
using webdriver::Locator;
using webdriver::WebDriverError;
using std::chrono::steady_clock;

using Outcome = std::optional<json>;

namespace {

// A lost driver or browser is no "not found": it fails the command as it is.
bool lost_driver(const WebDriverError& e) { return e.lost(); }

// A wait's requests are answered by its own end plus this margin, or taken
// for unanswered: a driver, browser or page that stops answering ends the
// wait at its own limit, with its own text.
constexpr std::chrono::milliseconds kWaitAnswerMargin{2000};

// The wait's end as a time point, its limit capped at a century so that the
// sum cannot overflow.
steady_clock::time_point wait_end(std::uint64_t seconds) {
  return steady_clock::now() + std::chrono::seconds(std::min<std::uint64_t>(seconds, 100ull * 365 * 24 * 3600));
}

// Within a wait, a request that went unanswered past the wait's end is the
// wait running out; before it, the failure it is.
bool wait_ran_out(const WebDriverError& e, steady_clock::time_point until) {
  return e.unanswered() && steady_clock::now() >= until;
}

// When a load fails, Chrome shows its own error page (served as
// chrome-error://chromewebdata/) in place of the site. ChromeDriver reports
// some of these loads as failed navigations ("unknown error:
// net::ERR_CONNECTION_REFUSED") but answers others as a success: a port that
// Chrome refuses, a server that answers garbage or closes without a word, an
// HTTP error without a body. One script after the navigation tells them
// apart: null on any other page, else Chrome's error code (as the page shows
// it; its load data holds a coarser one for DNS failures) and the address
// that failed to load.
constexpr const char* kErrorPageProbe = R"JS(if (location.protocol !== 'chrome-error:') return null;
var shown = document.querySelector('#main-message .error-code') || document.querySelector('.error-code');
var code = shown ? shown.textContent.trim() : '';
if (!code && typeof loadTimeDataRaw === 'object' && loadTimeDataRaw && loadTimeDataRaw.errorCode)
  code = String(loadTimeDataRaw.errorCode);
var entry = performance.getEntriesByType('navigation')[0];
return [code, entry ? entry.name : ''];)JS";

// The probe's own script time limit: Chrome's error page answers at once, and
// a page whose scripts keep it busy must not hold every navigation for the
// session's whole script limit.
constexpr std::uint64_t kProbeScriptLimitMs = 3000;

// Runs the probe under its own script limit and puts the session's back,
// also when the probe failed. A limit that cannot be put back fails the
// command with the driver's text: the rest of the run must not go on under
// the probe's limit. An interrupted probe (cancelled, out of time) leaves
// it: the interruption refuses every further request of the step, and the
// step fails.
json run_error_page_probe(webdriver::WebDriverSession& session) {
  const std::uint64_t session_limit = session.script_timeout();
  const std::uint64_t probe_limit = std::min(session_limit, kProbeScriptLimitMs);
  if (probe_limit != session_limit) session.set_timeouts({.script_ms = probe_limit});
  json found;
  std::optional<WebDriverError> failed;
  try {
    found = session.execute_script(kErrorPageProbe);
  } catch (const WebDriverError& e) {
    if (lost_driver(e)) throw;
    failed = e;
  }
  if (probe_limit != session_limit) {
    try {
      session.set_timeouts({.script_ms = session_limit});
    } catch (const WebDriverError& e) {
      if (lost_driver(e)) throw;
      throw CommandFailure(e.what());
    }
  }
  if (failed) throw *failed;
  return found;
}

// Fails the command when the browser now shows its error page, with a text
// of the same shape as the driver's own failed navigations plus the address:
// "unknown error: net::ERR_EMPTY_RESPONSE at http://127.0.0.1:8080/".
// `requested` names the address when the page does not (navigate only).
void fail_on_error_page(CommandContext& ctx, const std::string& requested = {}) {
  auto& session = ctx.session();
  // Chrome's error page never opens a prompt. A prompt the page opened is
  // left for the next command, which fails with "unexpected alert open": a
  // script now would have the driver dismiss it.
  try {
    if (session.alert_text()) return;
  } catch (const WebDriverError& e) {
    if (lost_driver(e)) throw;
    return;
  }
  json found;
  try {
    found = run_error_page_probe(session);
  } catch (const WebDriverError& e) {
    if (lost_driver(e)) throw;
    // Chrome's error page always answers the probe. A page that does not is
    // the site's own: one whose scripts keep it busy past the probe's limit,
    // one that opened a prompt just now.
    return;
  }
  if (!found.is_array() || found.size() != 2) return;
  std::string code = found[0].is_string() ? found[0].get<std::string>() : std::string();
  std::string address = found[1].is_string() ? found[1].get<std::string>() : std::string();
  if (address.empty()) address = requested;
  if (address.empty()) {
    try {
      address = session.current_url();
    } catch (const WebDriverError& e) {
      if (lost_driver(e)) throw;
    }
  }
  if (code.rfind("ERR_", 0) == 0) code = "net::" + code;
  if (code.empty()) code = "the browser showed its error page";
  throw CommandFailure(address.empty() ? fmt::format("unknown error: {}", code)
                                       : fmt::format("unknown error: {} at {}", code, address));
}

}  // namespace

Outcome cmd_navigate(CommandContext& ctx) {
  const std::string url = ctx.string_param("url");
  ctx.session().navigate_to(url);
  fail_on_error_page(ctx, url);
  return std::nullopt;
}

Outcome cmd_go_back(CommandContext& ctx) {
  ctx.session().back();
  fail_on_error_page(ctx);
  return std::nullopt;
}

Outcome cmd_go_forward(CommandContext& ctx) {
  ctx.session().forward();
  fail_on_error_page(ctx);
  return std::nullopt;
}

Outcome cmd_refresh(CommandContext& ctx) {
  ctx.session().refresh();
  fail_on_error_page(ctx);
  return std::nullopt;
}

Outcome cmd_click(CommandContext& ctx) {
  const std::string selector = ctx.string_param("selector");
  const double timeout = ctx.number_or_default("timeout");
  ElementRef e = ctx.find_element(selector, to_u64(timeout));
  ctx.session().click(e);
  return std::nullopt;
}

Outcome cmd_type_text(CommandContext& ctx) {
  const std::string selector = ctx.string_param("selector");
  const std::string text = ctx.string_param("text");
  const bool clear_first = ctx.bool_or_default("clear_first");
  ElementRef e = ctx.find_element(selector);
  if (clear_first) ctx.session().clear(e);
  ctx.session().send_keys(e, text);
  return std::nullopt;
}

Outcome cmd_select_option(CommandContext& ctx) {
  const std::string selector = ctx.string_param("selector");
  const auto value = ctx.opt_string("value");
  const auto text = ctx.opt_string("text");
  const auto index = ctx.opt_number("index");
  ElementRef select = ctx.find_element(selector);
  auto& s = ctx.session();
  // The options are there with their select: they are looked for without the
  // driver's own wait, so a mistyped value fails at once instead of after the
  // session's wait.
  if (value) {
    ctx.prepare_immediate_search();
    s.click(s.find_element_from(select, Locator::XPath, fmt::format("//option[@value='{}']", *value)));
  } else if (text) {
    ctx.prepare_immediate_search();
    s.click(s.find_element_from(select, Locator::XPath, fmt::format("//option[text()='{}']", *text)));
  } else if (index) {
    ctx.prepare_immediate_search();
    auto options = s.find_elements_from(select, Locator::Css, "option");
    const std::uint64_t i = to_u64(*index);
    if (i >= options.size()) throw CommandFailure(fmt::format("Option index {} not found", format_number(*index)));
    s.click(options[static_cast<std::size_t>(i)]);
  } else {
    throw CommandFailure("Must provide either value, text, or index parameter");
  }
  return std::nullopt;
}

Outcome cmd_scroll(CommandContext& ctx) {
  const std::string direction = ctx.string_param("direction");
  if (direction != "up" && direction != "down" && direction != "left" && direction != "right")
    throw CommandFailure(fmt::format("Invalid scroll direction: {}", direction));
  const std::int64_t amount = to_i64(ctx.number_or_default("amount"));
  const std::int64_t negated = amount == std::numeric_limits<std::int64_t>::min()
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : -amount;
  std::int64_t x = 0, y = 0;
  if (direction == "right") x = amount;
  if (direction == "left") x = negated;
  if (direction == "down") y = amount;
  if (direction == "up") y = negated;
  const auto selector = ctx.opt_string("selector");
  if (!selector) {
    ctx.session().execute_script(fmt::format("window.scrollBy({}, {})", x, y));
  } else {
    ElementRef e = ctx.find_element(*selector);
    ctx.session().scroll_into_view(e);
  }
  return std::nullopt;
}

// Waits until `until` (at most), a pause of 500 ms at a time.
void pause_before(CommandContext& ctx, steady_clock::time_point until) {
  const auto now = steady_clock::now();
  if (now >= until) return;
  ctx.sleep(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(500), until - now));
}

Outcome cmd_wait_for_element(CommandContext& ctx) {
  const std::string selector = ctx.string_param("selector");
  const double timeout = ctx.number_or_default("timeout");
  const bool visible = ctx.bool_or_default("visible");
  const std::uint64_t seconds = to_u64(timeout);
  const Locator locator = classify_selector(selector);
  if (seconds > 0) {
    // Polls with single searches until the element's own time limit, so a
    // missing element ends the command after about `timeout` seconds.
    const auto until = wait_end(seconds);
    const webdriver::AnswerBy bound(until + kWaitAnswerMargin);
    ctx.prepare_immediate_search();
    for (;;) {
      try {
        ElementRef e = ctx.session().find_element(locator, selector);
        if (!visible) return std::nullopt;
        if (ctx.session().is_displayed(e)) return std::nullopt;
      } catch (const WebDriverError& err) {
        if (wait_ran_out(err, until)) break;
        if (lost_driver(err)) throw;
      }
      if (steady_clock::now() >= until) break;
      pause_before(ctx, until);
    }
  }
  throw CommandFailure(fmt::format("Element '{}' not found within {} seconds", selector, format_number(timeout)));
}

Outcome cmd_wait_for_text(CommandContext& ctx) {
  const std::string text = ctx.string_param("text");
  const double timeout = ctx.number_or_default("timeout");
  const auto selector = ctx.opt_string("selector");
  const std::uint64_t seconds = to_u64(timeout);
  const std::string not_found = fmt::format("Text '{}' not found within {} seconds", text, format_number(timeout));
  std::optional<ElementRef> scope;
  // The scope element is looked for once, without waiting: a missing one
  // fails the command at once, before the text's own time limit starts.
  if (selector) scope = ctx.find_element(*selector, 0);
  const auto until = wait_end(seconds);
  const webdriver::AnswerBy bound(until + kWaitAnswerMargin);
  auto& s = ctx.session();
  for (;;) {
    if (steady_clock::now() >= until) throw CommandFailure(not_found);
    std::string content;
    try {
      if (scope) {
        content = s.text(*scope);
      } else {
        ctx.prepare_immediate_search();
        content = s.text(s.find_element(Locator::Css, "body"));
      }
    } catch (const WebDriverError& e) {
      if (wait_ran_out(e, until)) throw CommandFailure(not_found);
      throw;
    }
    if (content.find(text) != std::string::npos) return std::nullopt;
    ctx.sleep(std::chrono::milliseconds(500));
  }
}

Outcome cmd_wait_for_page_load(CommandContext& ctx) {
  const double timeout = ctx.number_or_default("timeout");
  const std::uint64_t seconds = to_u64(timeout);
  const std::uint64_t limit = seconds > std::numeric_limits<std::uint64_t>::max() / 2
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : seconds * 2;
  const auto until = wait_end(seconds);
  const webdriver::AnswerBy bound(until + kWaitAnswerMargin);
  if (limit > 0) ctx.prepare_immediate_search();
  for (std::uint64_t counter = 0; counter < limit; ++counter) {
    try {
      ctx.session().find_element(Locator::Css, "body");
      return std::nullopt;
    } catch (const WebDriverError& e) {
      if (wait_ran_out(e, until)) break;
      if (lost_driver(e)) throw;
    }
    ctx.sleep(std::chrono::milliseconds(500));
  }
  throw CommandFailure(fmt::format("Page did not load within {} seconds", format_number(timeout)));
}

Outcome cmd_sleep(CommandContext& ctx) {
  const double duration = ctx.number_param("duration");
  if (!(duration >= 0) || std::isinf(duration))
    throw CommandFailure(fmt::format("Invalid sleep duration: {}", format_number(duration)));
  const double ns = duration * 1e9;
  const auto d = ns >= 9.2e18 ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
  ctx.sleep(d);
  return std::nullopt;
}

Outcome cmd_element_exists(CommandContext& ctx) {
  const std::string selector = ctx.string_param("selector");
  platform::console::print("🔍 Checking element existence for selector: {}\n", selector);
  bool found = false;
  try {
    ctx.find_element_immediate(selector);
    found = true;
  } catch (const CommandFailure&) {
    found = false;
  }
  platform::console::print("🔍 Element exists result: {}\n", found);
  return json(found);
}

Outcome cmd_element_visible(CommandContext& ctx) {
  const std::string selector = ctx.string_param("selector");
  platform::console::print("👁️  Checking element visibility for selector: {}\n", selector);
  ElementRef e;
  try {
    e = ctx.find_element_immediate(selector);
  } catch (const CommandFailure&) {
    platform::console::out("👁️  Element not found, returning false\n");
    return json(false);
  }
  const bool shown = ctx.session().is_displayed(e);
  platform::console::print("👁️  Element visible result: {}\n", shown);
  return json(shown);
}

// One search in the page under the session's own wait (WebDriver errors
// escape with the client's text); no switch when the element is there.
ElementRef plain_search(CommandContext& ctx, Locator locator, const std::string& selector) {
  auto& s = ctx.session();
  if (s.implicit_wait() != ctx.session_implicit_wait()) {
    try {
      return s.find_element(locator, selector);
    } catch (const WebDriverError& e) {
      if (lost_driver(e) || !e.is_no_such_element()) throw;
    }
  }
  ctx.restore_implicit_wait();
  return s.find_element(locator, selector);
}

std::string lower(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

Outcome cmd_text_contains(CommandContext& ctx) {
  const std::string text = ctx.string_param("text");
  const auto selector = ctx.opt_string("selector");
  const bool case_sensitive = ctx.bool_or_default("case_sensitive");
  auto& s = ctx.session();
  ElementRef e;
  if (selector) {
    e = ctx.find_element(*selector);
  } else {
    e = plain_search(ctx, Locator::Css, "body");
  }
  const std::string content = s.text(e);
  const bool found = case_sensitive ? content.find(text) != std::string::npos
                                    : lower(content).find(lower(text)) != std::string::npos;
  return json(found);
}

Outcome cmd_set_window_size(CommandContext& ctx) {
  const std::uint32_t width = to_u32(ctx.number_param("width"));
  const std::uint32_t height = to_u32(ctx.number_param("height"));
  ctx.session().execute_script(fmt::format("window.resizeTo({}, {});", width, height));
  return std::nullopt;
}

Outcome cmd_end_execution(CommandContext&) {
  platform::console::out("🔚 End execution block reached\n");
  json v = json::object();
  v["message"] = "Execution terminated by end block";
  v["terminated"] = true;
  return v;
}

Outcome cmd_loop_continue(CommandContext&) {
  platform::console::out("🔁 Loop continue block reached\n");
  json v = json::object();
  v["message"] = "Loop continue block reached";
  v["loop_continue"] = true;
  return v;
}

}  // namespace quenvart::scrapper::command_steps
