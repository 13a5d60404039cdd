// The browser session of a run: the driver service and its address, Chrome,
// the profile, the capabilities of New Session, attaching to our own browser
// through its debugging socket, and the session's implicit wait.
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "chrome_manager/driver_network.hpp"
#include "chrome_manager/owned_browsers.hpp"
#include "chrome_manager/service.hpp"
#include "logging.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/console.hpp"
#include "platform/http.hpp"
#include "platform/process_checks.hpp"
#include "platform/runtime.hpp"
#include "platform/utf8.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/debugging_port.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/profile.hpp"

namespace quenvart::scrapper {

using webdriver::RequestInterrupted;
using webdriver::WebDriverError;

namespace {

// An optional leading "+", then decimal digits only, within 0..65535.
std::optional<std::uint16_t> read_u16(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::filesystem::path ScrapperExecutor::browser_session_user_data_dir() {
  return scrapper::browser_session_user_data_dir();
}

json ScrapperExecutor::build_capabilities(const BrowserConfig& settings, const std::optional<std::string>& debugger_address,
                                          const std::filesystem::path& chrome, const std::filesystem::path& profile,
                                          const std::optional<std::filesystem::path>& relay) const {
  const bool attach = debugger_address.has_value();
  json args = json::array();
  json chrome_options = json::object();
  if (attach) {
    chrome_options["debuggerAddress"] = *debugger_address;
  } else if (relay) {
    chrome_options["binary"] = platform::path_utf8(*relay);
    args.push_back(chrome_manager::BrowserRelay::browser_switch(chrome));
  } else {
    chrome_options["binary"] = platform::path_utf8(chrome);
  }
  if (!attach) {
    args.push_back(fmt::format("--user-data-dir={}", platform::path_utf8(profile)));
    args.push_back("--enable-features=VizDisplayCompositor");
    args.push_back("--profile-directory=Default");
  }
  if (settings.headless) args.push_back("--headless");
  if (settings.window_size)
    args.push_back(fmt::format("--window-size={},{}", (*settings.window_size)[0], (*settings.window_size)[1]));
  if (settings.user_agent) args.push_back(fmt::format("--user-agent={}", *settings.user_agent));

  json caps = json::object();
  caps["browserName"] = "chrome";
  if (settings.proxy) {
    const auto& p = *settings.proxy;
    const std::string address = fmt::format("{}:{}", p.host, p.port);
    json proxy = json::object();
    proxy["proxyType"] = "manual";
    switch (p.proxy_type) {
      case ProxyType::Http:
        platform::console::print("🔗 Configuring HTTP proxy: {}\n", address);
        proxy["httpProxy"] = address;
        proxy["sslProxy"] = address;
        break;
      case ProxyType::Https:
        platform::console::print("🔗 Configuring HTTPS proxy: {}\n", address);
        proxy["sslProxy"] = address;
        break;
      case ProxyType::Socks4:
        platform::console::print("🔗 Configuring SOCKS4 proxy: {} (IP whitelisting)\n", address);
        proxy["socksProxy"] = address;
        proxy["socksVersion"] = 4;
        break;
      case ProxyType::Socks5:
        platform::console::print("🔗 Configuring SOCKS5 proxy: {} (IP whitelisting)\n", address);
        proxy["socksProxy"] = address;
        proxy["socksVersion"] = 5;
        break;
    }
    caps["proxy"] = proxy;
  }
  for (const char* a : {"--disable-dev-shm-usage", "--disable-blink-features=AutomationControlled",
                        "--disable-extensions", "--no-first-run", "--disable-default-apps",
                        "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
                        "--disable-renderer-backgrounding"})
    args.push_back(a);
  std::vector<std::string> extra;
  // A browser the driver starts talks to it through pipes: without this the
  // driver gives it a DevTools port on the loopback, which every local
  // program of any account can find and drive for as long as the run lasts.
  if (!attach) extra.emplace_back("--remote-debugging-pipe");
  if (!attach) platform::add_root_chrome_flags(extra);
  extra.insert(extra.end(), options_.extra_chrome_args.begin(), options_.extra_chrome_args.end());
  for (const auto& a : extra) args.push_back(a);
  chrome_options["args"] = args;
  caps["goog:chromeOptions"] = chrome_options;
  // The client's defaults for a new session.
  caps["timeouts"] = json{{"implicit", 0}, {"pageLoad", 60000}, {"script", 60000}};
  return caps;
}

std::optional<DebuggingSocket> ScrapperExecutor::attachable_browser(const std::filesystem::path& profile) const {
  // Only the browser that runs on our own profile, and only through a
  // socket that it holds itself, at that socket's address: the probe, the
  // driver and a private network's bridge all go there and nowhere else.
  auto socket = profile_browser_socket(profile, options_.debugging_port);
  if (!socket) return std::nullopt;

  platform::HttpRequest req;
  req.url = fmt::format("http://{}/json/version", socket->address.text());
  req.ignore_proxy = true;
  req.timeout = std::chrono::milliseconds(2000);
  req.connect_timeout = std::chrono::milliseconds(1000);
  req.max_body_bytes = 64 * 1024;
  const auto& guard = webdriver::GuardScope::current();
  req.should_abort = guard.should_abort;
  try {
    if (!platform::http_request(req).ok()) return std::nullopt;
    return socket;
  } catch (const platform::HttpError& e) {
    if (e.reason() == platform::HttpError::Reason::Aborted) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
    return std::nullopt;
  }
}

DriverSession ScrapperExecutor::get_or_create_driver(const std::string& session_id,
                                                     const std::optional<BrowserConfig>& config) {
  if (auto live = live_session(session_id)) return *live;
  const std::string driver_url = driver_address();
  const std::filesystem::path chrome = chrome_binary();
  const BrowserConfig settings = session_settings(config);

  // Attach to our own browser, or start a new one on the profile (or on a
  // temporary one while the profile is held).
  const std::filesystem::path profile = options_.profile_dir ? options_.profile_dir() : browser_session_user_data_dir();
  const std::optional<DebuggingSocket> attach = settings.headless ? std::nullopt : attachable_browser(profile);
  const std::shared_ptr<ProfileLease> lease = attach ? nullptr : lease_profile(profile);
  std::optional<std::string> debugger_address;
  if (attach) {
    debugger_address = attach->address.text();
    log_info(fmt::format("Attaching to existing browser session at {}", *debugger_address));
  }
  // A driver in a private network starts Chrome through its relay, and
  // reaches our browser's debugging socket through a bridge to that socket.
  std::optional<std::filesystem::path> relay;
  if (!options_.driver_url) {
    try {
      if (attach) chrome_manager::ChromeDriverManager::bridge_to_driver(attach->address, attach->browser);
      else relay = chrome_manager::ChromeDriverManager::browser_relay(chrome);
    } catch (const std::exception& e) {
      if (lease) lease->finish();
      throw CommandFailure(e.what());
    }
  }
  const json caps = build_capabilities(settings, debugger_address, chrome, lease ? lease->folder() : profile, relay);

  DriverSession created{open_session(driver_url, caps, lease), std::chrono::milliseconds(0), lease};
  apply_time_limit(created, settings, session_id);
  record_session(session_id, created);
  return created;
}

// The session of the id while it answers; one that no longer does leaves the
// table and quits in the background.
std::optional<DriverSession> ScrapperExecutor::live_session(const std::string& session_id) {
  std::optional<DriverSession> existing;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(session_id);
    if (it != sessions_.end()) existing = it->second;
  }
  if (!existing) return std::nullopt;
  try {
    existing->session->current_url();
    return existing;
  } catch (const WebDriverError&) {
    {
      std::lock_guard lock(sessions_mutex_);
      auto it = sessions_.find(session_id);
      if (it != sessions_.end() && it->second.session == existing->session) sessions_.erase(it);
    }
    quit_in_background(std::move(*existing), session_id);
    return std::nullopt;
  }
}

// The driver service, started when it does not run, and its address.
std::string ScrapperExecutor::driver_address() const {
  if (options_.driver_url) return options_.driver_url();
  chrome_manager::ServiceAnswer service;
  try {
    service = chrome_manager::ChromeDriverManager::ensure_chromedriver(options_.service);
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to ensure ChromeDriver service: {}", e.what()));
    throw CommandFailure(fmt::format("Failed to start ChromeDriver service: {}", e.what()));
  }
  log_info(fmt::format("ChromeDriver service status: {}", service.text));
  return fmt::format("http://localhost:{}", service.port);
}

std::filesystem::path ScrapperExecutor::chrome_binary() const {
  std::filesystem::path chrome;
  try {
    chrome = options_.chrome_binary ? options_.chrome_binary() : ChromeManager::detect_chrome_binary();
  } catch (const std::exception& e) {
    throw CommandFailure(e.what());
  }
  log_info(fmt::format("Using Chrome binary: {}", platform::debug_quote(chrome.string())));
  return chrome;
}

// The run's settings, or a visible 1920x1080 window with a 30-minute limit.
BrowserConfig ScrapperExecutor::session_settings(const std::optional<BrowserConfig>& config) {
  if (config) return *config;
  BrowserConfig settings;
  settings.headless = false;
  settings.window_size = std::array<std::uint32_t, 2>{1920, 1080};
  settings.timeout = 1800;
  return settings;
}

std::shared_ptr<ProfileLease> ScrapperExecutor::lease_profile(const std::filesystem::path& profile) {
  try {
    return ProfileLease::acquire(profile);
  } catch (const std::runtime_error& e) {
    throw CommandFailure(e.what());
  }
}

// New Session; the browser the driver started is ours to end with the session.
std::shared_ptr<webdriver::WebDriverSession> ScrapperExecutor::open_session(
    const std::string& driver_url, const json& caps, const std::shared_ptr<ProfileLease>& lease) const {
  log_info(fmt::format("Connecting to ChromeDriver at: {}", driver_url));
  std::shared_ptr<webdriver::WebDriverSession> session;
  try {
    session = webdriver::WebDriverSession::create(driver_url, caps);
  } catch (const WebDriverError& e) {
    // A driver that starts no browser and says nothing may be hung: the next
    // run must not wait on it too.
    if (e.unanswered()) check_unanswered_driver(driver_url);
    if (lease) lease->finish();
    throw CommandFailure(fmt::format(
        "Failed to create WebDriver session: {}. Make sure ChromeDriver is compatible with your Chrome version.",
        e.what()));
  } catch (...) {
    if (lease) lease->finish();
    throw;
  }
  if (lease) {
    const json& pid = session->capabilities().is_object() ? session->capabilities().value("goog:processID", json())
                                                          : json();
    const auto holder = chrome_manager::profile_holder(lease->folder());
    if (pid.is_number_integer() && pid.get<std::int64_t>() > 0) {
      // A driver in a private network knows the relay it started as its
      // browser; ours to end is the browser itself, which holds the profile.
      const auto reported = static_cast<pid_t>(pid.get<std::int64_t>());
      lease->adopt(holder && chrome_manager::relay_of(*holder) == reported ? *holder : reported);
    } else if (holder) {
      lease->adopt(*holder);
    }
  }
  return session;
}

// The run's time limit becomes the session's implicit wait; a session that
// refuses it quits in the background.
void ScrapperExecutor::apply_time_limit(DriverSession& created, const BrowserConfig& settings,
                                        const std::string& session_id) {
  if (!settings.timeout) return;
  const std::uint64_t ms = *settings.timeout > std::numeric_limits<std::uint64_t>::max() / 1000
                               ? std::numeric_limits<std::uint64_t>::max()
                               : *settings.timeout * 1000;
  // The driver keeps implicit waits in a signed 64-bit count of ms.
  const std::uint64_t capped = std::min<std::uint64_t>(ms, 9007199254740991ull);
  try {
    webdriver::Timeouts t;
    t.implicit_ms = capped;
    created.session->set_timeouts(t);
  } catch (const WebDriverError& e) {
    quit_in_background(created, session_id);
    throw CommandFailure(e.what());
  } catch (const RequestInterrupted&) {
    quit_in_background(created, session_id);
    throw;
  }
  created.implicit_wait = std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

// The session goes into the table; one it replaces quits in the background.
void ScrapperExecutor::record_session(const std::string& session_id, const DriverSession& created) {
  std::optional<DriverSession> replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(session_id);
    if (it != sessions_.end()) replaced = std::move(it->second);
    sessions_[session_id] = created;
  }
  if (replaced && replaced->session && replaced->session != created.session)
    quit_in_background(std::move(*replaced), session_id);
}

}  // namespace quenvart::scrapper

namespace quenvart::scrapper {

DriverSession ScrapperExecutor::open_for_run(const std::string& session_id, const std::optional<BrowserConfig>& config,
                                             const std::shared_ptr<const CancelFlag>& cancel) {
  // What the set-up's worker and the run's thread share: whichever lets go
  // last frees it.
  struct Opening {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool abandoned = false;
    std::optional<DriverSession> session;
    std::exception_ptr error;
  };
  auto opening = std::make_shared<Opening>();
  {
    std::lock_guard lock(openings_mutex_);
    ++openings_;
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.session_time_limit;
  platform::TaskRuntime::get().spawn([this, opening, session_id, config, deadline] {
    std::optional<DriverSession> opened;
    std::exception_ptr error;
    {
      // Not aborted on cancellation: a session that the driver is creating
      // would be left open, so it is opened to the end and quit instead.
      webdriver::RequestGuard guard;
      guard.deadline = deadline;
      webdriver::GuardScope scope(guard);
      try {
        opened = get_or_create_driver(session_id, config);
      } catch (...) {
        error = std::current_exception();
      }
    }
    bool abandoned = false;
    {
      std::lock_guard lock(opening->mutex);
      abandoned = opening->abandoned;
      opening->session = std::move(opened);
      opening->error = error;
      opening->done = true;
    }
    opening->done_cv.notify_all();
    if (abandoned && opening->session) {
      // The run was cancelled meanwhile: the session it will never use leaves
      // the table (unless another call took its place) and quits.
      std::optional<DriverSession> removed;
      {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(session_id);
        if (it != sessions_.end() && it->second.session == opening->session->session) {
          removed = std::move(it->second);
          sessions_.erase(it);
        }
      }
      if (removed) quit_in_background(std::move(*removed), session_id);
    }
    std::lock_guard lock(openings_mutex_);
    if (--openings_ == 0) openings_done_.notify_all();
  });

  // The run waits for the set-up, for its cancellation and for the session
  // limit, whichever comes first.
  std::unique_lock lock(opening->mutex);
  while (!opening->done) {
    const bool cancelled = cancel && cancel->is_set();
    if (cancelled || std::chrono::steady_clock::now() >= deadline) {
      opening->abandoned = true;
      throw RequestInterrupted(cancelled ? RequestInterrupted::Reason::Aborted
                                         : RequestInterrupted::Reason::DeadlineReached);
    }
    opening->done_cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (opening->error) std::rethrow_exception(opening->error);
  return *opening->session;
}

std::optional<std::string> ScrapperExecutor::check_unanswered_driver(const std::string& server) const {
  try {
    // Its own bound only: neither the step's end nor a cancellation decides
    // whether the driver is alive.
    webdriver::GuardScope scope(webdriver::RequestGuard{});
    webdriver::webdriver_status(server, options_.driver_status_bound);
    log_warn(fmt::format("A request of the browser session went unanswered, but ChromeDriver at {} answers: its "
                         "browser or page stopped answering",
                         server));
    return std::nullopt;
  } catch (const WebDriverError& e) {
    log_error(fmt::format("ChromeDriver at {} does not answer its status either: {}", server, e.what()));
  }
  const std::string text = fmt::format(
      "Lost connection to the browser driver ({}): it stopped answering and was stopped; the next run starts a new one",
      server);
  if (options_.driver_url) return text;  // a driver of the caller's: not ours to stop
  const auto colon = server.rfind(':');
  const auto port = colon == std::string::npos ? std::nullopt : read_u16(server.substr(colon + 1));
  if (port) {
    try {
      chrome_manager::ChromeDriverManager::end_unanswering(*port, "a request and then its status went unanswered");
    } catch (const std::exception& e) {
      log_error(fmt::format("Failed to stop ChromeDriver on port {}: {}", *port, e.what()));
    }
  }
  return text;
}

}  // namespace quenvart::scrapper
