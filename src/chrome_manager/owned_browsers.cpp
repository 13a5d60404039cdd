/*
 * Keeps one process-wide table of browsers, each tied to the driver that was its parent when it
 * was adopted, and ends them singly, by driver or all together. adopt fills the table. The end
 * functions first take the matching entries out under the mutex and only then, with the lock
 * released, have the processes ended, so a slow ending doesn't block other callers. The free
 * functions keep no state and judge a browser by its profile lock, arguments, environment and
 * parent.
 */
#include "chrome_manager/owned_browsers.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "chrome_manager/driver_network.hpp"

namespace fs = std::filesystem;

namespace quenvart::chrome_manager {

using platform::ProcessFacts;
using platform::process_facts;

namespace {

struct Owned {
  pid_t pid;
  pid_t driver;
  unsigned long long start_time;
};

// Allocated once and not freed, so the mutex and the table still work while static objects are
// destroyed at exit.
std::mutex& table_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::vector<Owned>& table() {
  static auto* t = new std::vector<Owned>();  // lives until the process ends
  return *t;
}

// Removing and returning entries under one lock means two concurrent callers can't both receive
// the same browser. `pick` runs with the lock held, so it must not call anything that locks the
// table.
std::vector<Owned> take_if(const std::function<bool(const Owned&)>& pick) {
  std::lock_guard lock(table_mutex());
  auto& t = table();
  std::vector<Owned> taken;
  for (auto it = t.begin(); it != t.end();) {
    if (pick(*it)) {
      taken.push_back(*it);
      it = t.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Ends the browsers taken from the table all at once.
void end_together(const std::vector<Owned>& taken, std::chrono::milliseconds patience,
                  std::chrono::milliseconds grace) {
  std::vector<platform::StartedProcess> left;
  for (const auto& b : taken) left.push_back({b.pid, b.start_time});
  platform::end_processes(std::move(left), patience, grace);
}

// A process id written in decimal digits, at most 9 of them.
std::optional<pid_t> pid_of(const std::string& digits) {
  // Nine digits give at most 999999999, which fits a 32-bit pid_t, so the conversion below can't
  // overflow.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::stol(digits));
}

bool is_driver(pid_t pid) {
  const auto p = process_facts(pid);
  return p && p->name == "chromedriver";
}

}  // namespace

std::optional<pid_t> profile_holder(const fs::path& profile) {
  std::error_code ec;
  const auto target = fs::read_symlink(profile / "SingletonLock", ec);
  if (ec) return std::nullopt;
  const std::string text = target.string();
  // The last dash separates host from pid, as a host name may contain dashes: "my-host-4242" gives
  // "my-host" and 4242.
  const auto dash = text.rfind('-');
  if (dash == std::string::npos || dash + 1 >= text.size()) return std::nullopt;
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host) return std::nullopt;
  const auto pid = pid_of(text.substr(dash + 1));
  if (!pid || !process_facts(*pid)) return std::nullopt;
  return pid;
}

bool started_by_webdriver(const ProcessFacts& browser) {
  bool automation = false, webdriver = false;
  for (const auto& a : browser.args) {
    if (a == "--enable-automation") automation = true;
    if (a == "--test-type=webdriver") webdriver = true;
  }
  return automation && webdriver;
}

// The "=" in the key keeps a variable whose name merely starts the same from matching. A value
// that isn't a plain decimal number gives none.
std::optional<pid_t> relay_of(pid_t browser) {
  const std::string key = std::string(kBrowserRelayPidVariable) + "=";
  for (const auto& entry : platform::process_environment(browser))
    if (entry.compare(0, key.size(), key) == 0) return pid_of(entry.substr(key.size()));
  return std::nullopt;
}

bool parent_is_driver(const ProcessFacts& browser) {
  if (is_driver(browser.ppid)) return true;
  // A driver in a private network has its browsers started by us, for the
  // relay that it started in their place: theirs is the relay's driver.
  if (const auto relay = relay_of(browser.pid))
    if (const auto facts = process_facts(*relay)) return is_driver(facts->ppid);
  return false;
}

// The parent is stored now because a browser that outlives its driver gets another parent.
// Adopting the same process twice keeps one entry and still returns true.
bool OwnedBrowsers::adopt(pid_t pid) {
  const auto facts = process_facts(pid);
  if (!facts) return false;
  std::lock_guard lock(table_mutex());
  auto& t = table();
  if (std::none_of(t.begin(), t.end(), [&](const Owned& o) { return o.pid == pid && o.start_time == facts->start_time; }))
    t.push_back(Owned{pid, facts->ppid, facts->start_time});
  return true;
}

void OwnedBrowsers::end(pid_t pid, std::chrono::milliseconds patience, std::chrono::milliseconds grace) {
  end_together(take_if([&](const Owned& o) { return o.pid == pid; }), patience, grace);
}

void OwnedBrowsers::end_hung(pid_t pid) {
  const std::vector<Owned> taken = take_if([&](const Owned& o) { return o.pid == pid; });
  std::vector<platform::StartedProcess> tree;
  for (const auto& b : taken) {
    // Entries sharing a pid differ in start time, so at most one passes this check and `tree` is
    // filled once.
    if (!platform::same_process(b.pid, b.start_time)) continue;
    // Its children are listed before it ends: once it is gone they are
    // nobody's to find.
    tree = platform::descendants(b.pid);
    tree.push_back({b.pid, b.start_time});
  }
  platform::end_processes(std::move(tree), std::chrono::milliseconds(0), std::chrono::milliseconds(0));
}

void OwnedBrowsers::end_of_driver(pid_t driver_pid, std::chrono::milliseconds grace) {
  if (driver_pid <= 0) return;
  end_together(take_if([&](const Owned& o) { return o.driver == driver_pid; }), std::chrono::milliseconds(0), grace);
}

void OwnedBrowsers::end_all(std::chrono::milliseconds grace) {
  end_together(take_if([](const Owned&) { return true; }), std::chrono::milliseconds(0), grace);
}

// The entry is copied out so that the process check runs without the lock. With several entries
// for one pid, the latest adopted counts.
bool OwnedBrowsers::owns(pid_t pid) {
  std::optional<Owned> found;
  {
    std::lock_guard lock(table_mutex());
    for (const auto& o : table())
      if (o.pid == pid) found = o;
  }
  return found && platform::same_process(found->pid, found->start_time);
}

// Includes browsers that ended by themselves but haven't been taken out yet.
std::size_t OwnedBrowsers::count() {
  std::lock_guard lock(table_mutex());
  return table().size();
}

}  // namespace quenvart::chrome_manager
