// The driver service: the process-wide slot CHROMEDRIVER_MANAGER and the
// start, stop, status, address and ensure operations.
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/types.h>

#include <fmt/format.h>

#include "chrome_manager/front_rules.hpp"
#include "chrome_manager/internal.hpp"
#include "chrome_manager/manager.hpp"
#include "chrome_manager/owned_browsers.hpp"
#include "chrome_manager/service.hpp"
#include "platform/console.hpp"
#include "platform/driver_guard.hpp"
#include "platform/net.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_checks.hpp"
#include "platform/trust.hpp"
#include "platform/uuid.hpp"
#include "logging.hpp"

namespace fs = std::filesystem;

namespace quenvart::chrome_manager {

namespace {

constexpr std::chrono::seconds kStartWait{2};
// How much longer than the start wait a driver on our own loopback is given
// to report its connection guard (it reports when it starts to listen).
constexpr std::chrono::milliseconds kGuardReportWait{5000};

using platform::console::out;

// The slot: at most one running driver behind a blocking mutex. An operation
// that ends abnormally while it holds the lock marks the slot broken for
// good, and every later operation fails.
struct Slot {
  std::mutex mutex;
  bool broken = false;
  std::optional<ChromeDriverProcess> process;
};

Slot& slot() {
  static Slot* s = new Slot();  // lives until the process ends
  return *s;
}

// A recorded driver that has ended on its own (it crashed or was killed) is
// reaped and taken out of the slot, so that no operation reports it as
// running and the next start or ensure starts a new one. Its browsers are
// ended by its watcher (see watch_driver).
void forget_if_ended(std::optional<ChromeDriverProcess>& recorded) {
  if (!recorded) return;
  std::optional<platform::ExitStatus> ended;
  try {
    ended = recorded->child.try_wait();
  } catch (const platform::ProcessError&) {
    return;  // it cannot be asked: it stays recorded, as a stop would find it
  }
  if (!ended) return;
  out(fmt::format("⚠️ ChromeDriver on port {} has ended ({}); a new one is started when needed\n", recorded->port,
                  ended->text()));
  recorded.reset();
}

// Runs `body` with the slot locked. ServiceError is an answer; anything else
// breaks the slot.
template <class F>
auto with_slot(F&& body) {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  if (s.broken) throw ServiceError("Failed to acquire lock: poisoned lock: another task failed inside");
  try {
    forget_if_ended(s.process);
    return body(s.process);
  } catch (const ServiceError&) {
    throw;
  } catch (...) {
    s.broken = true;
    throw;
  }
}

// Ends a driver that is out of the slot: its front, relay and bridges, then
// the driver's process group, waited for.
void end_driver(ChromeDriverProcess& process) {
  if (process.front) process.front->stop();
  if (process.relay) process.relay->stop();
  for (auto& bridge : process.bridges) bridge->stop();
  try {
    process.child.kill();
  } catch (const std::exception& e) {
    out(fmt::format("Warning: Failed to kill ChromeDriver process: {}\n", e.what()));
  }
  try {
    process.child.wait();
  } catch (const std::exception& e) {
    out(fmt::format("Warning: Failed to wait for ChromeDriver process: {}\n", e.what()));
  }
}

// The guard of the recorded driver `pid`, -1 when it is not the one recorded.
pid_t guard_of(pid_t pid) {
  try {
    return with_slot([&](std::optional<ChromeDriverProcess>& recorded) -> pid_t {
      return recorded && recorded->child.pid() == pid ? recorded->child.guard_pid() : -1;
    });
  } catch (...) {
    return -1;
  }
}

// The guard of the recorded driver `pid` has ended: a new one is made, so
// that the driver and its browsers still end with this program. False when
// there is none to renew.
bool renew_guard_of(pid_t pid) {
  try {
    return with_slot([&](std::optional<ChromeDriverProcess>& recorded) {
      if (!recorded || recorded->child.pid() != pid) return false;
      try {
        if (!recorded->child.renew_guard()) return false;
      } catch (const platform::ProcessError& e) {
        out(fmt::format("⚠️ The guard of ChromeDriver on port {} has ended and no new one could be made: {}\n",
                        recorded->port, e.what()));
        return false;
      }
      out(fmt::format("⚠️ The guard of ChromeDriver on port {} has ended; a new one took its place\n", recorded->port));
      return true;
    });
  } catch (...) {
    return false;
  }
}

// The way into the private network of the recorded driver `pid` is gone (its
// keeper ended, or it or the driver's browser relay stopped answering):
// nothing reaches the driver any more, so it is stopped and taken out of the
// slot, and the next start or ensure starts a new one.
void end_unreachable(pid_t pid) {
  try {
    with_slot([&](std::optional<ChromeDriverProcess>& recorded) {
      if (!recorded || recorded->child.pid() != pid) return 0;
      ChromeDriverProcess process = std::move(*recorded);
      recorded.reset();
      out(fmt::format("⚠️ ChromeDriver on port {} can no longer be reached ({}); it is stopped and a new one is "
                      "started when needed\n",
                      process.port, process.network ? process.network->lost() : "its private network is gone"));
      end_driver(process);
      return 0;
    });
  } catch (...) {
  }
}

// Watches, on a thread of its own, what the driver depends on: the driver
// itself (its end is not reaped here: the slot does that), the keeper of its
// private network, and the guard of its process group. When the driver
// ends, the browsers its sessions started are ended too, which would
// otherwise live on and keep the profile locked, and the service's port
// closes, so that clients find nothing there, as they would without the
// front.
void watch_driver(pid_t pid, std::weak_ptr<platform::LoopbackFront> front,
                  std::shared_ptr<platform::PrivateNetwork> network) {
  std::thread([pid, front = std::move(front), network = std::move(network)] {
    using platform::Awaited;
    platform::UniqueFd driver = platform::process_handle(pid);
    if (!driver) {
      // Also when it is no child any more: it was reaped meanwhile, so it ended.
      platform::wait_for_child_end(pid);
    } else {
      bool keeper_watched = network != nullptr;
      bool guard_watched = true;
      for (;;) {
        platform::UniqueFd guard;
        if (guard_watched) guard = platform::process_handle(guard_of(pid));
        const auto happened = platform::wait_for_any({{Awaited::ProcessEnd, driver.get()},
                                                      {Awaited::HangUp, keeper_watched ? network->keeper_watch() : -1},
                                                      {Awaited::ProcessEnd, guard.get()}});
        if (happened[0]) break;
        if (happened[1]) {
          keeper_watched = false;
          end_unreachable(pid);
        }
        if (happened[2] && !renew_guard_of(pid)) guard_watched = false;
      }
    }
    if (auto f = front.lock()) f->stop();
    OwnedBrowsers::end_of_driver(pid);
  }).detach();
}

// Ports that browsers refuse to send any request to, whatever the page (the
// "bad ports" of the Fetch standard that an unprivileged program can listen
// on). Without a private network the driver listens on one of them, so that
// no page can reach it.
constexpr std::uint16_t kBlockedPorts[] = {6665, 6666, 6667, 6668, 6669, 4045, 2049, 3659, 6000,
                                           1719, 1720, 1723, 5060, 5061, 4190, 6679, 6697};

// Where a port is held, as the log and the errors name it.
std::string held_on(const platform::LoopbackPortUse& use) {
  if (use.ipv4 && use.ipv6) return "127.0.0.1 and [::1]";
  return use.ipv4 ? "127.0.0.1" : "[::1]";
}

// A port of the loopback that nothing uses now: in our own network one that
// browsers refuse (an ordinary port there would let every page reach the
// driver), free on both 127.0.0.1 and ::1, as the driver binds both and ends
// when either is taken; in a private network any port the system gives.
// `passed_over` gets the refused ports that are in use, each with where.
std::optional<std::uint16_t> hidden_port(bool blocked_only, std::vector<std::string>& passed_over) {
  if (!blocked_only) return platform::unused_loopback_port();
  for (std::uint16_t p : kBlockedPorts) {
    const platform::LoopbackPortUse use = platform::loopback_port_use(p);
    if (use.free()) return p;
    passed_over.push_back(fmt::format("{} on {}", p, held_on(use)));
  }
  return std::nullopt;
}

std::string blocked_ports_text() {
  std::string text;
  for (std::uint16_t p : kBlockedPorts) text += (text.empty() ? "" : ", ") + std::to_string(p);
  return text;
}

// Says where the driver's own port was not taken because it is in use.
void report_passed_over(const std::vector<std::string>& passed_over) {
  if (passed_over.empty()) return;
  std::string ports;
  for (const auto& p : passed_over) ports += (ports.empty() ? "" : ", ") + p;
  const std::string text =
      fmt::format("Ports that browsers refuse to send to, passed over for ChromeDriver as in use: {}", ports);
  out("⚠️ " + text + "\n");
  log_warn(text);
}

// The first candidate that is an executable file and ours alone (only an
// executable file is a driver: the installation folder itself, which every
// detection creates, is not; and a file that another account owns or can
// change, or that sits where one can put it, is never run as this user). A
// relative candidate is made absolute once, here: the file checked is the
// file started. A candidate passed over for its owner or mode is named in
// the log with the reason.
fs::path find_driver(const DriverCandidates& candidates) {
  const std::string filename = ChromeDriverManager::get_chromedriver_filename();
  out("Searching for ChromeDriver executable...\n");
  out(fmt::format("Looking for ChromeDriver with filename: {}\n", filename));
  const std::vector<fs::path> paths = candidates ? candidates() : ChromeDriverManager::driver_candidate_paths();
  out(fmt::format("Searching for ChromeDriver in {} possible locations...\n", paths.size()));
  for (const auto& p : paths) {
    if (p.empty()) continue;
    out(fmt::format("Checking ChromeDriver path: {}\n", p.string()));
    const auto file = platform::absolute_once(p);
    if (!file || !platform::is_executable_file(*file)) continue;
    if (const auto why = platform::why_untrusted(*file)) {
      const std::string text = fmt::format("ChromeDriver at {} passed over: {}", file->string(), *why);
      out("⚠️ " + text + "\n");
      log_warn(text);
      continue;
    }
    out(fmt::format("✅ Found ChromeDriver at: {}\n", file->string()));
    return *file;
  }
  throw ServiceError("ChromeDriver not found in any expected location. Please ensure Chrome setup is completed.");
}

// The service's port: the first of the range where the front can listen.
// The front keeps the port from here on, so nothing can take it before the
// driver is up.
std::pair<std::shared_ptr<platform::LoopbackFront>, std::uint16_t> bind_front() {
  for (unsigned p = ChromeDriverManager::kFirstPort; p <= ChromeDriverManager::kLastPort; ++p)
    if (auto bound = platform::LoopbackFront::bind(static_cast<std::uint16_t>(p), front_rules()))
      return {std::move(bound), static_cast<std::uint16_t>(p)};
  throw ServiceError("No available ports found in range 9515-9600");
}

// The driver listens on a hidden port and serves only under a secret path
// that the front puts in front of every request it passes on: a page that
// finds the hidden port has no path to send to.
std::string secret_base() {
  try {
    return platform::secret_path_prefix();
  } catch (const std::exception& e) {
    throw ServiceError(fmt::format("Failed to start ChromeDriver: {}", e.what()));
  }
}

// A driver that is running but not recorded yet: killed when the start
// fails before it is recorded.
struct LaunchedDriver {
  platform::Child child;
  std::uint16_t port = 0;                             // the hidden port
  std::shared_ptr<platform::PrivateNetwork> network;  // null: our own network
  std::optional<platform::DriverGuard> connection_guard;  // in our own network
  bool recorded = false;

  LaunchedDriver() = default;
  LaunchedDriver(LaunchedDriver&&) = default;
  LaunchedDriver& operator=(LaunchedDriver&&) = default;
  ~LaunchedDriver() {
    if (!recorded && child.pid() > 0) child.kill();
  }
};

// One spawn of the driver on `hidden`, in a private network when `isolate`
// (cleared when the system gives none, and then nothing is started).
std::optional<LaunchedDriver> spawn_driver(const fs::path& driver, std::uint16_t hidden, const std::string& base,
                                           const std::string& relay_name, bool& isolate) {
  // Nobody reads the driver's output: it goes to /dev/null so that it can
  // never fill a pipe and stall the driver.
  platform::SpawnOptions options;
  options.out = platform::Output::Null;
  options.err = platform::Output::Null;
  // The driver and its browsers end with this program, even when it is
  // killed.
  options.end_with_parent = true;
  const std::vector<std::string> argv = {driver.string(), fmt::format("--port={}", hidden),
                                         fmt::format("--url-base={}", base)};
  LaunchedDriver launched;
  launched.port = hidden;
  try {
    if (isolate) {
      options.extra_env.push_back(fmt::format("{}={}", platform::kBrowserRelaySocketVariable, relay_name));
      platform::PrivateChild started = platform::spawn_in_private_network(argv, options);
      if (!started.network) {
        isolate = false;
        log_warn(fmt::format("ChromeDriver runs without a private network ({}): its own port is on this "
                             "machine's loopback, on a port that browsers refuse to send to",
                             started.refused));
        return std::nullopt;
      }
      launched.child = std::move(started.child);
      launched.network = std::move(started.network);
    } else {
      // On our own loopback the driver's port is open to every account of
      // the machine: the guard in the driver lets only this user's programs
      // through.
      launched.connection_guard = platform::DriverGuard::prepare(options);
      launched.child = platform::spawn(argv, options);
      launched.connection_guard->spawned();
    }
  } catch (const platform::ProcessError& e) {
    throw ServiceError(fmt::format("Failed to start ChromeDriver: {}", e.what()));
  }
  return launched;
}

// Starts the driver and gives it the start wait. In a private network the
// driver's port is out of every page's and every other account's reach;
// without one, the hidden port can be taken between its choice and the
// driver's own bind (another program starting at the same moment): a driver
// that fails at once while its port is now in use is started again on
// another one.
LaunchedDriver launch_driver(const fs::path& driver, const std::uint16_t service_port, const std::string& base,
                             const std::string& relay_name, bool isolate) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    std::vector<std::string> passed_over;
    const auto hidden = hidden_port(!isolate, passed_over);
    report_passed_over(passed_over);
    if (!hidden && isolate) throw ServiceError("Failed to start ChromeDriver: no free port on 127.0.0.1 for the driver");
    if (!hidden)
      throw ServiceError(fmt::format(
          "Failed to start ChromeDriver: every port of 127.0.0.1 that browsers refuse to send to ({}) is in use, "
          "and on any other port web pages could reach the driver",
          blocked_ports_text()));
    out(fmt::format("🚀 Starting ChromeDriver from path: {} on port {}\n", driver.string(), service_port));
    std::optional<LaunchedDriver> launched = spawn_driver(driver, *hidden, base, relay_name, isolate);
    if (!launched) continue;  // no private network: again, in our own

    out("⏳ Waiting for ChromeDriver to start...\n");
    std::this_thread::sleep_for(kStartWait);

    std::optional<platform::ExitStatus> ended;
    try {
      ended = launched->child.try_wait();
    } catch (const platform::ProcessError& e) {
      out(fmt::format("❌ Error checking ChromeDriver process: {}\n", e.what()));
      throw ServiceError(fmt::format("Error checking ChromeDriver process: {}", e.what()));
    }
    if (!ended) return std::move(*launched);
    std::string cause;
    if (!isolate && !ended->success()) {
      const platform::LoopbackPortUse use = platform::loopback_port_use(*hidden);
      if (!use.free()) {
        cause = fmt::format("its port {} is now in use on {} by another program", *hidden, held_on(use));
        if (attempt < kAttempts) {
          const std::string text = fmt::format("ChromeDriver exited at once and {}; trying another port", cause);
          out("⚠️ " + text + "\n");
          log_warn(text);
          continue;
        }
      }
    }
    const std::string text = cause.empty()
                                 ? fmt::format("ChromeDriver exited immediately with status: {}", ended->text())
                                 : fmt::format("ChromeDriver exited immediately with status: {} ({})", ended->text(), cause);
    out("❌ " + text + "\n");
    if (!cause.empty()) log_warn(text);
    throw ServiceError(text);
  }
}

// Says in the log who can reach the driver's own port.
void log_reach(LaunchedDriver& launched) {
  if (launched.network) {
    log_info("ChromeDriver runs in a private network: only this program reaches its port");
  } else if (launched.connection_guard && launched.connection_guard->loaded(kGuardReportWait)) {
    log_info(fmt::format("ChromeDriver listens on 127.0.0.1:{}, a port that browsers refuse to send to; it accepts "
                         "connections only from programs of this user",
                         launched.port));
  } else {
    log_warn(fmt::format("ChromeDriver listens on 127.0.0.1:{}, a port that browsers refuse to send to, without its "
                         "connection guard ({}): any program of any account of this machine can reach it there and "
                         "have it start programs as this user",
                         launched.port, launched.connection_guard ? launched.connection_guard->refused() : std::string("not prepared")));
  }
}

ServiceAnswer start_locked(std::optional<ChromeDriverProcess>& recorded, const ServiceOptions& options) {
  if (recorded) {
    out("ChromeDriver service is already running\n");
    return {"ChromeDriver is already running", recorded->port};
  }
  const fs::path driver = find_driver(options.candidates);
  auto [front, port] = bind_front();
  const std::string base = secret_base();
  const std::string relay_name = "quenvart-browser-relay-" + platform::new_uuid_v4();
  LaunchedDriver launched = launch_driver(driver, port, base, relay_name, options.private_network);

  std::shared_ptr<BrowserRelay> relay;
  try {
    if (launched.network) relay = BrowserRelay::start(*launched.network, relay_name);
  } catch (const platform::ProcessError& e) {
    throw ServiceError(fmt::format("Failed to start ChromeDriver: {}", e.what()));
  }
  log_reach(launched);
  try {
    platform::SocketSource source;
    if (launched.network) source = [network = launched.network](int) { return network->tcp_socket(); };
    front->start(launched.port, base, std::move(source));
  } catch (const std::exception& e) {
    throw ServiceError(fmt::format("Failed to start ChromeDriver: {}", e.what()));
  }
  out("✅ ChromeDriver process is running successfully\n");
  watch_driver(launched.child.pid(), front, launched.network);
  launched.recorded = true;
  recorded = ChromeDriverProcess{std::move(launched.child), port, std::move(front), std::move(launched.network),
                                 std::move(relay), {}};
  std::string text = fmt::format("✅ ChromeDriver started successfully on port {}", port);
  out(text + "\n");
  return {std::move(text), port};
}

}  // namespace

std::vector<fs::path> ChromeDriverManager::driver_candidate_paths() {
  const std::string name = get_chromedriver_filename();
  const auto data = platform::user_data_dir();
  const auto local = platform::local_data_dir();
  std::vector<fs::path> paths;
  paths.push_back(data ? *data / platform::kAppIdentifier / "chromedriver" / name : fs::path());
  const char* sweep[] = {"com.quenvart", "quenvart", "Quenvart", "com.wkshell.quenvart", "Wkshell"};
  for (const auto& base : {local, data}) {
    if (!base) continue;
    for (const char* folder : sweep) {
      paths.push_back(*base / folder / "chromedriver" / name);
      paths.push_back(*base / folder / name);
    }
  }
  paths.emplace_back("/usr/local/bin/chromedriver");
  paths.emplace_back("/opt/homebrew/bin/chromedriver");
  paths.emplace_back("/usr/bin/chromedriver");
  paths.emplace_back("./chromedriver");
  return paths;
}

ServiceAnswer ChromeDriverManager::start_chromedriver(const ServiceOptions& options) {
  out("=== ChromeDriver Service Start Requested ===\n");
  return with_slot([&](std::optional<ChromeDriverProcess>& recorded) { return start_locked(recorded, options); });
}

std::string ChromeDriverManager::start_chromedriver_service(const ServiceOptions& options) {
  return start_chromedriver(options).text;
}

std::string ChromeDriverManager::stop_chromedriver_service() {
  return with_slot([](std::optional<ChromeDriverProcess>& recorded) -> std::string {
    if (!recorded) return "ChromeDriver was not running";
    ChromeDriverProcess process = std::move(*recorded);
    recorded.reset();
    out("Stopping ChromeDriver process...\n");
    end_driver(process);
    return "ChromeDriver stopped successfully";
  });
}

std::string ChromeDriverManager::get_chromedriver_service_status() {
  return with_slot([](std::optional<ChromeDriverProcess>& recorded) -> std::string {
    if (recorded) return fmt::format("ChromeDriver is running on port {}", recorded->port);
    return "ChromeDriver is not running";
  });
}

std::string ChromeDriverManager::get_chromedriver_service_url() {
  return with_slot([](std::optional<ChromeDriverProcess>& recorded) -> std::string {
    if (!recorded) throw ServiceError("ChromeDriver service is not running");
    return fmt::format("http://127.0.0.1:{}", recorded->port);
  });
}

ServiceAnswer ChromeDriverManager::ensure_chromedriver(const ServiceOptions& options) {
  const std::optional<std::uint16_t> running = with_slot([](std::optional<ChromeDriverProcess>& recorded) {
    return recorded ? std::optional<std::uint16_t>(recorded->port) : std::nullopt;
  });
  if (running) return {"ChromeDriver is already running", *running};
  return start_chromedriver(options);
}

std::string ChromeDriverManager::ensure_chromedriver_service_running(const ServiceOptions& options) {
  return ensure_chromedriver(options).text;
}

std::optional<std::filesystem::path> ChromeDriverManager::browser_relay(const std::filesystem::path& chrome) {
  return with_slot([&](std::optional<ChromeDriverProcess>& recorded) -> std::optional<fs::path> {
    if (!recorded || !recorded->relay) return std::nullopt;
    const auto program = platform::helper_program(platform::kBrowserRelayHelper);
    if (!program) throw ServiceError("Failed to start the browser: the browser relay program is not installed");
    recorded->relay->allow(chrome);
    return program;
  });
}

void ChromeDriverManager::bridge_to_driver(const platform::TcpAddress& address, platform::StartedProcess browser) {
  with_slot([&](std::optional<ChromeDriverProcess>& recorded) {
    if (!recorded || !recorded->network) return;
    for (const auto& bridge : recorded->bridges)
      if (bridge->address() == address) return bridge->pass_to(browser);
    try {
      recorded->bridges.push_back(PortBridge::start(*recorded->network, address, browser));
    } catch (const platform::ProcessError& e) {
      throw ServiceError(fmt::format("Failed to reach {} from ChromeDriver: {}", address.text(), e.what()));
    }
  });
}

bool ChromeDriverManager::end_unanswering(std::uint16_t port, const std::string& why) {
  return with_slot([&](std::optional<ChromeDriverProcess>& recorded) {
    if (!recorded || recorded->port != port) return false;
    ChromeDriverProcess process = std::move(*recorded);
    recorded.reset();
    const std::string text = fmt::format(
        "ChromeDriver on port {} has stopped answering ({}); it is stopped and a new one is started when needed",
        port, why);
    out("⚠️ " + text + "\n");
    log_warn(text);
    end_driver(process);
    return true;
  });
}

std::optional<ChromeDriverProcess> ChromeDriverManager::take_chromedriver_process() {
  return with_slot([](std::optional<ChromeDriverProcess>& recorded) {
    std::optional<ChromeDriverProcess> taken = std::move(recorded);
    recorded.reset();
    return taken;
  });
}

}  // namespace quenvart::chrome_manager
