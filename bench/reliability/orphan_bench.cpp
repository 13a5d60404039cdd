// The program killed (SIGKILL) mid-run after the guard of its driver's
// process group was killed: a new guard must have taken its place, so that
// the driver, its browsers and the private network's keeper end with the
// program. For each trial a copy of this benchmark (--hold) runs a flow that
// waits for an element that never comes, with the program's own driver
// service and persistent profile (in a temporary home); the guard is killed,
// then, once a new guard stands, the copy. Printed: whether a new guard came,
// and how many processes of that copy (its descendants, its driver's group,
// the keeper, the browsers on its profile, as they were just before the
// kill) are alive 5 s after it; those are then killed, and nothing else: a
// process is signalled only while it is still the one that was seen, by its
// start time. Run:
//   nice xvfb-run -a build/bench/reliability/orphan_bench [trials, default 6]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// What of the copy `copy` there is now, each process with its start time:
// its descendants, the processes of its driver's group `group`, the
// processes in the driver's network `net` when that is a network of its own
// (without a private network the driver shares this machine's network with
// every other program), and the browsers of our user on a profile below
// `home`. Zombies are not counted.
std::vector<platform::StartedProcess> of_the_copy(pid_t copy, pid_t group, const std::string& net,
                                                  const fs::path& home) {
  std::map<pid_t, platform::ProcessFacts> facts;
  for (const pid_t pid : all_processes())
    if (auto f = platform::process_facts(pid)) facts.emplace(pid, std::move(*f));
  auto descends = [&](pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
      if (pid == copy) return true;
      const auto it = facts.find(pid);
      if (it == facts.end()) return false;
      pid = it->second.ppid;
    }
    return false;
  };
  const bool own_network = !net.empty() && net != network_of(::getpid());
  std::vector<platform::StartedProcess> out;
  for (const auto& [pid, f] : facts) {
    if (pid == ::getpid() || !of_our_user(pid)) continue;
    const auto stat = stat_fields(pid);
    const bool in_group = stat.size() > 2 && stat[2] == std::to_string(group);
    const bool in_net = own_network && network_of(pid) == net;
    if (descends(pid) || in_group || in_net || names_profile_under(f, home)) out.push_back({pid, f.start_time});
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
    const std::string net = network_of(driver);
    auto guards = [&] {
      std::vector<pid_t> out;
      for (pid_t g : children_named(holder.pid(), platform::kGuardName))
        if (stat_fields(g).size() > 2 && stat_fields(g)[2] == std::to_string(driver)) out.push_back(g);
      return out;
    };
    const auto first = guards();
    const bool guard_killed = first.size() == 1 && signal_if(first[0], SIGKILL, [&](const platform::ProcessFacts& f) {
      return f.ppid == holder.pid() && f.name == platform::kGuardName;
    });
    const bool renewed = guard_killed && eventually([&] {
      const auto now = guards();
      return now.size() == 1 && now[0] != first[0];
    }, std::chrono::seconds(30));
    // What belongs to the copy is taken before the kill (its descendants
    // are no longer its own once it is gone), each with its start time: a
    // process id that another program's process takes afterwards is not
    // ours, and gets no signal.
    const auto ours = of_the_copy(holder.pid(), driver, net, home);
    holder.kill();
    holder.wait();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::vector<platform::StartedProcess> left;
    for (const auto& p : ours)
      if (platform::same_process(p.pid, p.start_time)) left.push_back(p);
    std::string names;
    for (const auto& p : left)
      names += std::to_string(p.pid) + " " + platform::read_proc_file("/proc/" + std::to_string(p.pid) + "/comm");
    std::printf("%-6d %-10s %-14zu %s\n", t, renewed ? "yes" : "NO", left.size(), names.c_str());
    std::fflush(stdout);
    if (left.empty() && renewed) ++clean;
    for (const auto& p : left) signal_same(p, SIGKILL);
    kill_browsers_under(home);
  }
  std::printf("nothing left 5 s after the kill: %d of %d\n", clean, trials);
  return 0;
}
