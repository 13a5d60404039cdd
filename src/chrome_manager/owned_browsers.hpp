// The browsers that our WebDriver sessions started, and the rules that tell
// a browser of a driver from the user's own.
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
#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/process_checks.hpp"

namespace quenvart::chrome_manager {

// The process that holds a Chrome profile folder: its SingletonLock names this
// host and a process that runs. None when the folder is free (no lock, a
// stale lock, another host's lock).
std::optional<pid_t> profile_holder(const std::filesystem::path& profile);

// Whether a browser process was started by a WebDriver driver (its command
// line carries the flags the driver adds).
bool started_by_webdriver(const platform::ProcessFacts& browser);
// The relay that a browser was started for (its environment names it), when
// it was started through one (chrome_manager/driver_network.hpp).
std::optional<pid_t> relay_of(pid_t browser);

// Whether the process's parent is a running ChromeDriver: a browser of a live
// session, ours or another program's.
bool parent_is_driver(const platform::ProcessFacts& browser);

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
  // Ends one recorded browser that stopped answering, at once and with the
  // processes it started (a stopped browser cannot shut them down), and
  // forgets it.
  static void end_hung(pid_t pid);
  // Ends every recorded browser whose driver was `driver_pid` (the driver
  // ended or was stopped).
  static void end_of_driver(pid_t driver_pid, std::chrono::milliseconds grace = kBrowserGrace);
  // Ends every recorded browser, all at once (the program ends).
  static void end_all(std::chrono::milliseconds grace = kBrowserGrace);
  // Whether `pid` is a recorded browser that still runs.
  static bool owns(pid_t pid);
  static std::size_t count();
};

}  // namespace quenvart::chrome_manager
