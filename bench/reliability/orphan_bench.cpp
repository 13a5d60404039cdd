// The program killed (SIGKILL) mid-run after the guard of its driver's
// process group was killed: a new guard must have taken its place, so that
// the driver, its browsers and the private network's keeper end with the
// program. For each trial a copy of this benchmark (--hold) runs a flow that
// waits for an element that never comes, with the program's own driver
// service and persistent profile (in a temporary home); the guard is killed,
// then, once a new guard stands, the copy. Printed: whether a new guard came,
// and how many processes of that copy (its driver's group, the keeper, the
// browsers on its profile, as they were just before the kill) are alive 5 s
// after it. Run:
//   nice xvfb-run -a build/bench/reliability/orphan_bench [trials, default 6]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_support.hpp"
#include "platform/process_checks.hpp"
#include "platform/process.hpp"
#include "scrapper/executor.hpp"
#include "support/eventually.hpp"
#include "support/fixture_server.hpp"
#include "support/procfs.hpp"

using namespace quenvart;
using namespace quenvart::testing;
namespace fs = std::filesystem;

namespace {

bool running(const HeadlessAppHandle& app, const std::string& session, const std::string& command) {
  for (const auto& e : progress_events(app))
    if (e["session_id"] == session && e["command_name"] == command && e["status"] == "running") return true;
  return false;
}

// The copy: runs the waiting flow, prints "running <driver pid>" once the
// wait has begun, and waits to be killed.
int hold() {
  TempHome home;
  FixtureServer pages;
  pages.page("/here", "<html><body><p id='here'>here</p></body></html>");
  pages.start();
  scrapper::EngineOptions options;
  options.extra_chrome_args = test_chrome_args();
  scrapper::ScrapperExecutor executor(options);
  HeadlessAppHandle app;
  Flow waiting;
  waiting.chain("navigate-1", "navigate", {{"url", pages.url("/here")}});
  waiting.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 600}});
  std::thread([&] { executor.execute_commands(waiting.request("held"), &app); }).detach();
  if (!eventually([&] { return running(app, "held", "wait_for_element"); }, std::chrono::minutes(3))) return 1;
  const auto drivers = children_named(::getpid(), "chromedriver");
  if (drivers.size() != 1) return 1;
  std::printf("running %d %s\n", drivers[0], home.root().string().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}

std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = platform::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::string rest = stat.substr(close + 2), f;
  for (char c : rest + " ") {
    if (c == ' ') {
      fields.push_back(f);
      f.clear();
    } else {
      f += c;
    }
  }
  return fields;
}

// Live processes (zombies are not counted) in the group `group`, keepers in
// the network `net`, or browsers whose command line names `home`.
std::vector<pid_t> left_of(pid_t group, const fs::path& net, const fs::path& home) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto f = stat_fields(pid);
    if (f.size() < 3 || f[0] == "Z") continue;
    std::error_code lec;
    const bool in_group = f[2] == std::to_string(group);
    const bool in_net = fs::read_symlink(it->path() / "ns" / "net", lec) == net && !lec;
    const bool on_home = platform::read_proc_file(it->path() / "cmdline").find(home.string()) != std::string::npos;
    if (in_group || in_net || on_home) out.push_back(pid);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hold") return hold();
  const int trials = argc > 1 ? std::atoi(argv[1]) : 6;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::printf("%-6s %-10s %-14s %s\n", "trial", "new guard", "alive at 5 s", "left");
  int clean = 0;
  for (int t = 1; t <= trials; ++t) {
    platform::SpawnOptions options;
    options.out = platform::Output::Pipe;
    platform::Child holder = platform::spawn({self, "--hold"}, options);
    // The copy's engine prints its progress too: its own line is the one
    // that begins with "running ".
    std::string line;
    for (char c; line.rfind("running ", 0) != 0;) {
      line.clear();
      ssize_t n = 0;
      while ((n = ::read(holder.stdout_fd(), &c, 1)) == 1 && c != '\n') line += c;
      if (n != 1) break;
    }
    int driver = 0;
    char home[4096] = {0};
    if (std::sscanf(line.c_str(), "running %d %4095s", &driver, home) != 2) {
      std::printf("%-6d the copy did not reach its wait\n", t);
      holder.kill();
      holder.wait();
      continue;
    }
    std::error_code ec;
    const fs::path net = fs::read_symlink("/proc/" + std::to_string(driver) + "/ns/net", ec);
    auto guards = [&] {
      std::vector<pid_t> out;
      for (pid_t g : children_named(holder.pid(), platform::kGuardName))
        if (stat_fields(g).size() > 2 && stat_fields(g)[2] == std::to_string(driver)) out.push_back(g);
      return out;
    };
    const auto first = guards();
    if (first.size() == 1) ::kill(first[0], SIGKILL);
    const bool renewed = first.size() == 1 && eventually([&] {
      const auto now = guards();
      return now.size() == 1 && now[0] != first[0];
    }, std::chrono::seconds(30));
    // What belongs to the copy is taken before the kill, with each start
    // time: a process id that another program's process takes afterwards is
    // not ours.
    std::vector<std::pair<pid_t, unsigned long long>> ours;
    for (pid_t p : left_of(driver, net, home))
      if (auto f = platform::process_facts(p)) ours.emplace_back(p, f->start_time);
    ::kill(holder.pid(), SIGKILL);
    holder.wait();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::vector<pid_t> left;
    for (const auto& [p, started] : ours)
      if (auto f = platform::process_facts(p); f && f->start_time == started) left.push_back(p);
    std::string names;
    for (pid_t p : left) names += std::to_string(p) + " " + platform::read_proc_file("/proc/" + std::to_string(p) + "/comm");
    std::printf("%-6d %-10s %-14zu %s\n", t, renewed ? "yes" : "NO", left.size(), names.c_str());
    std::fflush(stdout);
    if (left.empty() && renewed) ++clean;
    for (pid_t p : left) ::kill(p, SIGKILL);
    kill_browsers_under(home);
  }
  std::printf("nothing left 5 s after the kill: %d of %d\n", clean, trials);
  return 0;
}
