// Runs that lose their driver or their browser half-way, with the program's
// own driver service and persistent profile (in a temporary home):
//
//   * chromedriver, Chrome (its main process) or the keeper of the driver's
//     private network (quenvart-private-net) killed (SIGKILL) one second
//     into a wait for an element that never comes (its own limit: 40 s);
//   * the browser relay of the run's browser (quenvart-browser-relay, the
//     driver's child in its private network) killed in the same place;
//   * chromedriver, Chrome or the relay stopped (SIGSTOP, never continued)
//     in the same place, as a hung one would be;
//   * a page whose script never yields, two seconds after it loaded, under
//     a wait for an element and a wait for a text (20 s each): the time from
//     the run's start to its answer;
//   * End pressed while the run opens its session with a stopped driver.
//
// For each trial: the time from the signal to the run's answer, its message,
// whether the run's browser and the stopped process are gone, what the
// driver service says, and whether the next run (started right away,
// nothing cleaned by hand) succeeds, with its time, and the zombies left
// under the new driver or this program after it. Only processes of this
// bench's own runs are signalled, each while it is still the one that was
// picked (by its start time). Run:
//   build/bench/reliability/recovery_bench [trials per case, default 5] [case ...]
// (further arguments choose the cases whose titles hold one of them:
// "chromedriver", "chrome", "keeper", "relay", "killed", "stopped",
// "never yields", "End").
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>

#include "chrome_manager/service.hpp"
#include "engine/engine_support.hpp"
#include "chrome_manager/owned_browsers.hpp"
#include "platform/process_checks.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/profile.hpp"
#include "support/fixture_server.hpp"
#include "support/eventually.hpp"
#include "support/procfs.hpp"
#include "chrome_manager/manager.hpp"

using namespace quenvart;
using namespace quenvart::testing;
using std::chrono::steady_clock;

namespace {

bool running(const HeadlessAppHandle& app, const std::string& session, const std::string& command) {
  for (const auto& e : progress_events(app))
    if (e["session_id"] == session && e["command_name"] == command && e["status"] == "running") return true;
  return false;
}

struct Trial {
  double answer_s = -1;
  std::string message;
  bool browser_gone = false;
  bool next_ok = false;
  double next_s = 0;
  std::string next_message;
};

constexpr const char* kRelayName = "quenvart-browse";  // the relay's short name

// Zombies whose parent is `parent` or one of its chromedriver children.
int zombies_under(pid_t parent) {
  namespace fs = std::filesystem;
  std::vector<pid_t> parents = children_named(parent, "chromedriver");
  parents.push_back(parent);
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = platform::read_proc_file(it->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 5 || stat[close + 2] != 'Z') continue;
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    for (pid_t p : parents) count += p == ppid;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
  auto chosen = [&](const std::string& title) {
    if (argc <= 2) return true;
    for (int i = 2; i < argc; ++i)
      if (title.find(argv[i]) != std::string::npos) return true;
    return false;
  };
  TempHome home;
  FixtureServer pages;
  pages.page("/here", "<html><body><p id='here'>here</p></body></html>");
  pages.page("/busy", "<html><body><p id='here'>here</p><script>setTimeout(() => { for (;;) {} }, 2000);"
                      "</script></body></html>");
  pages.start();
  scrapper::EngineOptions options;
  options.extra_chrome_args = test_chrome_args();
  scrapper::ScrapperExecutor executor(options);
  const auto profile = scrapper::ScrapperExecutor::browser_session_user_data_dir();
  HeadlessAppHandle app;

  Flow waiting;
  waiting.chain("navigate-1", "navigate", {{"url", pages.url("/here")}});
  waiting.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 40}});
  Flow reading;
  reading.chain("navigate-1", "navigate", {{"url", pages.url("/here")}});
  reading.chain("extract-text-2", "extract_text", {{"selector", "#here"}});

  int id = 0;
  auto next_run = [&](Trial& trial) {
    const auto next_started = steady_clock::now();
    auto next = executor.execute_commands(reading.request("bench-" + std::to_string(++id)), &app);
    trial.next_s = std::chrono::duration<double>(steady_clock::now() - next_started).count();
    trial.next_ok = next.success && next.data["extracted_data"] == "here";
    trial.next_message = next.message;
  };
  auto driver_status = [] {
    return chrome_manager::ChromeDriverManager::get_chromedriver_service_status().starts_with("ChromeDriver is running")
               ? "running"
               : "not running";
  };

  struct Case {
    const char* victim;
    int signal;
  };
  const Case cases[] = {{"chromedriver", SIGKILL}, {"chrome", SIGKILL}, {"keeper", SIGKILL}, {"relay", SIGKILL},
                        {"chromedriver", SIGSTOP}, {"chrome", SIGSTOP}, {"relay", SIGSTOP}};
  for (const auto& c : cases) {
    const std::string kind = c.victim;
    if (!chosen(kind + (c.signal == SIGKILL ? " killed" : " stopped"))) continue;
    std::printf("\n%s %s 1 s into a 40-s wait (%d trials)\n", c.victim, c.signal == SIGKILL ? "killed" : "stopped",
                trials);
    std::printf("%-6s %-9s %-13s %-13s %-12s %-9s %-11s %-8s %s\n", "trial", "answer s", "browser gone",
                "stopped gone", "status", "next run", "next run s", "zombies", "message");
    for (int t = 1; t <= trials; ++t) {
      Trial trial;
      const std::string session = "bench-" + std::to_string(++id);
      auto run = std::async(std::launch::async, [&] { return executor.execute_commands(waiting.request(session), &app); });
      if (!eventually([&] { return running(app, session, "wait_for_element"); }, std::chrono::minutes(2))) {
        std::printf("%-6d the run never reached its wait: %s\n", t, run.get().message.c_str());
        continue;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const auto browser = chrome_manager::profile_holder(profile);
      const auto drivers = children_named(::getpid(), "chromedriver");
      // Only a process of this run, with its start time: the driver (our
      // child), the browser on our profile, the keeper of the driver's own
      // network, the relay (the driver's child).
      std::optional<platform::StartedProcess> victim;
      auto pick = [&](pid_t pid, const std::function<bool(const platform::ProcessFacts&)>& ours) {
        const auto f = platform::process_facts(pid);
        if (f && of_our_user(pid) && ours(*f)) victim = platform::StartedProcess{pid, f->start_time};
      };
      if (kind == "chromedriver" && drivers.size() == 1)
        pick(drivers[0], [](const platform::ProcessFacts& f) { return f.ppid == ::getpid(); });
      if (kind == "chrome" && browser)
        pick(*browser, [&](const platform::ProcessFacts& f) { return names_profile_under(f, profile); });
      if (kind == "keeper" && drivers.size() == 1) victim = keeper_of(drivers[0]);
      if (kind == "relay" && drivers.size() == 1) {
        const auto relays = children_named(drivers[0], kRelayName);
        if (relays.size() == 1)
          pick(relays[0], [&](const platform::ProcessFacts& f) { return f.ppid == drivers[0]; });
      }
      const auto signalled = steady_clock::now();
      if (!victim || !signal_same(*victim, c.signal)) {
        std::printf("%-6d nothing to signal\n", t);
        run.get();
        continue;
      }
      auto r = run.get();
      trial.answer_s = std::chrono::duration<double>(steady_clock::now() - signalled).count();
      trial.message = r.message;
      trial.browser_gone = !browser || eventually([&] { return !platform::process_facts(*browser); },
                                                  std::chrono::seconds(30));
      const bool victim_gone = !platform::same_process(victim->pid, victim->start_time);
      const std::string status = driver_status();
      // The next run gets no help: a stopped process that is still there is
      // ended only after it (it is ours while it is the same process by its
      // start time).
      next_run(trial);
      if (!victim_gone) signal_same(*victim, SIGKILL);
      std::printf("%-6d %-9.2f %-13s %-13s %-12s %-9s %-11.1f %-8d %s\n", t, trial.answer_s,
                  trial.browser_gone ? "yes" : "NO", c.signal == SIGSTOP ? (victim_gone ? "yes" : "NO") : "-",
                  status.c_str(), trial.next_ok ? "ok" : "FAILED", trial.next_s, zombies_under(::getpid()),
                  trial.message.substr(0, 150).c_str());
      if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
      std::fflush(stdout);
    }
  }

  // A page that never yields: both waits end by their own limit.
  if (chosen("a page that never yields")) {
    std::printf("\na page that never yields, 2 s after it loaded, under a 20-s wait (%d trials)\n", trials);
    std::printf("%-6s %-18s %-12s %-9s %-11s %s\n", "trial", "wait", "from start s", "next run", "next run s",
                "message");
    const std::pair<const char*, json> busy_waits[] = {
        {"wait_for_element", {{"selector", "#never"}, {"timeout", 20}}},
        {"wait_for_text", {{"text", "never"}, {"timeout", 20}}},
    };
    for (int t = 1; t <= trials; ++t) {
      for (const auto& [command, params] : busy_waits) {
        Flow busy;
        busy.chain("navigate-1", "navigate", {{"url", pages.url("/busy")}});
        busy.chain(std::string(command) + "-2", command, params);
        Trial trial;
        const auto started = steady_clock::now();
        auto r = executor.execute_commands(busy.request("bench-" + std::to_string(++id)), &app);
        trial.answer_s = std::chrono::duration<double>(steady_clock::now() - started).count();
        next_run(trial);
        std::printf("%-6d %-18s %-12.2f %-9s %-11.1f %s\n", t, command, trial.answer_s,
                    trial.next_ok ? "ok" : "FAILED", trial.next_s, r.message.substr(0, 150).c_str());
        if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
        std::fflush(stdout);
      }
    }
  }

  // End while the session opens on a stopped driver.
  if (chosen("End pressed")) {
    std::printf("\nEnd pressed 2 s into a set-up whose driver is stopped (%d trials)\n", trials);
    std::printf("%-6s %-15s %-12s %-9s %-11s %s\n", "trial", "answer after s", "status", "next run", "next run s",
                "message");
    for (int t = 1; t <= trials; ++t) {
      Trial trial;
      next_run(trial);  // a driver that runs
      const auto drivers = children_named(::getpid(), "chromedriver");
      const auto facts = drivers.size() == 1 ? platform::process_facts(drivers[0]) : std::nullopt;
      if (!facts || !signal_same({drivers[0], facts->start_time}, SIGSTOP)) {
        std::printf("%-6d no driver to stop\n", t);
        continue;
      }
      const std::string session = "bench-" + std::to_string(++id);
      auto run =
          std::async(std::launch::async, [&] { return executor.execute_commands(waiting.request(session), &app); });
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const auto ended = steady_clock::now();
      try {
        executor.cancel_execution(session);
      } catch (const std::exception& e) {
        std::printf("%-6d End refused: %s\n", t, e.what());
      }
      auto r = run.get();
      trial.answer_s = std::chrono::duration<double>(steady_clock::now() - ended).count();
      const std::string status = driver_status();
      // Nobody took the stopped driver for dead (no request was left
      // unanswered long enough): it is ours to end.
      if (platform::same_process(drivers[0], facts->start_time)) scrapper::ChromeManager::stop_chromedriver();
      next_run(trial);
      std::printf("%-6d %-15.2f %-12s %-9s %-11.1f %s\n", t, trial.answer_s, status.c_str(),
                  trial.next_ok ? "ok" : "FAILED", trial.next_s, r.message.substr(0, 150).c_str());
      if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
      std::fflush(stdout);
    }
  }
  scrapper::ChromeManager::stop_chromedriver();
  scrapper::ProfileLease::end_all();
  return 0;
}
