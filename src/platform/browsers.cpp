/*
 * Reads what /proc tells about processes and keeps one mutex-guarded table of browsers to end
 * later. OwnedBrowsers::adopt puts an entry in; the end functions take the matching entries out
 * under the lock, then signal and wait with the lock released, so a wait of seconds does not block
 * other users of the table. A process is known by its pid and start time together, and
 * process_facts supplies both, for recording and for the checks before a signal.
 */
#include "platform/browsers.hpp"
#include "platform/fd.hpp"
#include "platform/private_network.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace quenvart::platform {

namespace {

constexpr std::chrono::milliseconds kPoll{50};
constexpr std::chrono::milliseconds kAfterKill{2000};

// Whether `pid` still names the process that started at `start_time`.
bool same_process(pid_t pid, unsigned long long start_time) {
  const auto facts = process_facts(pid);
  return facts && facts->start_time == start_time;
}

struct Owned {
  pid_t pid;
  // The parent at the time of adopt. It stays as recorded when the driver dies and the kernel
  // gives the browser a new parent, which is how end_of_driver still finds it.
  pid_t driver;
  unsigned long long start_time;
};

std::mutex& table_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::vector<Owned>& table() {
  static auto* t = new std::vector<Owned>();  // lives until the process ends
  return *t;
}

// Moves the picked entries out of the table. Choice and removal share one lock, so two callers
// never get the same entry. pick runs with the mutex held and must not call anything that locks it
// again.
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

// Ends several processes at once: they get `patience` to end by themselves,
// then SIGTERM and one grace period for all of them, then SIGKILL.
void end_together(std::vector<Owned> left, std::chrono::milliseconds patience, std::chrono::milliseconds grace) {
  // Drops ended processes from left until it is empty or limit has passed. The check comes before
  // the deadline test, so a limit of zero still makes one pass and removes what is already gone
  // before the first signal.
  auto wait_gone = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::erase_if(left, [](const Owned& b) { return !same_process(b.pid, b.start_time); });
      if (left.empty() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(kPoll);
    }
  };
  wait_gone(patience);
  // left was pruned just now, so the signal goes to processes whose start time matched at the last
  // poll.
  for (const auto& b : left) ::kill(b.pid, SIGTERM);
  wait_gone(grace);
  for (const auto& b : left) ::kill(b.pid, SIGKILL);
  wait_gone(kAfterKill);
}

// The fields of a /proc file whose entries end with a NUL byte (cmdline,
// environ).
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < text.size();) {
    auto end = text.find('\0', begin);
    // A last field without its NUL runs to the end of the text. An empty field between two NULs is
    // kept, while the closing NUL adds none: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

// A process id written in decimal digits, at most 9 of them.
std::optional<pid_t> pid_of(const std::string& digits) {
  // Nine digits are at most 999999999, which fits pid_t and keeps std::stol from throwing. Signs
  // and blanks are refused, so "-1" gives no value.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::stol(digits));
}

}  // namespace

std::string read_proc_file(const fs::path& path) {
  std::string out;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return out;
  char buf[4096];
  for (;;) {
    // Files in /proc report a size of 0, so bytes are taken until read returns no more. A failed
    // read ends the text the same way and keeps what came before.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<ProcessFacts> process_facts(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = read_proc_file(dir + "/stat");
  // The name stands in parentheses and may hold blanks and parentheses itself, so it runs from the
  // first '(' to the last ')': "12 (a) b) S 1" gives "a) b".
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessFacts f;
  f.pid = pid;
  f.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state >> f.ppid;
  std::string skip;
  // State and parent are fields 3 and 4 of the line and the start time is field 22, so the 17
  // fields from 5 to 21 are passed over.
  for (int i = 0; i < 17; ++i) fields >> skip;  // pgrp … itrealvalue
  fields >> f.start_time;
  // A line cut short leaves the stream failed. A zombie keeps its /proc entry until its parent
  // reaps it; counted as running, it would hold end_together until every limit had passed.
  if (!fields || state == "Z" || state == "X") return std::nullopt;
  f.args = nul_separated(read_proc_file(dir + "/cmdline"));
  return f;
}

std::optional<pid_t> profile_holder(const fs::path& profile) {
  std::error_code ec;
  const auto target = fs::read_symlink(profile / "SingletonLock", ec);
  if (ec) return std::nullopt;
  const std::string text = target.string();
  // A host name may hold dashes, so the last one separates it from the pid: "my-host-123" is
  // "my-host" and "123".
  const auto dash = text.rfind('-');
  if (dash == std::string::npos || dash + 1 >= text.size()) return std::nullopt;
  // The array is zeroed and its last byte is not offered, so the name ends with a NUL even when it
  // is cut off.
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

std::optional<pid_t> relay_of(pid_t browser) {
  // The "=" belongs to the key, so a variable whose name merely begins the same way does not
  // match.
  const std::string key = std::string(kBrowserRelayPidVariable) + "=";
  for (const auto& entry : nul_separated(read_proc_file("/proc/" + std::to_string(browser) + "/environ")))
    if (entry.compare(0, key.size(), key) == 0) return pid_of(entry.substr(key.size()));
  return std::nullopt;
}

namespace {

bool is_driver(pid_t pid) {
  const auto p = process_facts(pid);
  // The kernel cuts this name to 15 characters; "chromedriver" has 12 and compares whole.
  return p && p->name == "chromedriver";
}

}  // namespace

bool parent_is_driver(const ProcessFacts& browser) {
  if (is_driver(browser.ppid)) return true;
  // A driver in a private network has its browsers started by us, for the
  // relay that it started in their place: theirs is the relay's driver.
  if (const auto relay = relay_of(browser.pid))
    if (const auto facts = process_facts(*relay)) return is_driver(facts->ppid);
  return false;
}

void end_process(pid_t pid, unsigned long long start_time, std::chrono::milliseconds grace) {
  end_together({Owned{pid, 0, start_time}}, std::chrono::milliseconds(0), grace);
}

bool OwnedBrowsers::adopt(pid_t pid) {
  const auto facts = process_facts(pid);
  if (!facts) return false;
  std::lock_guard lock(table_mutex());
  auto& t = table();
  // Adopting the same process twice keeps one entry. A new process under a reused pid gets an
  // entry of its own beside the old one, and owns then goes by the later of the two.
  if (std::none_of(t.begin(), t.end(), [&](const Owned& o) { return o.pid == pid && o.start_time == facts->start_time; }))
    t.push_back(Owned{pid, facts->ppid, facts->start_time});
  return true;
}

void OwnedBrowsers::end(pid_t pid, std::chrono::milliseconds patience, std::chrono::milliseconds grace) {
  end_together(take_if([&](const Owned& o) { return o.pid == pid; }), patience, grace);
}

void OwnedBrowsers::end_of_driver(pid_t driver_pid, std::chrono::milliseconds grace) {
  // Zero or less names no driver, and must not match an entry whose parent was read as 0.
  if (driver_pid <= 0) return;
  end_together(take_if([&](const Owned& o) { return o.driver == driver_pid; }), std::chrono::milliseconds(0), grace);
}

void OwnedBrowsers::end_all(std::chrono::milliseconds grace) {
  // All browsers share the same waits, so with a grace of 5000 ms this takes about 7 seconds at
  // most, however many are recorded.
  end_together(take_if([](const Owned&) { return true; }), std::chrono::milliseconds(0), grace);
}

bool OwnedBrowsers::owns(pid_t pid) {
  // Copied out of the table, so that /proc is read after the lock is released.
  std::optional<Owned> found;
  {
    std::lock_guard lock(table_mutex());
    for (const auto& o : table())
      if (o.pid == pid) found = o;
  }
  return found && same_process(found->pid, found->start_time);
}

std::size_t OwnedBrowsers::count() {
  std::lock_guard lock(table_mutex());
  // Counts entries, not running processes: a browser that ended by itself stays in the table until
  // an end function takes it out.
  return table().size();
}

}  // namespace quenvart::platform
