// The browsers that our WebDriver sessions started, and what /proc tells about
// other processes.
//
// A browser that ChromeDriver starts is the driver's child, not ours: when the
// driver dies, the browser lives on with the profile locked. So every browser
// of a session of ours is recorded here (with its start time, so that a
// reused process id is never mistaken for it) and ended when its session
// ends, when its driver dies, and when the program exits. A browser the user
// started (the profile command's browser on the debugging port) is never
// recorded and never ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenvart::platform {

// One process as /proc shows it. Processes may end at any moment: every read
// tolerates that.
struct ProcessFacts {
  pid_t pid = 0;
  pid_t ppid = 0;
  unsigned long long start_time = 0;  // in clock ticks since boot
  std::string name;                   // the kernel's short name (comm)
  std::vector<std::string> args;      // the command line
};

// None when the process is gone or has ended and waits to be reaped.
std::optional<ProcessFacts> process_facts(pid_t pid);

// A /proc file's bytes; empty when the process has gone meanwhile (an
// ifstream throws from its read when the process ends under it).
std::string read_proc_file(const std::filesystem::path& path);

// The process that holds a Chrome profile folder: its SingletonLock names this
// host and a process that runs. None when the folder is free (no lock, a
// stale lock, another host's lock).
std::optional<pid_t> profile_holder(const std::filesystem::path& profile);

// Whether a browser process was started by a WebDriver driver (its command
// line carries the flags the driver adds).
bool started_by_webdriver(const ProcessFacts& browser);
// The relay that a browser was started for (its environment names it), when
// it was started through one (platform/private_network.hpp).
std::optional<pid_t> relay_of(pid_t browser);

// Whether the process's parent is a running ChromeDriver: a browser of a live
// session, ours or another program's.
bool parent_is_driver(const ProcessFacts& browser);

// Ends a process: SIGTERM (a browser then shuts down cleanly and lets go of
// its profile), SIGKILL once `grace` has passed. Returns when it is gone, or
// after a further two seconds. Does nothing when `pid` no longer names the
// process that started at `start_time`.
void end_process(pid_t pid, unsigned long long start_time, std::chrono::milliseconds grace);

inline constexpr std::chrono::milliseconds kBrowserGrace{5000};

// The table of browsers that our sessions started.
class OwnedBrowsers {
 public:
  // Records the browser `pid` (its parent at this moment is its driver).
  // Returns false when the process is already gone.
  static bool adopt(pid_t pid);
  // Ends one recorded browser and forgets it. After its session was quit it
  // is usually on its way out: it gets `patience` to end by itself first.
  static void end(pid_t pid, std::chrono::milliseconds patience, std::chrono::milliseconds grace = kBrowserGrace);
  // Ends every recorded browser whose driver was `driver_pid` (the driver
  // ended or was stopped).
  static void end_of_driver(pid_t driver_pid, std::chrono::milliseconds grace = kBrowserGrace);
  // Ends every recorded browser, all at once (the program ends).
  static void end_all(std::chrono::milliseconds grace = kBrowserGrace);
  // Whether `pid` is a recorded browser that still runs.
  static bool owns(pid_t pid);
  static std::size_t count();
};

}  // namespace quenvart::platform
