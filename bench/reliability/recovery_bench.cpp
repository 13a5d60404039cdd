// Runs that lose their driver or their browser half-way, with the program's
// own driver service and persistent profile (in a temporary home):
//
//   * chromedriver killed (SIGKILL) while the run waits for an element that
//     never comes (its own limit: 25 s);
//   * Chrome killed (SIGKILL) in the same place;
//   * the keeper of the driver's private network (quenvart-private-net)
//     killed (SIGKILL) in the same place.
//
// For each trial: the time from the kill to the run's answer, its message,
// whether the killed run's browser is gone, and whether the next run (started
// right away, nothing cleaned by hand) succeeds, and the zombies left under
// the new driver or this program after it. Run:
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
  pages.start();
  scrapper::EngineOptions options;
  options.extra_chrome_args = test_chrome_args();
  scrapper::ScrapperExecutor executor(options);
  const auto profile = scrapper::ScrapperExecutor::browser_session_user_data_dir();
  HeadlessAppHandle app;

  Flow waiting;
  waiting.chain("navigate-1", "navigate", {{"url", pages.url("/here")}});
  waiting.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 25}});
  Flow reading;
  reading.chain("navigate-1", "navigate", {{"url", pages.url("/here")}});
  reading.chain("extract-text-2", "extract_text", {{"selector", "#here"}});

  int id = 0;
  for (const char* kind : {"chromedriver", "chrome", "keeper"}) {
    std::printf("\n%s killed mid-run (%d trials)\n", kind, trials);
    std::printf("%-6s %-9s %-13s %-9s %-11s %-8s %s\n", "trial", "answer s", "browser gone", "next run", "next run s",
                "zombies", "message");
    for (int t = 1; t <= trials; ++t) {
      Trial trial;
      const std::string session = "bench-" + std::to_string(++id);
      auto run = std::async(std::launch::async, [&] { return executor.execute_commands(waiting.request(session), &app); });
      if (!eventually([&] { return running(app, session, "wait_for_element"); }, std::chrono::minutes(2))) {
        std::printf("%-6d the run never reached its wait: %s\n", t, run.get().message.c_str());
        continue;
      }
      const auto browser = chrome_manager::profile_holder(profile);
      const auto drivers = children_named(::getpid(), "chromedriver");
      pid_t victim = 0;
      if (std::string(kind) == "chromedriver" && !drivers.empty()) victim = drivers[0];
      if (std::string(kind) == "chrome" && browser) victim = *browser;
      if (std::string(kind) == "keeper" && !drivers.empty()) victim = keeper_of(drivers[0]);
      if (victim <= 0) {
        std::printf("%-6d nothing to kill\n", t);
        run.get();
        continue;
      }
      const auto killed = steady_clock::now();
      ::kill(victim, SIGKILL);
      auto r = run.get();
      trial.answer_s = std::chrono::duration<double>(steady_clock::now() - killed).count();
      trial.message = r.message;
      trial.browser_gone = !browser || eventually([&] { return !platform::process_facts(*browser); },
                                                  std::chrono::seconds(30));
      const auto next_started = steady_clock::now();
      auto next = executor.execute_commands(reading.request("bench-" + std::to_string(++id)), &app);
      trial.next_s = std::chrono::duration<double>(steady_clock::now() - next_started).count();
      trial.next_ok = next.success && next.data["extracted_data"] == "here";
      trial.next_message = next.message;
      std::printf("%-6d %-9.2f %-13s %-9s %-11.1f %-8d %s\n", t, trial.answer_s, trial.browser_gone ? "yes" : "NO",
                  trial.next_ok ? "ok" : "FAILED", trial.next_s, zombies_under(::getpid()),
                  trial.message.substr(0, 150).c_str());
      if (!trial.next_ok) std::printf("       next run: %s\n", trial.next_message.c_str());
      std::fflush(stdout);
    }
  }
  scrapper::ChromeManager::stop_chromedriver();
  scrapper::ProfileLease::end_all();
  return 0;
}
