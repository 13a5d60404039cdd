// The engine against python3-selenium on the same 50-step flow: one local
// page, one chromedriver, headless Chromium. Each side opens its browser
// session untimed and is timed over the 50 steps only; the runs alternate.
// Prints every run's two figures and the ratio engine/selenium.
//
// Usage: engine_bench [runs]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/engine_support.hpp"
#include "platform/process.hpp"
#include "support/fixture_server.hpp"

using namespace quenvart;
using namespace quenvart::testing;

namespace {

// One Flow is built once and replayed in every run by an executor inside this process; a Python
// script then does its part as a child process against the same driver and page. The round count
// goes to both sides, so changing it alters both, but the check for 50 steps in main then has to
// change too. A failure on either side ends the bench, so the medians cover complete pairs only.
constexpr int kRounds = 7;  // 1 + 7 × 7 = 50 steps

// The ids share one counter across all types: navigate-1, type-text-2, select-option-3 and so on
// up to wait-for-element-50. The colour repeats every three rounds, so rounds 0, 3 and 6 choose
// red.
Flow fifty_steps(const std::string& page) {
  const char* colors[] = {"red", "green", "blue"};
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", page}});
  int n = 2;
  auto id = [&](const char* type) { return fmt::format("{}-{}", type, n++); };
  for (int i = 0; i < kRounds; ++i) {
    f.chain(id("type-text"), "type_text", {{"selector", "#name"}, {"text", fmt::format("hello {}", i)}});
    f.chain(id("select-option"), "select_option", {{"selector", "#color"}, {"value", colors[i % 3]}});
    f.chain(id("click"), "click", {{"selector", "#go"}});
    f.chain(id("element-exists"), "element_exists", {{"selector", "#out"}});
    // The text changes with the round, so output left over from the round before, such as "hello
    // 0" in round 1, does not satisfy this step.
    f.chain(id("text-contains"), "text_contains", {{"selector", "#out"}, {"text", fmt::format("hello {}", i)}});
    f.chain(id("scroll"), "scroll", {{"direction", "down"}, {"amount", 100}});
    f.chain(id("wait-for-element"), "wait_for_element", {{"selector", "#out"}});
  }
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TempHome home;
  FixtureServer pages;
  pages.mount("/bench", BENCH_DIR);
  pages.start();
  const std::string page = pages.url("/bench/page.html");
  ChromeDriver driver;

  Flow flow = fifty_steps(page);
  // Guards the comparison: the figures are meant for 50 steps, and an edit to the rounds or the
  // chain would change that unnoticed.
  if (flow.commands().size() != 50) {
    std::fprintf(stderr, "the flow has %zu steps\n", flow.commands().size());
    return 1;
  }
  // The front end's settings for a headless run.
  scrapper::BrowserConfig config;
  config.headless = true;
  config.window_size = std::array<std::uint32_t, 2>{1024, 768};
  config.timeout = 1800;

  std::vector<double> engine_times, selenium_times, ratios;
  for (int run = 0; run < runs; ++run) {
    // Engine: open the run's session first (untimed), then walk the flow.
    scrapper::ScrapperExecutor executor(browser_options(driver.url(), home.root()));
    const std::string session_id = fmt::format("bench-{}", run);
    // The session id must be the one passed to flow.request below, so that the timed call finds
    // this browser instead of opening its own.
    executor.get_or_create_driver(session_id, config);
    HeadlessAppHandle app;
    const auto t0 = std::chrono::steady_clock::now();
    auto response = executor.execute_commands(flow.request(session_id, config), &app);
    const double engine = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!response.success || response.data["commands_executed"] != 14) {
      std::fprintf(stderr, "engine run failed: %s\n", response.message.c_str());
      return 1;
    }

    // The script receives the driver's address, the page and the round count in this order, and
    // has five minutes to finish.
    auto result = platform::run_capture({"/usr/bin/python3", SELENIUM_SCRIPT, driver.url(), page, std::to_string(kRounds)},
                                        std::chrono::minutes(5));
    if (!result.status.success()) {
      std::fprintf(stderr, "selenium run failed: %s\n%s\n", result.status.text().c_str(), result.err.c_str());
      return 1;
    }
    // The script's output has to begin with its time in seconds, the unit of the engine's figure.
    // stod throws when no number is there.
    const double selenium = std::stod(result.out);
    engine_times.push_back(engine);
    selenium_times.push_back(selenium);
    ratios.push_back(engine / selenium);
    fmt::print("run {}: engine {:.3f} s, selenium {:.3f} s, ratio {:.3f}\n", run + 1, engine, selenium,
               engine / selenium);
    std::fflush(stdout);
  }
  // The two summaries can differ. With engine times 2, 3, 10 and selenium times 4, 3, 5 the ratios
  // are 0.5, 1 and 2, so their median is 1, while the ratio of the medians is 3 / 4 = 0.75.
  fmt::print("median over {} runs: engine {:.3f} s, selenium {:.3f} s, ratio engine/selenium {:.3f} "
             "(ratio of medians {:.3f})\n",
             runs, median(engine_times), median(selenium_times), median(ratios),
             median(engine_times) / median(selenium_times));
  return 0;
}
