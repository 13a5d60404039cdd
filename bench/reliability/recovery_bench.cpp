// Runs that lose their driver or their browser half-way, with the program's
// own driver service and persistent profile (in a temporary home):
//
//   * chromedriver, Chrome (its main process) or the keeper of the driver's
//     private network (quenvart-private-net) killed (SIGKILL) one second
//     into a wait for an element that never comes (its own limit: 40 s);
//   * chromedriver or Chrome stopped (SIGSTOP, never continued) in the same
//     place, as a hung one would be;
//   * a page whose script never yields, two seconds after it loaded, under
//     a wait for an element and a wait for a text (20 s each): the time from
//     the run's start to its answer;
//   * End pressed while the run opens its session with a stopped driver.
//
// For each trial: the time from the signal to the run's answer, its message,
// whether the run's browser and the stopped process are gone, what the
// driver service says, and whether the next run (started right away,
// nothing cleaned by hand) succeeds, with its time, and the zombies left
// under the new driver or this program after it. Run:
//   build/bench/reliability/recovery_bench [trials per case, default 5]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The keeper of the private network that the driver `driver` runs in.
pid_t keeper_of(pid_t driver) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto net = fs::read_symlink("/proc/" + std::to_string(driver) + "/ns/net", ec);
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    if (platform::read_proc_file(it->path() / "comm") == "quenvart-privat\n" &&
        fs::read_symlink(it->path() / "ns" / "net", lec) == net && !lec)
      return std::stoi(it->path().filename());
  }
  return 0;
}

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
  const Case cases[] = {{"chromedriver", SIGKILL}, {"chrome", SIGKILL}, {"keeper", SIGKILL},
                        {"chromedriver", SIGSTOP}, {"chrome", SIGSTOP}};
  for (const auto& c : cases) {
    const std::string kind = c.victim;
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
      pid_t victim = 0;
      if (kind == "chromedriver" && !drivers.empty()) victim = drivers[0];
      if (kind == "chrome" && browser) victim = *browser;
      if (kind == "keeper" && !drivers.empty()) victim = keeper_of(drivers[0]);
      const auto facts = victim > 0 ? platform::process_facts(victim) : std::nullopt;
      if (!facts) {
        std::printf("%-6d nothing to signal\n", t);
        run.get();
        continue;
      }
      const auto signalled = steady_clock::now();
      ::kill(victim, c.signal);
      auto r = run.get();
      trial.answer_s = std::chrono::duration<double>(steady_clock::now() - signalled).count();
      trial.message = r.message;
      trial.browser_gone = !browser || eventually([&] { return !platform::process_facts(*browser); },
                                                  std::chrono::seconds(30));
      const bool victim_gone = !platform::same_process(victim, facts->start_time);
      const std::string status = driver_status();
      // A stopped process that is still there is ours (our driver's child or
      // the browser on our profile, the same process by its start time).
      if (!victim_gone) ::kill(victim, SIGKILL);
      next_run(trial);
      std::printf("%-6d %-9.2f %-13s %-13s %-12s %-9s %-11.1f %-8d %s\n", t, trial.answer_s,
                  trial.browser_gone ? "yes" : "NO", c.signal == SIGSTOP ? (victim_gone ? "yes" : "NO") : "-",
                  status.c_str(), trial.next_ok ? "ok" : "FAILED", trial.next_s, zombies_under(::getpid()),
                  trial.message.substr(0, 150).c_str());
      if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
      std::fflush(stdout);
    }
  }

  // A page that never yields: both waits end by their own limit.
  std::printf("\na page that never yields, 2 s after it loaded, under a 20-s wait (%d trials)\n", trials);
  std::printf("%-6s %-18s %-12s %-9s %-11s %s\n", "trial", "wait", "from start s", "next run", "next run s", "message");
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
      std::printf("%-6d %-18s %-12.2f %-9s %-11.1f %s\n", t, command, trial.answer_s, trial.next_ok ? "ok" : "FAILED",
                  trial.next_s, r.message.substr(0, 150).c_str());
      if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
      std::fflush(stdout);
    }
  }

  // End while the session opens on a stopped driver.
  std::printf("\nEnd pressed 2 s into a set-up whose driver is stopped (%d trials)\n", trials);
  std::printf("%-6s %-15s %-12s %-9s %-11s %s\n", "trial", "answer after s", "status", "next run", "next run s",
              "message");
  for (int t = 1; t <= trials; ++t) {
    Trial trial;
    next_run(trial);  // a driver that runs
    const auto drivers = children_named(::getpid(), "chromedriver");
    const auto facts = drivers.empty() ? std::nullopt : platform::process_facts(drivers[0]);
    if (!facts) {
      std::printf("%-6d no driver to stop\n", t);
      continue;
    }
    ::kill(drivers[0], SIGSTOP);
    const std::string session = "bench-" + std::to_string(++id);
    auto run = std::async(std::launch::async, [&] { return executor.execute_commands(waiting.request(session), &app); });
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
    // Nobody took the stopped driver for dead (no request was left unanswered
    // long enough): it is ours to end.
    if (platform::same_process(drivers[0], facts->start_time)) scrapper::ChromeManager::stop_chromedriver();
    next_run(trial);
    std::printf("%-6d %-15.2f %-12s %-9s %-11.1f %s\n", t, trial.answer_s, status.c_str(),
                trial.next_ok ? "ok" : "FAILED", trial.next_s, r.message.substr(0, 150).c_str());
    if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
    std::fflush(stdout);
  }
  scrapper::ChromeManager::stop_chromedriver();
  scrapper::ProfileLease::end_all();
  return 0;
}
