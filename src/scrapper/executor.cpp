#include "scrapper/executor.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "chrome_manager/service.hpp"
#include "logging.hpp"
#include "platform/browsers.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/console.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/profile.hpp"

namespace quenvart::scrapper {

using platform::RequestInterrupted;
using platform::WebDriverError;
using std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kDefaultDriverPort = 9515;

// Seconds between two instants, as a floating-point number.
double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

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

// Quits the session in the background; its browser, when the session
// started one, is ended afterwards if the quit did not close it.
void quit_in_background(DriverSession driver, std::string session_id) {
  if (driver.profile) driver.profile->closing();
  platform::TaskRuntime::get().spawn([driver = std::move(driver), session_id = std::move(session_id)] {
    try {
      if (driver.session) driver.session->quit();
      platform::console::print("✅ Browser session {} closed during cleanup\n", session_id);
    } catch (const std::exception& e) {
      platform::console::eprint("Warning: Failed to quit browser session {}: {}\n", session_id, e.what());
    }
    if (driver.profile) driver.profile->finish();
  });
}

std::uint32_t percent(std::uint64_t count, std::uint64_t total) {
  if (total == 0) return 0;
  // Nearest integer, halves away from zero; at most 100.
  const long double p = static_cast<long double>(count) * 100.0L / static_cast<long double>(total);
  const long double r = std::floor(p + 0.5L);
  return r >= 100.0L ? 100u : static_cast<std::uint32_t>(r);
}

}  // namespace

std::string describe_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms > 0 && ms % 60000 == 0) {
    const auto minutes = ms / 60000;
    return fmt::format("{} {}", minutes, minutes == 1 ? "minute" : "minutes");
  }
  if (ms % 1000 == 0) {
    const auto s = ms / 1000;
    return fmt::format("{} {}", s, s == 1 ? "second" : "seconds");
  }
  return fmt::format("{} seconds", format_seconds(static_cast<double>(ms) / 1000.0));
}

ScrapperExecutor::ScrapperExecutor() : ScrapperExecutor(EngineOptions{}) {}

ScrapperExecutor::ScrapperExecutor(EngineOptions options)
    : options_(std::move(options)), command_dictionary_(get_command_dictionary()) {}

// --- tables ----------------------------------------------------------------------------

void ScrapperExecutor::cancel_execution(const std::string& session_id) {
  std::lock_guard lock(cancel_mutex_);
  auto it = cancel_flags_.find(session_id);
  if (it == cancel_flags_.end()) throw CommandFailure(fmt::format("Session not found: {}", session_id));
  it->second->set();
  platform::console::print("🛑 Cancellation signal sent for session: {}\n", session_id);
}

std::optional<DriverSession> ScrapperExecutor::take_session(const std::string& session_id) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  DriverSession s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

void ScrapperExecutor::cleanup_session(const std::string& session_id) {
  {
    std::lock_guard lock(cancel_mutex_);
    cancel_flags_.erase(session_id);
  }
  auto removed = take_session(session_id);
  if (removed && removed->session) quit_in_background(std::move(*removed), session_id);
}

void ScrapperExecutor::close_session(const std::string& session_id) {
  auto removed = take_session(session_id);
  if (!removed || !removed->session) return;
  if (removed->profile) removed->profile->closing();
  try {
    removed->session->quit();
  } catch (...) {
    if (removed->profile) removed->profile->finish();
    throw;
  }
  if (removed->profile) removed->profile->finish();
}

bool ScrapperExecutor::has_session(const std::string& session_id) const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.count(session_id) > 0;
}

bool ScrapperExecutor::has_cancel_flag(const std::string& session_id) const {
  std::lock_guard lock(cancel_mutex_);
  return cancel_flags_.count(session_id) > 0;
}

void ScrapperExecutor::emit_execution_progress(AppHandle* app, const ExecutionProgressEvent& event) {
  if (!app) return;
  try {
    app->emit("scrapper-progress", record::write(event));
  } catch (const std::exception& e) {
    log_error(fmt::format("Failed to emit scraper progress: {}", e.what()));
  }
}

std::optional<std::string> ScrapperExecutor::get_block_id(const CommandExecution& command) {
  if (!command.parameters.is_object()) return std::nullopt;
  auto it = command.parameters.find("__block_id");
  if (it == command.parameters.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// --- browser session ------------------------------------------------------------------------

std::filesystem::path ScrapperExecutor::browser_session_user_data_dir() {
  return scrapper::browser_session_user_data_dir();
}

std::uint16_t ScrapperExecutor::driver_port(const std::string& ensure_text,
                                            const std::function<std::string()>& service_url) {
  if (ensure_text.find("port") != std::string::npos) {
    const std::string sep = "port ";
    const auto first = ensure_text.find(sep);
    if (first == std::string::npos) return kDefaultDriverPort;
    const auto begin = first + sep.size();
    const auto next = ensure_text.find(sep, begin);
    const std::string piece = ensure_text.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
    return read_u16(piece).value_or(kDefaultDriverPort);
  }
  try {
    const std::string url = service_url ? service_url() : std::string();
    const auto colon = url.rfind(':');
    if (colon == std::string::npos) return kDefaultDriverPort;
    return read_u16(std::string_view(url).substr(colon + 1)).value_or(kDefaultDriverPort);
  } catch (const std::exception&) {
    return kDefaultDriverPort;
  }
}

json ScrapperExecutor::build_capabilities(const BrowserConfig& settings, bool attach, const std::filesystem::path& chrome,
                                          const std::filesystem::path& profile) const {
  json args = json::array();
  json chrome_options = json::object();
  if (attach) {
    chrome_options["debuggerAddress"] = options_.debugger_address;
  } else {
    chrome_options["binary"] = platform::path_utf8(chrome);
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
  if (!attach) platform::add_root_chrome_flags(extra);
  extra.insert(extra.end(), options_.extra_chrome_args.begin(), options_.extra_chrome_args.end());
  for (const auto& a : extra) args.push_back(a);
  chrome_options["args"] = args;
  caps["goog:chromeOptions"] = chrome_options;
  // The client's defaults for a new session.
  caps["timeouts"] = json{{"implicit", 0}, {"pageLoad", 60000}, {"script", 60000}};
  return caps;
}

namespace {

// Socket inodes listening on a loopback (or any) address at `port`.
std::vector<std::string> listening_inodes(std::uint16_t port) {
  std::vector<std::string> out;
  const std::string hex_port = fmt::format("{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || local.substr(colon + 1) != hex_port) continue;
      out.push_back(inode);
    }
  }
  return out;
}

// Whether process `pid` holds one of the listening sockets of `port`.
bool process_listens_on(pid_t pid, std::uint16_t port) {
  const auto inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  // The process may end while its descriptors are listed: every step takes an
  // error code instead of throwing.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
    if (lec || target.rfind("socket:[", 0) != 0) continue;
    const std::string inode = target.substr(8, target.size() - 9);
    for (const auto& i : inodes)
      if (i == inode) return true;
  }
  return false;
}

std::string trimmed_line(std::istream& in) {
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

bool ScrapperExecutor::attachable_browser(const std::filesystem::path& profile) const {
  // Attach only to the browser that runs on our own profile: either the one
  // holding the profile's lock is the process listening on the debugging
  // port, or the profile's DevToolsActivePort names the port and the
  // listener's browser endpoint.
  const std::string& address = options_.debugger_address;
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string port = address.substr(colon + 1);
  const auto port_number = read_u16(port);
  if (!port_number) return false;

  std::string endpoint_line;
  bool ours = false;
  if (auto pid = platform::profile_holder(profile)) ours = process_listens_on(*pid, *port_number);
  if (!ours) {
    std::ifstream in(profile / "DevToolsActivePort");
    if (!in) return false;
    const std::string port_line = trimmed_line(in);
    endpoint_line = trimmed_line(in);
    if (port_line != port || endpoint_line.empty()) return false;
  }

  platform::HttpRequest req;
  req.url = fmt::format("http://{}/json/version", address);
  req.ignore_proxy = true;
  req.timeout = std::chrono::milliseconds(2000);
  req.connect_timeout = std::chrono::milliseconds(1000);
  req.max_body_bytes = 64 * 1024;
  const auto& guard = platform::GuardScope::current();
  req.should_abort = guard.should_abort;
  try {
    auto resp = platform::http_request(req);
    if (!resp.ok()) return false;
    // The listener must be that browser: its endpoint is the one in the file.
    if (ours) return true;
    json v = json::parse(resp.body, nullptr, false);
    if (!v.is_object() || !v.contains("webSocketDebuggerUrl") || !v["webSocketDebuggerUrl"].is_string()) return false;
    const std::string ws = v["webSocketDebuggerUrl"].get<std::string>();
    return ws.size() >= endpoint_line.size() && ws.compare(ws.size() - endpoint_line.size(), endpoint_line.size(),
                                                           endpoint_line) == 0;
  } catch (const platform::HttpError& e) {
    if (e.reason() == platform::HttpError::Reason::Aborted) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
    return false;
  }
}

DriverSession ScrapperExecutor::get_or_create_driver(const std::string& session_id,
                                                     const std::optional<BrowserConfig>& config) {
  // 1. Reuse while it answers.
  std::optional<DriverSession> existing;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(session_id);
    if (it != sessions_.end()) existing = it->second;
  }
  if (existing) {
    try {
      existing->session->current_url();
      return *existing;
    } catch (const WebDriverError&) {
      {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(session_id);
        if (it != sessions_.end() && it->second.session == existing->session) sessions_.erase(it);
      }
      quit_in_background(std::move(*existing), session_id);
    }
  }

  // 2-3. The driver service and its address.
  std::string driver_url;
  if (options_.driver_url) {
    driver_url = options_.driver_url();
  } else {
    std::string status;
    try {
      status = chrome_manager::ChromeDriverManager::ensure_chromedriver_service_running();
    } catch (const std::exception& e) {
      log_error(fmt::format("Failed to ensure ChromeDriver service: {}", e.what()));
      throw CommandFailure(fmt::format("Failed to start ChromeDriver service: {}", e.what()));
    }
    log_info(fmt::format("ChromeDriver service status: {}", status));
    const auto port = driver_port(status, [] { return chrome_manager::ChromeDriverManager::get_chromedriver_service_url(); });
    driver_url = fmt::format("http://localhost:{}", port);
  }

  // 4. Chrome.
  std::filesystem::path chrome;
  try {
    chrome = options_.chrome_binary ? options_.chrome_binary() : ChromeManager::detect_chrome_binary();
  } catch (const std::exception& e) {
    throw CommandFailure(e.what());
  }
  log_info(fmt::format("Using Chrome binary: {}", platform::debug_quote(chrome.string())));

  // 5. Settings.
  BrowserConfig settings;
  if (config) {
    settings = *config;
  } else {
    settings.headless = false;
    settings.window_size = std::array<std::uint32_t, 2>{1920, 1080};
    settings.timeout = 1800;
  }

  // 7-8. Attach to our own browser, or start a new one on the profile (or on
  // a temporary one while the profile is held).
  const std::filesystem::path profile = options_.profile_dir ? options_.profile_dir() : browser_session_user_data_dir();
  const bool attach = !settings.headless && attachable_browser(profile);
  std::shared_ptr<ProfileLease> lease;
  if (attach) {
    log_info(fmt::format("Attaching to existing browser session at {}", options_.debugger_address));
  } else {
    try {
      lease = ProfileLease::acquire(profile);
    } catch (const std::runtime_error& e) {
      throw CommandFailure(e.what());
    }
  }
  const json caps = build_capabilities(settings, attach, chrome, lease ? lease->folder() : profile);

  // 10-11. New Session.
  log_info(fmt::format("Connecting to ChromeDriver at: {}", driver_url));
  std::shared_ptr<platform::WebDriverSession> session;
  try {
    session = platform::WebDriverSession::create(driver_url, caps);
  } catch (const WebDriverError& e) {
    if (lease) lease->finish();
    throw CommandFailure(fmt::format(
        "Failed to create WebDriver session: {}. Make sure ChromeDriver is compatible with your Chrome version.",
        e.what()));
  } catch (...) {
    if (lease) lease->finish();
    throw;
  }
  // The browser the driver started is ours to end with the session.
  if (lease) {
    const json& pid = session->capabilities().is_object() ? session->capabilities().value("goog:processID", json())
                                                          : json();
    if (pid.is_number_integer() && pid.get<std::int64_t>() > 0) {
      lease->adopt(static_cast<pid_t>(pid.get<std::int64_t>()));
    } else if (auto holder = platform::profile_holder(lease->folder())) {
      lease->adopt(*holder);
    }
  }

  // 12. The run's time limit becomes the session's implicit wait.
  DriverSession created{session, std::chrono::milliseconds(0), lease};
  if (settings.timeout) {
    const std::uint64_t ms = *settings.timeout > std::numeric_limits<std::uint64_t>::max() / 1000
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : *settings.timeout * 1000;
    // The driver keeps implicit waits in a signed 64-bit count of ms.
    const std::uint64_t capped = std::min<std::uint64_t>(ms, 9007199254740991ull);
    try {
      platform::Timeouts t;
      t.implicit_ms = capped;
      session->set_timeouts(t);
    } catch (const WebDriverError& e) {
      quit_in_background(created, session_id);
      throw CommandFailure(e.what());
    } catch (const RequestInterrupted&) {
      quit_in_background(created, session_id);
      throw;
    }
    created.implicit_wait = std::chrono::milliseconds(static_cast<std::int64_t>(capped));
  }

  // 13. Record.
  std::optional<DriverSession> replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(session_id);
    if (it != sessions_.end()) replaced = std::move(it->second);
    sessions_[session_id] = created;
  }
  if (replaced && replaced->session && replaced->session != session) quit_in_background(std::move(*replaced), session_id);
  return created;
}

// --- the walk ------------------------------------------------------------------------------------

namespace {

struct LoopContext {
  std::string start_block_id;
  std::string command;
  std::vector<std::string> inputs;
  std::size_t current_index = 0;
};

std::int64_t execution_count(const json& params) {
  if (!params.is_object()) return 1;
  auto it = params.find("__execution_count");
  if (it == params.end()) return 1;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 1 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 1;
}

bool is_start_command(const CommandExecution& c) {
  if (!c.parameters.is_object() || c.parameters.empty()) return true;
  auto it = c.parameters.find("__execution_path");
  if (it == c.parameters.end() || !it->is_string()) return true;
  return it->get_ref<const std::string&>().empty();
}

bool flag_true(const json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

// element-exists-3 → element_exists; navigate-1 → navigate; start → start.
std::string block_type(const std::string& block_id) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const auto dash = block_id.find('-', begin);
    pieces.push_back(block_id.substr(begin, dash == std::string::npos ? std::string::npos : dash - begin));
    if (dash == std::string::npos) break;
    begin = dash + 1;
  }
  if (pieces.size() == 1) return pieces[0];
  return pieces[0] + "_" + pieces[1];
}

}  // namespace

ScrapperResponse ScrapperExecutor::execute_commands(ScrapperRequest request, AppHandle* app) {
  // A. Start of a run.
  const auto run_start = steady_clock::now();
  const std::string session_id = request.session_id ? *request.session_id : platform::new_uuid_v4();
  const std::uint64_t command_count = request.commands.size();
  const std::uint64_t total = std::max<std::uint64_t>(command_count, 1);

  auto flag = std::make_shared<CancelFlag>();
  {
    std::lock_guard lock(cancel_mutex_);
    cancel_flags_[session_id] = flag;
  }
  log_info(fmt::format("🚀 Starting execution session: {}", session_id));
  log_info(fmt::format("📋 Commands to execute: {}", command_count));
  log_info("🔧 Setting up WebDriver session...");

  DriverSession driver;
  std::optional<std::string> setup_error;
  try {
    // Only the time limit bounds the set-up: a session that the driver is
    // still creating when the run is cancelled would be left open, so a
    // cancellation is seen before the first step instead.
    platform::RequestGuard guard;
    guard.deadline = steady_clock::now() + options_.session_time_limit;
    platform::GuardScope scope(guard);
    driver = get_or_create_driver(session_id, request.browser_config);
  } catch (const RequestInterrupted& e) {
    setup_error = e.reason() == RequestInterrupted::Reason::Aborted
                      ? std::string("Execution cancelled by user")
                      : fmt::format("the browser session did not open within {}", describe_limit(options_.session_time_limit));
  } catch (const std::exception& e) {
    setup_error = e.what();
  }
  if (setup_error) {
    log_error(fmt::format("❌ Failed to create WebDriver session: {}", *setup_error));
    cleanup_session(session_id);
    return ScrapperResponse{false, fmt::format("Failed to initialize browser: {}", *setup_error), nullptr, session_id};
  }
  log_info("✅ WebDriver session ready");

  std::vector<json> results;
  std::vector<std::string> logs;
  if (driver.profile && !driver.profile->note().empty()) logs.push_back("ℹ️ " + driver.profile->note());
  std::optional<std::string> stop;
  std::vector<LoopContext> loops;

  // Block index, later commands with the same id replacing earlier ones.
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < request.commands.size(); ++i)
    if (auto id = get_block_id(request.commands[i])) index[*id] = i;

  const CommandExecution* start = nullptr;
  for (const auto& c : request.commands)
    if (is_start_command(c)) {
      start = &c;
      break;
    }
  if (!start) return ScrapperResponse{false, "No starting node found in execution graph", nullptr, session_id};

  std::string current = get_block_id(*start).value_or("");
  std::uint64_t step = 0;
  bool limit_reached = false;

  auto make_event = [&](const std::optional<std::string>& block_id, const std::string& name, const char* status,
                        std::uint64_t count, std::string message) {
    ExecutionProgressEvent ev;
    ev.session_id = session_id;
    ev.block_id = block_id;
    ev.command_name = name;
    ev.status = status;
    ev.progress = percent(count, total);
    ev.executed_commands = count;
    ev.total_commands = total;
    ev.message = std::move(message);
    if (!loops.empty()) {
      const auto& l = loops.back();
      ev.loop_start_block_id = l.start_block_id;
      ev.loop_index = l.current_index + 1;
      ev.loop_total = l.inputs.size();
      if (l.current_index < l.inputs.size()) ev.loop_value = l.inputs[l.current_index];
    }
    return ev;
  };

  auto cancel_step = [&](const std::string& name) {
    log_info("🛑 Execution cancelled by user");
    emit_execution_progress(app, make_event(current, name, "cancelled", step, fmt::format("Cancelled at {}", name)));
    logs.push_back(fmt::format("🛑 Execution cancelled at block: {}", current));
    stop = "Execution cancelled by user";
  };

  try {
    for (;;) {
      // B. Head of a step.
      if (step >= options_.step_limit) {
        limit_reached = true;
        break;
      }
      auto found = index.find(current);
      if (index.empty() || found == index.end()) {
        log_info("🏁 No more commands to execute, ending flow");
        break;
      }
      const CommandExecution& indexed = request.commands[found->second];
      const std::string& name = indexed.command_name;

      // C. Multi-input blocks.
      std::optional<CommandExecution> substituted;
      if (name == "navigate" || name == "type_text") {
        const char* list_key = name == "navigate" ? "urls" : "texts";
        const char* single_key = name == "navigate" ? "url" : "text";
        const json& params = indexed.parameters;
        auto list = params.find(list_key);
        if (list != params.end() && list->is_array() && !list->empty()) {
          bool open = false;
          for (const auto& l : loops)
            if (l.start_block_id == current) open = true;
          if (!open) {
            LoopContext l{current, name, {}, 0};
            for (const auto& e : *list)
              if (e.is_string()) l.inputs.push_back(e.get<std::string>());
            loops.push_back(std::move(l));
          }
          std::string input;
          for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
            if (it->start_block_id != current) continue;
            if (it->current_index < it->inputs.size()) {
              input = it->inputs[it->current_index];
            } else {
              auto single = params.find(single_key);
              input = single != params.end() && single->is_string() ? single->get<std::string>() : std::string();
            }
            break;
          }
          substituted = indexed;
          substituted->parameters[single_key] = input;
        }
      }
      const CommandExecution& command = substituted ? *substituted : indexed;

      // D. Cancellation.
      if (flag->is_set()) {
        cancel_step(name);
        break;
      }

      // E. Running the step.
      const auto command_start = steady_clock::now();
      const std::int64_t count = execution_count(command.parameters);
      const json flow = command.parameters.is_object() && command.parameters.contains("__flow_control")
                            ? command.parameters["__flow_control"]
                            : json(nullptr);
      log_info(fmt::format("🔗 Executing block: {} (execution: {}, total: {})", current, count, step + 1));
      const std::string step_block = get_block_id(command).value_or(current);
      emit_execution_progress(app, make_event(step_block, name, "running", step, fmt::format("Running {}", name)));
      std::string suffix;
      if (!loops.empty()) {
        const auto& l = loops.back();
        if (l.current_index < l.inputs.size()) {
          suffix = fmt::format(", loop: {}/{} ({})", l.current_index + 1, l.inputs.size(), l.inputs[l.current_index]);
        } else {
          suffix = fmt::format(", loop: {}/{}", l.current_index + 1, l.inputs.size());
        }
      }
      logs.push_back(fmt::format("🔗 [{}] {} (block: {}, execution: {}{})", step + 1, name, current, count, suffix));

      const auto deadline = command_start + options_.command_time_limit;
      const std::string timeout_text =
          fmt::format("Command '{}' timed out after {}", name, describe_limit(options_.command_time_limit));
      CommandResult result;
      bool cancelled_now = false;
      try {
        result = execute_single_command(driver, command, flag, deadline);
        if (!result.ok()) {
          // A failure caused by the limits reads as what it is.
          if (flag->is_set()) {
            cancelled_now = true;
          } else if (steady_clock::now() >= deadline) {
            result = CommandResult::failure(timeout_text);
          }
        }
      } catch (const RequestInterrupted& e) {
        if (e.reason() == RequestInterrupted::Reason::Aborted) {
          cancelled_now = true;
        } else {
          result = CommandResult::failure(timeout_text);
        }
      }
      if (cancelled_now) {
        cancel_step(name);
        break;
      }
      const double duration = seconds_since(command_start);

      if (!result.ok()) {
        // G. After a failed command.
        log_error(fmt::format("❌ Command failed after {}s: {}", format_seconds(duration), result.error));
        emit_execution_progress(
            app, make_event(step_block, name, "failed", step, fmt::format("{} failed: {}", name, result.error)));
        logs.push_back(fmt::format("❌ [{}] Failed after {}s: {}", step + 1, format_seconds(duration), result.error));
        stop = result.error;
        break;
      }

      // F. After a successful command.
      log_info(fmt::format("✅ Command completed in {}s", format_seconds(duration)));
      emit_execution_progress(app, make_event(step_block, name, "completed", step + 1, fmt::format("Completed {}", name)));
      logs.push_back(fmt::format("✅ [{}] Completed in {}s", step + 1, format_seconds(duration)));

      if (result.kind == CommandResult::Kind::NoValue) {
        platform::console::out("📊 No data returned from command\n");
      } else if (name == "end_execution" && flag_true(result.value, "terminated")) {
        platform::console::out("🔚 Execution terminated by end block\n");
        logs.push_back(fmt::format("🔚 [{}] Execution terminated by end block", step + 1));
        break;
      } else if (name == "loop_continue" && flag_true(result.value, "loop_continue")) {
        if (loops.empty()) {
          logs.push_back(fmt::format("🔁 [{}] Loop Continue had no active multi-input loop", step + 1));
        } else if (loops.back().current_index + 1 < loops.back().inputs.size()) {
          auto& l = loops.back();
          ++l.current_index;
          current = l.start_block_id;
          logs.push_back(fmt::format("🔁 [{}] Continuing {} loop with input {}/{}", step + 1, l.command,
                                     l.current_index + 1, l.inputs.size()));
          ++step;
          continue;
        } else {
          logs.push_back(fmt::format("🔁 [{}] Completed {} loop after {} inputs", step + 1, loops.back().command,
                                     loops.back().inputs.size()));
          loops.pop_back();
        }
      } else {
        platform::console::print("📊 Adding result to results array: {}\n",
                   result.value.dump(-1, ' ', false, json::error_handler_t::replace));
        results.push_back(result.value);
        logs.push_back(fmt::format("📊 [{}] Data extracted", step + 1));
      }

      // Choosing the next block.
      std::optional<std::string> next;
      if (flow.is_object() && flag_true(flow, "hasNext") && flow.contains("nextNodes") && flow["nextNodes"].is_array()) {
        const json& nodes = flow["nextNodes"];
        const std::string type = block_type(current);
        platform::console::print("🔀 Block type detected: {}\n", type);
        if (type == "element_exists" || type == "element_visible" || type == "text_contains") {
          if (!results.empty()) {
            const bool condition = results.back().is_boolean() && results.back().get<bool>();
            platform::console::print("🔀 Condition block result: {}\n", condition);
            platform::console::print("🔀 Available next nodes: {}\n", nodes.size());
            std::size_t i = 0;
            for (const auto& node : nodes) {
              const std::size_t number = i++;
              if (!node.is_object()) continue;
              const std::string cond =
                  node.contains("condition") && node["condition"].is_string() ? node["condition"].get<std::string>() : "always";
              const bool has_target = node.contains("targetId") && node["targetId"].is_string();
              const std::string target = has_target ? node["targetId"].get<std::string>() : "unknown";
              platform::console::print("🔀 Node {}: condition='{}', target='{}'\n", number, cond, target);
              const bool follow = cond == "true" ? condition : cond == "false" ? !condition : true;
              platform::console::print("🔀 Should follow node {} ({}): {}\n", number, cond, follow);
              if (follow && has_target) {
                platform::console::print("🔀 Following {} path to: {}\n", cond, target);
                logs.push_back(fmt::format("🔀 [{}] Condition: {} -> Following {} path", step + 1, condition, cond));
                next = target;
                break;
              }
            }
            if (!next) platform::console::out("🔀 ❌ No matching condition path found!\n");
          }
        } else if (!nodes.empty()) {
          const json& first = nodes[0];
          if (first.is_object() && first.contains("targetId") && first["targetId"].is_string()) {
            next = first["targetId"].get<std::string>();
            platform::console::print("🔄 Following flow to: {}\n", *next);
          }
        }
      }
      if (next) {
        current = *next;
        ++step;
        continue;
      }

      // End of a branch.
      if (!loops.empty() && loops.back().current_index + 1 < loops.back().inputs.size()) {
        ++loops.back().current_index;
        current = loops.back().start_block_id;
        continue;
      }
      if (!loops.empty()) loops.pop_back();
      platform::console::out("🏁 No next block found, ending execution\n");
      break;
    }
  } catch (const std::exception& e) {
    // The walk itself never fails the call: an unexpected fault ends the run.
    log_error(fmt::format("❌ Execution failed: {}", e.what()));
    stop = fmt::format("Execution failed: {}", e.what());
  }

  // H. End of the run.
  if (limit_reached) stop = "Execution stopped: Maximum iteration limit reached (possible infinite loop)";
  cleanup_session(session_id);
  const double run_duration = seconds_since(run_start);
  log_info(fmt::format("🏁 Session completed in {}s", format_seconds(run_duration)));

  json data = json::object();
  if (stop) {
    data["execution_logs"] = logs;
    data["total_duration"] = run_duration;
    data["commands_executed"] = results.size();
    data["total_commands"] = command_count;
    return ScrapperResponse{false, *stop, std::move(data), session_id};
  }
  const std::string message =
      fmt::format("Successfully executed {} commands in {}s", command_count, format_seconds(run_duration));
  const std::size_t collected = results.size();
  if (collected > 0) {
    data["extracted_data"] = collected == 1 ? results.front() : json(results);
    data["execution_logs"] = logs;
    data["total_duration"] = run_duration;
    data["commands_executed"] = collected;
  } else {
    data["execution_logs"] = logs;
    data["total_duration"] = run_duration;
    data["commands_executed"] = 0;
    data["message"] = "No data extracted";
  }
  return ScrapperResponse{true, message, std::move(data), session_id};
}

}  // namespace quenvart::scrapper
