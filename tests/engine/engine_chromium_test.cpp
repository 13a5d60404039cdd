// The engine against Debian's headless Chromium through chromedriver, on
// fixture pages served on 127.0.0.1: whole flows with conditions and a
// multi-input loop, the waits, cancellation, the per-command limit, a driver
// that dies mid-run and the progress events.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine_support.hpp"
#include "router.hpp"
#include "support/fixture_server.hpp"

namespace quenvart::testing {
namespace {

using scrapper::ScrapperExecutor;
using scrapper::ScrapperResponse;
using std::chrono::steady_clock;

// go() waits 300 ms, writes colour, name and the query's n into #out (green, hello and n=1 give
// "green:hello:1") and appends #done after that. A flow that has waited for #done therefore finds
// #out filled. Without n in the address the last part is 0.
const char* kFormPage = R"HTML(<!doctype html><html><head><title>Form</title></head><body>
<h1 id="title">Item page</h1>
<input id="name" value="preset">
<select id="color"><option value="red">Red</option><option value="green">Green</option><option value="blue">Blue</option></select>
<button id="go" onclick="go()">Go</button>
<div id="out"></div>
<div id="hidden" style="display:none">secret</div>
<script>
function go() {
  const page = new URLSearchParams(location.search).get('n') || '0';
  setTimeout(() => {
    document.getElementById('out').textContent = document.getElementById('color').value + ':' +
        document.getElementById('name').value + ':' + page;
    const done = document.createElement('p');
    done.id = 'done';
    done.textContent = 'done';
    document.body.appendChild(done);
  }, 300);
}
</script></body></html>)HTML";

// The 3000 px block makes the page taller than the window, so that a scroll has somewhere to go.
const char* kPageA = R"HTML(<!doctype html><html><head><title>A</title></head><body><p id="a-marker">Page A</p>
<div style="height:3000px">tall</div></body></html>)HTML";
// The script adds #late 700 ms after it runs, so "Late text" is missing when the page has just
// loaded, and missing again after a reload. A wait has to look more than once to find it.
const char* kPageB = R"HTML(<!doctype html><html><head><title>B</title></head><body><p id="b-marker">Page B</p>
<script>setTimeout(() => { const s = document.createElement('span'); s.id = 'late'; s.textContent = 'Late text';
document.body.appendChild(s); }, 700);</script></body></html>)HTML";

// The page server is shared by the suite, while home folder, driver, application handle and
// executor are new for each test. A test may therefore stop its driver or change the executor's
// options without touching the next one.
class EngineChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pages_ = new FixtureServer();
    // The route matches the path alone, so /form?n=1 and /form?n=3 get the same HTML; the page's
    // own script reads n from its address.
    pages_->server().Get("/form", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFormPage, "text/html; charset=utf-8");
    });
    pages_->page("/a", kPageA);
    pages_->page("/b", kPageB);
    // A page whose script never yields, a second after it has loaded.
    pages_->page("/busy", "<html><body><p id='here'>here</p><script>setTimeout(() => { for (;;) {} }, 1000);"
                          "</script></body></html>");
    // The answer is held back for 6 s, three times the 2 s command limit that
    // PerCommandLimitEndsALongCommand sets, so the navigation there cannot finish before the
    // limit.
    pages_->server().Get("/never", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::seconds(6));
      res.set_content("<html><body>late</body></html>", "text/html");
    });
    pages_->start();
  }
  static void TearDownTestSuite() {
    delete pages_;
    pages_ = nullptr;
  }

  // The executor needs the driver's address and the home folder, which exist by now because both
  // are members built before SetUp runs.
  void SetUp() override { executor_ = std::make_unique<ScrapperExecutor>(browser_options(driver_.url(), home_.root())); }

  std::string page(const std::string& p) const { return pages_->url(p); }

  // Blocks until the run has ended, with its events going to app_. A test that has to act during a
  // run calls this from a BackgroundRun instead.
  ScrapperResponse run(const Flow& flow, const std::string& session_id = "run-1") {
    return executor_->execute_commands(flow.request(session_id), &app_);
  }

  static FixtureServer* pages_;
  // The order of these members matters: they are destroyed in reverse, so the executor goes before
  // the application handle and the driver, and the home folder goes last.
  TempHome home_;
  ChromeDriver driver_;
  HeadlessAppHandle app_;
  std::unique_ptr<ScrapperExecutor> executor_;
};

FixtureServer* EngineChromium::pages_ = nullptr;

// navigate (three inputs) → type → choose → click → wait → exists (true exit)
// → text contains (true exit) → exists of a missing element (false exit) →
// loop continue → end.
TEST_F(EngineChromium, FlowWithConditionsAndMultiInputLoop) {
  // The blocks from navigate-1 to loop-continue-9 form one pass of nine steps. The end blocks 90
  // to 92 sit on the exits that a right run does not take, so a wrongly decided condition ends the
  // flow early and shows in the log.
  Flow f;
  // With "urls" given, the loop takes its inputs from that list. The single "url" with n=0 is not
  // visited: the addresses collected from the events below are n=1, n=2 and n=3.
  f.add("navigate-1", "navigate",
        {{"url", page("/form?n=0")}, {"urls", {page("/form?n=1"), page("/form?n=2"), page("/form?n=3")}}},
        {next_node("type-text-2")});
  f.add("type-text-2", "type_text", {{"selector", "#name"}, {"text", "hello"}}, {next_node("select-option-3")});
  f.add("select-option-3", "select_option", {{"selector", "#color"}, {"value", "green"}}, {next_node("click-4")});
  // A selector that starts with // is an XPath expression; the other selectors of this flow are
  // CSS.
  f.add("click-4", "click", {{"selector", "//button[@id='go']"}, {"timeout", 60}}, {next_node("wait-for-element-5")});
  f.add("wait-for-element-5", "wait_for_element", {{"selector", "#done"}, {"timeout", 60}},
        {next_node("element-exists-6")});
  // The "false" exit is listed first on purpose of the check: an engine that took the first exit
  // instead of the one with the matching label would stop at end-execution-90.
  f.add("element-exists-6", "element_exists", {{"selector", "#done"}},
        {next_node("end-execution-90", "false"), next_node("text-contains-7", "true")});
  // Without case_sensitive the comparison ignores case, so "green:hello:1" contains
  // "GREEN:HELLO:". It also proves that typing replaced the field's "preset": text added behind it
  // would give "green:presethello:1".
  f.add("text-contains-7", "text_contains", {{"selector", "#out"}, {"text", "GREEN:HELLO:"}},
        {next_node("element-exists-8", "true"), next_node("end-execution-91", "false")});
  f.add("element-exists-8", "element_exists", {{"selector", "#missing"}},
        {next_node("end-execution-92", "true"), next_node("loop-continue-9", "false")});
  // The link to end-execution-10 is followed once the inputs are used up. Before that the step
  // goes back to navigate-1, although no link in this flow leads there.
  f.add("loop-continue-9", "loop_continue", {}, {next_node("end-execution-10")});
  f.add("end-execution-10", "end_execution");
  f.add("end-execution-90", "end_execution");
  f.add("end-execution-91", "end_execution");
  f.add("end-execution-92", "end_execution");

  auto response = run(f);
  ASSERT_TRUE(response.success) << response.message << "\n" << response.data.dump(2);
  EXPECT_EQ(response.session_id, "run-1");
  // Each pass adds three condition results: #done exists (true), the text matches (true), #missing
  // exists (false). Three passes give nine values in the order they were found.
  EXPECT_EQ(response.data["extracted_data"], json::parse("[true,true,false,true,true,false,true,true,false]"));
  // This count is nine like the results above; it is neither the 28 steps that ran nor the 13
  // blocks of the flow, which the message names.
  EXPECT_EQ(response.data["commands_executed"], 9);
  EXPECT_TRUE(response.message.starts_with("Successfully executed 13 commands in "));

  // Each pass saw its own input: the loop values of the "running" events.
  std::vector<std::string> urls;
  std::vector<json> events = progress_events(app_);
  for (const auto& e : events)
    if (e["status"] == "running" && e["command_name"] == "navigate") {
      urls.push_back(e["loop_value"].get<std::string>());
      EXPECT_EQ(e["loop_total"], 3);
      EXPECT_EQ(e["loop_start_block_id"], "navigate-1");
    }
  EXPECT_EQ(urls, (std::vector<std::string>{page("/form?n=1"), page("/form?n=2"), page("/form?n=3")}));

  // The end block after the loop ran; the other exits never did.
  const auto& logs = response.data["execution_logs"];
  std::string all;
  for (const auto& l : logs) all += l.get<std::string>() + "\n";
  EXPECT_NE(all.find("(block: end-execution-10"), std::string::npos) << all;
  // The shared prefix covers the end blocks 90, 91 and 92 in one search and does not match
  // end-execution-10.
  EXPECT_EQ(all.find("end-execution-9"), std::string::npos) << all;
  EXPECT_NE(all.find("🔁 [9] Continuing navigate loop with input 2/3"), std::string::npos) << all;
  EXPECT_NE(all.find("Completed navigate loop after 3 inputs"), std::string::npos) << all;
  EXPECT_NE(all.find("🔀 [8] Condition: false -> Following false path"), std::string::npos) << all;
  EXPECT_NE(all.find(", loop: 3/3 (" + page("/form?n=3") + "))"), std::string::npos) << all;

  // Events: one "running" and one "completed" per step, none failed; the
  // tables are empty afterwards.
  int running = 0, completed = 0;
  for (const auto& e : events) {
    if (e["status"] == "running") ++running;
    if (e["status"] == "completed") ++completed;
    EXPECT_NE(e["status"], "failed");
    EXPECT_EQ(e.size(), 12u);
  }
  // Nine steps in each of three passes and the one end block: 3 * 9 + 1 = 28. Steps are counted
  // each time they run, not once per block.
  EXPECT_EQ(running, 28);
  EXPECT_EQ(completed, 28);
  EXPECT_EQ(last_of(events)["command_name"], "end_execution");
  EXPECT_EQ(last_of(events)["progress"], 100);
  // A finished run leaves neither a session nor a cancel flag behind, so the same id can be used
  // for another run.
  EXPECT_FALSE(executor_->has_session("run-1"));
  EXPECT_FALSE(executor_->has_cancel_flag("run-1"));
}

// Navigation history, waits, scrolling, window size and visibility.
TEST_F(EngineChromium, NavigationWaitsAndVisibility) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/a")}});
  f.chain("scroll-2", "scroll", {{"direction", "down"}, {"amount", 400}});
  f.chain("navigate-3", "navigate", {{"url", page("/b")}});
  f.chain("wait-for-text-4", "wait_for_text", {{"text", "Late text"}, {"timeout", 60}});
  f.chain("go-back-5", "go_back");
  // Finding #a-marker, which page B does not have, proves that go_back really returned to page A.
  f.chain("element-visible-6", "element_visible", {{"selector", "#a-marker"}});
  f.chain("go-forward-7", "go_forward");
  f.chain("wait-for-page-load-8", "wait_for_page_load", {{"timeout", 2}});
  f.chain("refresh-9", "refresh");
  // The refresh threw away the span that the script had added, so #late has to appear a second
  // time, 700 ms into the reloaded page.
  f.chain("wait-for-element-10", "wait_for_element", {{"selector", "#late"}, {"timeout", 60}});
  f.chain("sleep-11", "sleep", {{"duration", 0.2}});
  f.chain("set-window-size-12", "set_window_size", {{"width", 700}, {"height", 500}});
  f.chain("navigate-13", "navigate", {{"url", page("/form")}});
  f.chain("element-visible-14", "element_visible", {{"selector", "#hidden"}});
  // With "visible" false it is enough that the element is in the page, so #hidden satisfies the
  // wait although the step before has just reported it as not visible.
  f.chain("wait-for-element-15", "wait_for_element", {{"selector", "#hidden"}, {"visible", false}, {"timeout", 2}});
  // The fraction is cut off: 2.9 selects index 2, the last of the three options. Rounding up would
  // ask for index 3 and fail with "Option index 3 not found".
  f.chain("select-option-16", "select_option", {{"selector", "#color"}, {"index", 2.9}});
  f.chain("text-contains-17", "text_contains", {{"text", "item PAGE"}});
  auto response = run(f);
  ASSERT_TRUE(response.success) << response.message << "\n" << response.data.dump(2);
  // Three of the steps give a result: #a-marker visible (true), #hidden visible (false) and the
  // text found regardless of case (true). Waits, scrolling and navigation add nothing to the list.
  EXPECT_EQ(response.data["extracted_data"], json::parse("[true,false,true]"));
}

TEST_F(EngineChromium, CommandFailuresCarryTheirTexts) {
  struct Case {
    json params;
    std::string command;
    std::string expected_prefix;
  };
  // The cases sit on the edges of what a command accepts: index 3 is one past the last of three
  // options, "Down" and "Navigate" differ from valid names in one capital, and the quote in "it's"
  // breaks the selector built from the value. Only the start of each message is compared, because
  // some go on with the driver's own words.
  const std::vector<Case> cases = {
      {{{"selector", "#nope"}, {"timeout", 0}}, "click", "Element not found: #nope - no such element"},
      {{{"selector", "#color"}, {"index", 3}}, "select_option", "Option index 3 not found"},
      {{{"selector", "#color"}}, "select_option", "Must provide either value, text, or index parameter"},
      {{{"direction", "Down"}}, "scroll", "Invalid scroll direction: Down"},
      {{{"selector", "#nope"}, {"timeout", 0}}, "wait_for_element", "Element '#nope' not found within 0 seconds"},
      {{{"text", "never there"}, {"timeout", 1}}, "wait_for_text", "Text 'never there' not found within 1 seconds"},
      {{{"text", "x"}, {"selector", "#nope"}}, "text_contains", "Element not found: #nope - "},
      {{{"selector", "#color"}, {"value", "it's"}}, "select_option", "invalid selector"},
      {{{"url", nullptr}}, "navigate", "Missing or invalid string parameter: url"},
      {json::object(), "scroll", "Required parameter 'direction' is missing"},
      {json::object(), "Navigate", "Unknown command: Navigate"},
  };
  for (const auto& c : cases) {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", page("/form")}});
    f.chain("step-2", c.command, c.params);
    // The session's own wait is kept at 1 s so that the lookups without a timeout, such as
    // text_contains on #nope, fail soon.
    auto response = executor_->execute_commands(f.request("fail-" + c.command, Flow::headless(1)), &app_);
    EXPECT_FALSE(response.success);
    EXPECT_TRUE(response.message.starts_with(c.expected_prefix)) << c.command << ": " << response.message;
    EXPECT_EQ(response.data["total_commands"], 2);
    // app_ lives through all passes of this loop, so it is the last event, not the first, that
    // belongs to the case just run.
    auto events = progress_events(app_);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "failed");
    // The event puts the command's name in front of the same text that the response carries, so
    // the two cannot drift apart unnoticed.
    EXPECT_EQ(events.back()["message"], c.command + " failed: " + response.message);
  }
}

// A command with its own timeout ends within about that time, even in a
// session whose implicit wait is long and after an immediate lookup.
TEST_F(EngineChromium, OwnTimeoutsHoldWhateverTheImplicitWait) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/form")}});
  // This lookup answers at once without waiting out the session's 1800 s. It stands before the
  // click to show that whatever wait it leaves behind does not decide how long the click takes.
  f.chain("element-exists-2", "element_exists", {{"selector", "#nope"}});
  f.chain("click-3", "click", {{"selector", "#nope"}, {"timeout", 1}});
  auto response = executor_->execute_commands(f.request("own-timeout", Flow::headless(1800)), &app_);
  EXPECT_FALSE(response.success);
  EXPECT_TRUE(response.message.starts_with("Element not found: #nope - ")) << response.message;
  // The click's own second, not the session's 1800 s wait.
  const double clicked = step_seconds(response, 3);
  EXPECT_GE(clicked, 0.0) << response.data.dump(2);
  // The bound is loose so that a slow machine passes, yet far enough below 1800 s to show which of
  // the two waits was used.
  EXPECT_LT(clicked, 120.0);

  // An untimed lookup after an immediate one waits the session's own wait
  // (2 s here), not a fixed 30 s.
  Flow g;
  g.chain("navigate-1", "navigate", {{"url", page("/form")}});
  g.chain("element-exists-2", "element_exists", {{"selector", "#nope"}});
  g.chain("type-text-3", "type_text", {{"selector", "#nope"}, {"text", "x"}});
  response = executor_->execute_commands(g.request("session-wait", Flow::headless(2)), &app_);
  EXPECT_FALSE(response.success);
  const double waited = step_seconds(response, 3);
  // At least 2 s shows that the wait of the session was put back after the immediate lookup; below
  // 25 s shows that it was not replaced by 30 s.
  EXPECT_GE(waited, 2.0) << response.data.dump(2);
  EXPECT_LT(waited, 25.0);
}

// Targets that are not there fail at once in a session whose own wait is
// 1800 s; a scoped text that appears late is found within its own limit.
TEST_F(EngineChromium, MissingTargetsFailAtOnceUnderTheSessionWait) {
  struct Case {
    const char* command;
    json params;
    std::string message_prefix;
  };
  // In the first two cases the list #color exists but holds no such option; in the third the
  // element that should hold the text is missing. That third case has a 600 s limit for the text,
  // and it must not be spent on looking for the element.
  const Case cases[] = {
      {"select_option", {{"selector", "#color"}, {"value", "purple"}}, "no such element"},
      {"select_option", {{"selector", "#color"}, {"text", "Purple"}}, "no such element"},
      {"wait_for_text", {{"selector", "#nope"}, {"text", "x"}, {"timeout", 600}}, "Element not found: #nope - "},
  };
  for (const auto& c : cases) {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", page("/form")}});
    f.chain("step-2", c.command, c.params);
    auto r = executor_->execute_commands(f.request("missing", Flow::headless(1800)), &app_);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with(c.message_prefix)) << c.command << ": " << r.message;
    // Well before the session's 1800 s (or the text's 600 s).
    const double took = step_seconds(r, 2);
    EXPECT_GE(took, 0.0) << r.data.dump(2);
    EXPECT_LT(took, 120.0) << c.command;
  }

  Flow late;
  late.chain("navigate-1", "navigate", {{"url", page("/b")}});
  // body is there from the start and gains the text 700 ms later, so the wait has to read the
  // element's text again instead of keeping what it read first.
  late.chain("wait-for-text-2", "wait_for_text", {{"selector", "body"}, {"text", "Late text"}, {"timeout", 60}});
  auto r = executor_->execute_commands(late.request("late", Flow::headless(1800)), &app_);
  EXPECT_TRUE(r.success) << r.message;
}

TEST_F(EngineChromium, CancellationStopsTheRunningWait) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/a")}});
  f.chain("sleep-2", "sleep", {{"duration", 600}});
  f.chain("navigate-3", "navigate", {{"url", page("/b")}});
  // The second function gives the helper a way to end the run, which would otherwise sleep for 600
  // s.
  BackgroundRun background([&] { return run(f, "cancel-me"); },
                           [&] { executor_->cancel_execution("cancel-me"); });
  // Cancel once the sleep runs (opening the session may take long).
  ASSERT_TRUE(eventually([&] { return last_event_is(app_, "running", "sleep"); }))
      << last_of(progress_events(app_)).dump();
  // The clock starts once the sleep is known to be running, so the time to open the browser does
  // not count.
  const auto t0 = steady_clock::now();
  executor_->cancel_execution("cancel-me");
  auto response = background.get();
  // The cancel ends the sleep, well before its own 600 s.
  EXPECT_LT(std::chrono::duration<double>(steady_clock::now() - t0).count(), 120.0);
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.message, "Execution cancelled by user");
  auto events = progress_events(app_);
  ASSERT_GE(events.size(), 2u);
  // A cancelled run closes with its own status, not with "failed". The event names sleep-2, which
  // also shows that navigate-3 was not begun.
  EXPECT_EQ(events.back()["status"], "cancelled");
  EXPECT_EQ(events.back()["message"], "Cancelled at sleep");
  EXPECT_EQ(events.back()["block_id"], "sleep-2");
  EXPECT_EQ(last_of(response.data["execution_logs"]), "🛑 Execution cancelled at block: sleep-2");
  // The run's flag is gone: cancelling again names the session.
  try {
    executor_->cancel_execution("cancel-me");
    // Reached only if the second cancel throws nothing, which would mean that the flag of the
    // ended run is still held.
    FAIL() << "expected an error";
  } catch (const scrapper::CommandFailure& e) {
    EXPECT_STREQ(e.what(), "Session not found: cancel-me");
  }
}

// The limit applies to each step; opening the session has its own.
TEST_F(EngineChromium, PerCommandLimitEndsALongCommand) {
  // Changed before the run starts, and gone with this test, since SetUp builds a new executor for
  // the next one.
  executor_->options().command_time_limit = std::chrono::seconds(2);
  Flow f;
  // The wait allows itself 600 s, so that the 2 s command limit is the shorter of the two and has
  // to be what ends it. No navigation comes first, which makes this wait step 1.
  f.chain("wait-for-element-1", "wait_for_element", {{"selector", "#never"}, {"timeout", 600}});
  auto response = run(f, "limited");
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.message, "Command 'wait_for_element' timed out after 2 seconds");
  // Ended by the limit, well before the wait's own 600 s.
  EXPECT_LT(step_seconds(response, 1), 120.0) << response.data.dump(2);
  auto events = progress_events(app_);
  EXPECT_EQ(last_of(events)["status"], "failed");
  EXPECT_EQ(last_of(events)["message"],
            "wait_for_element failed: Command 'wait_for_element' timed out after 2 seconds");

  // A page that does not load ends its navigation at the same limit.
  Flow g;
  g.chain("navigate-1", "navigate", {{"url", page("/never")}});
  response = run(g, "never-loads");
  EXPECT_EQ(response.message, "Command 'navigate' timed out after 2 seconds");
  const double navigated = step_seconds(response, 1);
  EXPECT_GE(navigated, 0.0) << response.data.dump(2);
  EXPECT_LT(navigated, 120.0);
}

// The driver dies while a step polls for an element: the step's next
// request fails and so does the run.
// A page that never yields keeps the driver's requests from being answered
// for the browser's own minute: a wait still ends by its own limit, with its
// own text, and the next run on a sound page works.
TEST_F(EngineChromium, WaitsOnAPageThatNeverYieldsEndAtTheirOwnLimit) {
  // waits and texts belong together by index: entry i of the one must end with message i of the
  // other.
  const std::vector<std::pair<std::string, json>> waits = {
      {"wait_for_element", {{"selector", "#never"}, {"timeout", 5}}},
      {"wait_for_text", {{"text", "never"}, {"timeout", 5}}},
  };
  const std::vector<std::string> texts = {"Element '#never' not found within 5 seconds",
                                          "Text 'never' not found within 5 seconds"};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(waits[i].first);
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", page("/busy")}});
    // The page's script starts its endless loop 1 s after loading. Sleeping 1.5 s lets the
    // navigation finish first and makes sure that the wait begins on a page that is already stuck.
    f.chain("sleep-2", "sleep", {{"duration", 1.5}});
    f.chain(waits[i].first + "-3", waits[i].first, waits[i].second);
    auto r = run(f, "busy-" + waits[i].first);
    EXPECT_EQ(r.message, texts[i]);
    // The wait must use its full 5 s and still end below 40 s. The upper bound lies under the
    // browser's minute, so a wait that hung on one unanswered request would be caught.
    EXPECT_GE(step_seconds(r, 3), 5.0) << r.data.dump(2);
    EXPECT_LT(step_seconds(r, 3), 40.0) << "the wait lasted as long as the browser's own limit";
  }
  Flow sound;
  sound.chain("navigate-1", "navigate", {{"url", page("/a")}});
  sound.chain("extract-text-2", "extract_text", {{"selector", "#a-marker"}});
  auto next = run(sound, "after-busy");
  ASSERT_TRUE(next.success) << next.message;
  // A single result stands by itself; with several, as in the flows above, extracted_data is an
  // array.
  EXPECT_EQ(next.data["extracted_data"], "Page A");
}

TEST_F(EngineChromium, DeadDriverMidRunFailsTheRun) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/form")}});
  f.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 600}});
  BackgroundRun background([&] { return run(f, "dead-driver"); },
                           [&] { executor_->cancel_execution("dead-driver"); });
  // The driver may be stopped only once the wait is running. Stopped earlier, it would make the
  // start of the session or the navigation fail, which gives another message or another last
  // event.
  ASSERT_TRUE(eventually([&] { return last_event_is(app_, "running", "wait_for_element"); }))
      << last_of(progress_events(app_)).dump();
  driver_.stop();
  auto response = background.get();
  EXPECT_FALSE(response.success);
  EXPECT_TRUE(response.message.starts_with("Lost connection to the browser driver")) << response.message;
  auto events = progress_events(app_);
  EXPECT_EQ(last_of(events)["status"], "failed");
  EXPECT_EQ(last_of(events)["command_name"], "wait_for_element");
}

// The executor still holds the address of the driver that is stopped here. The failure comes
// before the first step, which is why there are no data and no events, and the cancel flag must be
// removed on this path too.
TEST_F(EngineChromium, NoDriverFailsToInitialize) {
  driver_.stop();
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/a")}});
  auto response = run(f, "no-driver");
  EXPECT_FALSE(response.success);
  EXPECT_TRUE(response.message.starts_with("Failed to initialize browser: Failed to create WebDriver session: "))
      << response.message;
  EXPECT_TRUE(response.data.is_null());
  EXPECT_TRUE(progress_events(app_).empty());
  EXPECT_FALSE(executor_->has_cancel_flag("no-driver"));
}

// A profile whose Preferences a full disk left empty: every New Session on
// it failed. The run moves the file aside before the session starts, works,
// and keeps the rest of the profile.
TEST_F(EngineChromium, AnEmptyPreferencesFileIsMovedAsideAndTheRunWorks) {
  const auto profile = home_.root() / "damaged-profile";
  std::filesystem::create_directories(profile / "Default");
  { std::ofstream(profile / "Default" / "Preferences"); }
  { std::ofstream(profile / "Default" / "kept.txt") << "what else the profile holds"; }
  auto options = browser_options(driver_.url(), home_.root());
  // The lambda holds its own copy of the path, so the options do not depend on the local variable.
  // The profile is part of the options, hence an executor of its own instead of executor_.
  options.profile_dir = [profile] { return profile; };
  ScrapperExecutor executor(options);
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/a")}});
  f.chain("element-exists-2", "element_exists", {{"selector", "#a-marker"}});
  const auto response = executor.execute_commands(f.request("damaged-profile"), &app_);
  ASSERT_TRUE(response.success) << response.message;
  EXPECT_EQ(response.data["extracted_data"], true);

  std::vector<std::filesystem::path> aside;
  // The name is searched by its start, because the rest of it is not fixed. The browser may have
  // written a new Preferences beside it.
  for (const auto& e : std::filesystem::directory_iterator(profile / "Default"))
    if (e.path().filename().string().starts_with("Preferences.damaged-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // Still empty, so the file was renamed as it was and not filled or replaced.
  EXPECT_EQ(std::filesystem::file_size(aside[0]), 0u);
  std::ifstream kept(profile / "Default" / "kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "what else the profile holds");
}

// The router's engine commands with a real run: the request read from JSON,
// the events through the application handle, close after the run.
TEST_F(EngineChromium, RouterRunsAFlowAndClosesTheSession) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page("/a")}});
  f.chain("element-exists-2", "element_exists", {{"selector", "#a-marker"}});
  json request = json::object();
  request["commands"] = record::write(f.commands());
  request["session_id"] = "router-run";
  request["browser_config"] = {{"headless", true}, {"window_size", {800, 600}}, {"timeout", 5}};
  // Ownership moves to the router's shared state and executor_ is null from here on, so run() must
  // not be called in the rest of this test.
  auto executor = std::shared_ptr<ScrapperExecutor>(std::move(executor_));
  Router router(SharedState{executor, nullptr});
  // The reply comes through a callback. The promise carries it back to this thread and get()
  // blocks until it is there.
  std::promise<Reply> done;
  ASSERT_TRUE(router.dispatch(app_, "execute_scrapper_commands", json{{"request", request}},
                              [&](Reply r) { done.set_value(std::move(r)); }));
  Reply reply = done.get_future().get();
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["success"], true) << reply.value.dump(2);
  EXPECT_EQ(reply.value["data"]["extracted_data"], true);
  std::vector<std::string> keys;
  for (auto it = reply.value.begin(); it != reply.value.end(); ++it) keys.push_back(it.key());
  // The order counts as well as the names: it is not alphabetical, so the reply has to keep the
  // fields in the order in which they were put in.
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "data", "session_id"}));
  // Two steps with one "running" and one "completed" event each make four.
  EXPECT_EQ(progress_events(app_).size(), 4u);

  // A promise can be set only once, so the second command gets its own. Its argument is spelled
  // sessionId, unlike session_id in the run's request.
  std::promise<Reply> closed;
  router.dispatch(app_, "close_scrapper_session", json{{"sessionId", "router-run"}},
                  [&](Reply r) { closed.set_value(std::move(r)); });
  Reply c = closed.get_future().get();
  EXPECT_TRUE(c.ok) << c.error;
  EXPECT_TRUE(c.value.is_null());
}

// Without a start block the session stays open until close_scrapper_session.
TEST_F(EngineChromium, NoStartBlockLeavesTheSessionForClose) {
  scrapper::ScrapperRequest request;
  request.session_id = "no-start";
  request.browser_config = Flow::headless();
  // The request has no commands, so no start block can be found. The session is opened before the
  // graph is examined, and the caller has to close it.
  auto response = executor_->execute_commands(request, &app_);
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.message, "No starting node found in execution graph");
  EXPECT_TRUE(response.data.is_null());
  EXPECT_TRUE(executor_->has_session("no-start"));
  EXPECT_TRUE(executor_->has_cancel_flag("no-start"));
  EXPECT_NO_THROW(executor_->close_session("no-start"));
  EXPECT_FALSE(executor_->has_session("no-start"));
  // Closing a session that is no longer there is accepted, so a caller need not know whether it
  // was closed already.
  EXPECT_NO_THROW(executor_->close_session("no-start"));
}

}  // namespace
}  // namespace quenvart::testing
