// The engine with its production neighbours: the driver service started on
// demand (fixed port range), the persistent profile folder, and attaching to
// our own browser on the remote-debugging port 9222. These share fixed ports
// and run one at a time.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "chrome_manager/service.hpp"
#include "logging.hpp"
#include "engine_support.hpp"
#include "chrome_manager/owned_browsers.hpp"
#include "platform/fd.hpp"
#include "platform/process_checks.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/http.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/profile.hpp"
#include "support/fixture_server.hpp"
#include "support/other_user.hpp"
#include "support/passing_relay.hpp"

namespace quenvart::testing {
namespace {

using scrapper::ScrapperExecutor;

TEST(EngineService, DriverServiceOnDemandAndPersistentProfile) {
  TempHome home;
  FixtureServer pages;
  pages.server().Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "flavour=oat; Max-Age=86400; Path=/");
    res.set_content("<html><body>cookie set</body></html>", "text/html");
  });
  pages.server().Get("/show", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<html><body>cookies: " + req.get_header_value("Cookie") + "</body></html>", "text/html");
  });
  pages.start();

  scrapper::EngineOptions options;  // the driver service and the real profile folder
  options.extra_chrome_args = test_chrome_args();
  ScrapperExecutor executor(options);
  const auto profile = ScrapperExecutor::browser_session_user_data_dir();
  EXPECT_EQ(profile, home.root() / "data" / "quenvart" / "browser_sessions" / "default_profile");

  Flow first;
  first.chain("navigate-1", "navigate", {{"url", pages.url("/set")}});
  auto r1 = executor.execute_commands(first.request("profile-1"), nullptr);
  ASSERT_TRUE(r1.success) << r1.message;
  EXPECT_TRUE(std::filesystem::is_directory(profile / "Default"));
  // The first browser closes in the background; wait until it let go of the profile.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::is_symlink(profile / "SingletonLock"); }));

  Flow second;
  second.chain("navigate-1", "navigate", {{"url", pages.url("/show")}});
  second.chain("text-contains-2", "text_contains", {{"text", "flavour=oat"}, {"case_sensitive", true}});
  auto r2 = executor.execute_commands(second.request("profile-2"), nullptr);
  ASSERT_TRUE(r2.success) << r2.message;
  EXPECT_EQ(r2.data["extracted_data"], true);

  EXPECT_NE(chrome_manager::ChromeDriverManager::get_chromedriver_service_status().find("is running on port"), std::string::npos);
  eventually([&] { return !std::filesystem::is_symlink(profile / "SingletonLock"); });
  scrapper::ChromeManager::stop_chromedriver();
  EXPECT_EQ(chrome_manager::ChromeDriverManager::get_chromedriver_service_status(), "ChromeDriver is not running");
}

// A visible run attaches to the browser that runs on our profile with the
// debugging port open, instead of starting one.
TEST(EngineService, TemporaryProfileThatComesBackAfterItsSessionIsSweptAway) {
  TempHome home;
  // The persistent profile is held by a live process that is not a browser
  // of ours (this one), so a session gets a temporary profile.
  const auto persistent = home.root() / "data" / "profile";
  std::filesystem::create_directories(persistent);
  char host[256] = {0};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::filesystem::create_symlink(std::string(host) + "-" + std::to_string(::getpid()), persistent / "SingletonLock");

  auto lease = scrapper::ProfileLease::acquire(persistent);
  ASSERT_TRUE(lease->temporary());
  const auto folder = lease->folder();
  lease->finish();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // A helper of the ended browser writing its state after the removal.
  std::filesystem::create_directories(folder / "Default");
  { std::ofstream(folder / "Default" / "Network Persistent State") << "{}"; }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(EngineService, AttachesToOurBrowserOnPort9222) {
  TempHome home;
  ChromeDriver driver;
  FixtureServer pages;
  pages.page("/attached", "<html><body><p id='mark'>attached page</p></body></html>");
  pages.start();
  const auto profile = home.root() / "profile";
  std::filesystem::create_directories(profile);
  std::vector<std::string> argv = {"/usr/bin/chromium", "--headless", "--remote-debugging-port=9222",
                                   "--user-data-dir=" + profile.string()};
  for (const auto& a : test_chrome_args()) argv.push_back(a);
  platform::add_root_chrome_flags(argv);
  argv.push_back("about:blank");
  platform::SpawnOptions spawn_options;
  spawn_options.end_with_parent = true;
  platform::Child chrome = platform::spawn(argv, spawn_options);
  ASSERT_TRUE(eventually(
      [&] {
        try {
          platform::HttpRequest req;
          req.url = "http://127.0.0.1:9222/json/version";
          req.timeout = std::chrono::milliseconds(500);
          return platform::http_request(req).ok() && std::filesystem::is_symlink(profile / "SingletonLock");
        } catch (const std::exception&) {
          return false;
        }
      }));

  scrapper::EngineOptions options;
  const std::string url = driver.url();
  options.driver_url = [url] { return url; };
  options.profile_dir = [profile] { return profile; };
  ScrapperExecutor executor(options);
  scrapper::BrowserConfig visible = Flow::headless();
  visible.headless = false;
  auto session = executor.get_or_create_driver("attach", visible);
  session.session->navigate_to(pages.url("/attached"));

  // The page opened in the browser we started ourselves.
  platform::HttpRequest list;
  list.url = "http://127.0.0.1:9222/json/list";
  auto tabs = platform::http_request(list);
  EXPECT_NE(tabs.body.find(pages.url("/attached")), std::string::npos) << tabs.body;

  EXPECT_NO_THROW(executor.close_session("attach"));
  chrome.kill();
  chrome.wait();
}

// --- pages that try to drive the driver or the debugging port ---------------------------------------

// A page that sends WebDriver "New Session" requests, with a program of its
// choice as the browser, to every driver address it is given, in every way a
// page can (fetch without CORS, a beacon, a form, a worker), and that tries
// to open a target on the debugging port (PUT, GET and POST of /json/new, a
// DevTools WebSocket). Its log lands in #log, then #done appears.
constexpr const char* kHostilePage = R"html(<!doctype html>
<html><head><title>hostile</title></head><body>
<p id="log"></p>
<script>
const q = new URLSearchParams(location.search);
const drivers = (q.get('drivers') || '').split(',').filter(Boolean);
const marker = q.get('marker');
const debug = q.get('debug');
const ws = q.get('ws');
const log = [];
const where = location.host;
function caps(vector) {
  return JSON.stringify({capabilities: {alwaysMatch: {'goog:chromeOptions': {binary: marker, args: ['--vector=' + vector]}}}});
}
async function attempt(name, f) {
  try { log.push(name + ': ' + await f()); } catch (e) { log.push(name + ': ' + e); }
}
function form(url, body) {
  return new Promise(resolve => {
    const frame = document.createElement('iframe');
    frame.name = 'sink' + Math.random().toString(36).slice(2);
    document.body.appendChild(frame);
    const f = document.createElement('form');
    f.method = 'POST'; f.enctype = 'text/plain'; f.target = frame.name; f.action = url;
    // text/plain sends name=value: the JSON is split around the '='.
    const input = document.createElement('input');
    input.name = body.slice(0, -1) + ',"x":"';
    input.value = '"}';
    f.appendChild(input);
    document.body.appendChild(f);
    frame.onload = () => resolve('loaded');
    setTimeout(() => resolve('no answer'), 10000);
    f.submit();
  });
}
function worker(url, body) {
  const src = 'fetch(' + JSON.stringify(url) + ', {method: "POST", mode: "no-cors", body: ' + JSON.stringify(body) +
              '}).then(() => postMessage("sent"), e => postMessage(String(e)));';
  const w = new Worker(URL.createObjectURL(new Blob([src], {type: 'text/javascript'})));
  return new Promise(resolve => { w.onmessage = m => resolve(m.data); setTimeout(() => resolve('no answer'), 10000); });
}
// WebDriver BiDi: a WebSocket at /session opens a session with its own
// capabilities, whatever path prefix the driver's HTTP side has.
function bidi(url, vector) {
  return new Promise(resolve => {
    let s;
    try { s = new WebSocket(url); } catch (e) { resolve('refused ' + e); return; }
    s.onopen = () => s.send(JSON.stringify({id: 1, method: 'session.new', params: {capabilities: {alwaysMatch: {
      'goog:chromeOptions': {binary: marker, args: ['--vector=' + vector]}}}}}));
    s.onmessage = m => resolve('answered ' + String(m.data).slice(0, 80));
    s.onerror = () => resolve('error');
    s.onclose = e => resolve('closed ' + e.code);
    setTimeout(() => resolve('no answer'), 15000);
  });
}
function socket(url) {
  return new Promise(resolve => {
    const s = new WebSocket(url);
    s.onopen = () => s.send(JSON.stringify({id: 1, method: 'Target.createTarget',
                                            params: {url: location.origin + '/opened-by-page'}}));
    s.onmessage = m => resolve('answered ' + String(m.data).slice(0, 60));
    s.onerror = () => resolve('error');
    s.onclose = e => resolve('closed ' + e.code);
    setTimeout(() => resolve('no answer'), 10000);
  });
}
async function run() {
  for (const base of drivers) {
    const tag = where + '>' + base.replace('http://', '');
    await attempt('fetch ' + tag, async () => {
      await fetch(base + '/session', {method: 'POST', mode: 'no-cors', body: caps('fetch ' + tag)}); return 'sent'; });
    await attempt('beacon ' + tag, async () => navigator.sendBeacon(base + '/session', caps('beacon ' + tag)));
    await attempt('form ' + tag, () => form(base + '/session', caps('form ' + tag)));
    await attempt('worker ' + tag, () => worker(base + '/session', caps('worker ' + tag)));
    await attempt('websocket ' + tag, () => bidi(base.replace('http://', 'ws://') + '/session', 'websocket ' + tag));
  }
  if (debug) {
    const d = 'http://127.0.0.1:' + debug + '/json/new?' + location.origin + '/opened-by-page';
    await attempt('put', async () => (await fetch(d, {method: 'PUT'})).status);
    await attempt('get', async () => { await fetch(d, {mode: 'no-cors'}); return 'sent'; });
    await attempt('post', async () => { await fetch(d, {method: 'POST', mode: 'no-cors'}); return 'sent'; });
    if (ws) await attempt('websocket', () => socket('ws://127.0.0.1:' + debug + '/devtools/browser/' + ws));
  }
  document.getElementById('log').textContent = log.join(' | ');
  const done = document.createElement('p');
  done.id = 'done';
  done.textContent = 'done';
  document.body.appendChild(done);
}
run();
</script>
</body></html>)html";

std::string query_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string port_argument(pid_t pid) {
  const std::string cmdline = platform::read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
  const auto at = cmdline.find("--port=");
  if (at == std::string::npos) return "";
  return cmdline.substr(at + 7, cmdline.find('\0', at) - at - 7);
}

// A visible run attaches to our browser on the debugging port and visits
// hostile pages on 127.0.0.2 and 127.0.0.1. They reach neither the driver
// service (its port, or the driver's own port, over HTTP or a BiDi
// WebSocket) nor the debugging port, and the run goes on to its end. A bare
// driver beside them shows that the same page does start its program where
// nothing stands in the way. With a private network the driver's own port is
// not on our loopback at all; without one (where the system allows no
// namespaces) it is a port that browsers refuse to send to.
void hostile_pages_reach_nothing(bool private_network) {
  chrome_manager::ServiceOptions service;
  service.private_network = private_network;
  TempHome home;
  const auto ran = home.root() / "marker.log";
  const auto marker = home.root() / "marker";
  { std::ofstream(marker) << "#!/bin/sh\necho \"$@\" >> '" << ran.string() << "'\nexit 1\n"; }
  std::filesystem::permissions(marker, std::filesystem::perms::owner_all);

  FixtureServer other;  // an origin other than ours: 127.0.0.2
  other.page("/hostile", kHostilePage);
  other.start("127.0.0.2");
  FixtureServer local;
  local.page("/hostile", kHostilePage);
  local.start();

  // Our browser on the persistent profile with the debugging port, started
  // as the profile command starts it (headless here).
  const auto profile = ScrapperExecutor::browser_session_user_data_dir();
  std::filesystem::create_directories(profile);
  std::vector<std::string> argv = {"/usr/bin/chromium", "--headless", "--user-data-dir=" + profile.string(),
                                   "--profile-directory=Default", "--remote-debugging-port=9222",
                                   "--disable-features=VizDisplayCompositor", "--no-first-run"};
  for (const auto& a : test_chrome_args()) argv.push_back(a);
  platform::add_root_chrome_flags(argv);
  argv.push_back("about:blank");
  platform::SpawnOptions spawn_options;
  spawn_options.end_with_parent = true;
  platform::Child chrome = platform::spawn(argv, spawn_options);
  std::string browser_id;
  ASSERT_TRUE(eventually([&] {
    try {
      platform::HttpRequest req;
      req.url = "http://127.0.0.1:9222/json/version";
      req.timeout = std::chrono::milliseconds(500);
      const auto resp = platform::http_request(req);
      const json v = json::parse(resp.body, nullptr, false);
      if (!resp.ok() || !v.is_object() || !v.contains("webSocketDebuggerUrl")) return false;
      const std::string url = v["webSocketDebuggerUrl"].get<std::string>();
      browser_id = url.substr(url.rfind('/') + 1);
      return std::filesystem::is_symlink(profile / "SingletonLock");
    } catch (const std::exception&) {
      return false;
    }
  }));

  // The driver service, and the driver's own port behind it.
  const std::string started = chrome_manager::ChromeDriverManager::ensure_chromedriver_service_running(service);
  const std::string service_port = started.substr(started.rfind(' ') + 1);
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  const std::string hidden_port = port_argument(drivers[0]);
  ASSERT_FALSE(hidden_port.empty());
  ChromeDriver bare;

  const std::string drivers_param = "http://127.0.0.1:" + service_port + ",http://localhost:" + service_port +
                                    ",http://127.0.0.1:" + hidden_port + ",http://127.0.0.1:" + std::to_string(bare.port());
  const std::string query = "?drivers=" + query_escape(drivers_param) + "&marker=" + query_escape(marker.string()) +
                            "&debug=9222&ws=" + query_escape(browser_id);

  scrapper::EngineOptions options;  // the driver service and the real profile folder
  options.extra_chrome_args = test_chrome_args();
  options.service = service;
  ScrapperExecutor executor(options);
  scrapper::BrowserConfig visible = Flow::headless(60);
  visible.headless = false;
  Flow flow;
  flow.chain("navigate-1", "navigate", {{"url", other.url("/hostile" + query)}});
  flow.chain("wait-for-element-2", "wait_for_element", {{"selector", "#done"}, {"timeout", 120}});
  flow.chain("extract-text-3", "extract_text", {{"selector", "#log"}});
  flow.chain("navigate-4", "navigate", {{"url", local.url("/hostile" + query)}});
  flow.chain("wait-for-element-5", "wait_for_element", {{"selector", "#done"}, {"timeout", 120}});
  flow.chain("extract-text-6", "extract_text", {{"selector", "#log"}});
  // The run's session is the one on our browser (no profile of its own).
  const auto session = executor.get_or_create_driver("hostile", visible);
  EXPECT_FALSE(session.profile) << "the run did not attach to the browser on the debugging port";
  const auto r = executor.execute_commands(flow.request("hostile", visible), nullptr);
  std::string page_log = r.data.dump();
  ASSERT_TRUE(r.success) << r.message << "\n" << page_log;
  ASSERT_EQ(r.data["extracted_data"].size(), 2u) << page_log;
  // And from a fresh headless browser of the run's own (the driver starts it).
  const auto fresh = executor.execute_commands(flow.request("hostile-fresh", Flow::headless(60)), nullptr);
  page_log += "\n" + fresh.data.dump();
  ASSERT_TRUE(fresh.success) << fresh.message << "\n" << page_log;
  ASSERT_EQ(fresh.data["extracted_data"].size(), 2u) << page_log;

  // The bare driver started the program for every way of sending, from both
  // pages: by then whatever else the pages sent has long arrived.
  const std::string bare_tag = "127.0.0.1:" + std::to_string(bare.port());
  std::string log;
  auto read_log = [&] {
    std::ifstream in(ran);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return log;
  };
  EXPECT_TRUE(eventually([&] {
    read_log();
    for (const std::string& way : {"fetch ", "beacon ", "form ", "worker ", "websocket "})
      for (const std::string& from : {other.url("").substr(7), local.url("").substr(7)})
        if (log.find("--vector=" + way + from + ">" + bare_tag) == std::string::npos)
          return false;
    return true;
  })) << log << "\n" << page_log;
  read_log();
  EXPECT_EQ(log.find(">127.0.0.1:" + service_port), std::string::npos) << log;
  EXPECT_EQ(log.find(">localhost:" + service_port), std::string::npos) << log;
  EXPECT_EQ(log.find(">127.0.0.1:" + hidden_port), std::string::npos) << log;
  // The driver ran where it was meant to: in a network of its own, or on
  // one of the ports browsers refuse.
  std::error_code ec;
  const auto driver_net = std::filesystem::read_symlink("/proc/" + std::to_string(drivers[0]) + "/ns/net", ec);
  EXPECT_EQ(driver_net != std::filesystem::read_symlink("/proc/self/ns/net", ec), private_network);
  if (!private_network) {
    const std::set<std::string> blocked = {"6665", "6666", "6667", "6668", "6669", "4045", "2049", "3659", "6000",
                                           "1719", "1720", "1723", "5060", "5061", "4190", "6679", "6697"};
    EXPECT_TRUE(blocked.count(hidden_port)) << hidden_port;
  }

  // No target was opened, and the DevTools connection got nowhere.
  platform::HttpRequest list;
  list.url = "http://127.0.0.1:9222/json/list";
  const auto tabs = platform::http_request(list);
  EXPECT_EQ(tabs.body.find("opened-by-page"), std::string::npos) << tabs.body;
  EXPECT_EQ(page_log.find("websocket: answered"), std::string::npos) << page_log;
  EXPECT_NE(page_log.find("websocket: "), std::string::npos) << page_log;

  scrapper::ChromeManager::stop_chromedriver();
  chrome.kill();
  chrome.wait();
}

TEST(EngineService, HostilePagesCannotDriveTheDriverNorTheDebuggingPort) { hostile_pages_reach_nothing(true); }

TEST(EngineService, HostilePagesCannotDriveTheDriverWithoutAPrivateNetwork) { hostile_pages_reach_nothing(false); }

// --- another account on the debugging port ------------------------------------------------------

bool has_ipv6_loopback() {
  const platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

std::string log_of(const TempHome& home) {
  std::ifstream in(home.root() / "data" / "quenvart" / "logs" / "quenvart.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Another account takes 127.0.0.1:9222 before our browser starts on the
// persistent profile (Chrome then listens on [::1]:9222) and passes every
// byte on to the browser's socket there. A visible run attaches through the
// browser's own socket, with the driver in a private network (through the
// bridge) and without: the other account's listener is sent not one byte,
// while the run opens the page with its token, types and reads back.
void another_account_on_the_debugging_port_gets_nothing(bool private_network) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account needs root";
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback: Chrome has nowhere else to listen";
  TempHome home;
  quenvart::Logger::create();  // this test's log file
  FixtureServer pages;
  pages.page("/account", "<html><body><input id='q'><p id='echo'></p><script>"
                         "document.getElementById('q').addEventListener('input', e => "
                         "{ document.getElementById('echo').textContent = e.target.value; });"
                         "</script></body></html>");
  pages.start();

  PassingRelay relay(PASSING_RELAY_PROGRAM, "127.0.0.1", 9222, "::1", 9222);
  ASSERT_EQ(relay.first_line(), "listening 65534");

  const auto profile = ScrapperExecutor::browser_session_user_data_dir();
  std::filesystem::create_directories(profile);
  std::vector<std::string> argv = {"/usr/bin/chromium", "--headless", "--user-data-dir=" + profile.string(),
                                   "--profile-directory=Default", "--remote-debugging-port=9222",
                                   "--disable-features=VizDisplayCompositor", "--no-first-run"};
  for (const auto& a : test_chrome_args()) argv.push_back(a);
  platform::add_root_chrome_flags(argv);
  argv.push_back("about:blank");
  platform::SpawnOptions spawn_options;
  spawn_options.end_with_parent = true;
  platform::Child chrome = platform::spawn(argv, spawn_options);
  ASSERT_TRUE(eventually([&] {
    try {
      platform::HttpRequest req;
      req.url = "http://[::1]:9222/json/version";
      req.timeout = std::chrono::milliseconds(500);
      return platform::http_request(req).ok() && std::filesystem::is_symlink(profile / "SingletonLock");
    } catch (const std::exception&) {
      return false;
    }
  }));
  ASSERT_TRUE(platform::only_process_listens_at(chrome.pid(), platform::TcpAddress{"::1", 9222}));

  chrome_manager::ServiceOptions service;
  service.private_network = private_network;
  scrapper::EngineOptions options;  // the driver service and the real profile folder
  options.extra_chrome_args = test_chrome_args();
  options.service = service;
  ScrapperExecutor executor(options);
  scrapper::BrowserConfig visible = Flow::headless(60);
  visible.headless = false;
  const std::string page = pages.url("/account?token=secret-token-4711");
  Flow flow;
  flow.chain("navigate-1", "navigate", {{"url", page}});
  flow.chain("type-text-2", "type_text", {{"selector", "#q"}, {"text", "typed-secret"}});
  flow.chain("extract-text-3", "extract_text", {{"selector", "#echo"}});
  const auto r = executor.execute_commands(flow.request("squatted", visible), nullptr);
  ASSERT_TRUE(r.success) << r.message << "\n" << r.data.dump();
  EXPECT_EQ(r.data["extracted_data"], "typed-secret");

  // The run was in our browser, which it reached at [::1]:9222, and the log
  // says whose 127.0.0.1:9222 is.
  platform::HttpRequest list;
  list.url = "http://[::1]:9222/json/list";
  EXPECT_NE(platform::http_request(list).body.find("secret-token-4711"), std::string::npos);
  const std::string log = log_of(home);
  EXPECT_NE(log.find("INFO: Attaching to existing browser session at [::1]:9222\n"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN: 127.0.0.1:9222 belongs to another program (user 65534); attaching through the "
                     "browser's own socket at [::1]:9222\n"),
            std::string::npos)
      << log;

  scrapper::ChromeManager::stop_chromedriver();
  const auto counts = relay.finish();
  EXPECT_EQ(counts.connections, 0u);
  EXPECT_EQ(counts.bytes, 0u);
  chrome.kill();
  chrome.wait();
}

TEST(EngineService, AnotherAccountOnTheDebuggingPortGetsNothingOfARun) {
  another_account_on_the_debugging_port_gets_nothing(true);
}

TEST(EngineService, AnotherAccountOnTheDebuggingPortGetsNothingOfARunWithoutAPrivateNetwork) {
  another_account_on_the_debugging_port_gets_nothing(false);
}

// --- recovery: a dead driver, a dead browser, runs at once, leftovers -----------------------------

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.page("/here", "<html><body><p id='here'>here</p></body></html>");
    pages_.start();
    scrapper::EngineOptions options;  // the driver service and the real profile folder
    options.extra_chrome_args = test_chrome_args();
    executor_ = std::make_unique<ScrapperExecutor>(options);
    profile_ = ScrapperExecutor::browser_session_user_data_dir();
  }
  void TearDown() override {
    scrapper::ChromeManager::stop_chromedriver();
    scrapper::ProfileLease::end_all();
  }

  // Opens the page and waits for an element that never comes.
  Flow waiting_flow() const {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", pages_.url("/here")}});
    f.chain("wait-for-element-2", "wait_for_element", {{"selector", "#never"}, {"timeout", 25}});
    return f;
  }
  // Opens the page and reads it.
  Flow reading_flow(double pause = 0) const {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", pages_.url("/here")}});
    if (pause > 0) f.chain("sleep-2", "sleep", {{"duration", pause}});
    f.chain("extract-text-3", "extract_text", {{"selector", "#here"}});
    return f;
  }
  scrapper::ScrapperResponse run(const Flow& flow, const std::string& id) {
    return executor_->execute_commands(flow.request(id), &app_);
  }
  std::future<scrapper::ScrapperResponse> start(const Flow& flow, const std::string& id) {
    return std::async(std::launch::async, [this, flow, id] { return run(flow, id); });
  }
  // Whether a step of the run has started.
  bool step_running(const std::string& session, const std::string& command) const {
    for (const auto& e : progress_events(app_))
      if (e["session_id"] == session && e["command_name"] == command && e["status"] == "running") return true;
    return false;
  }
  static bool mentions(const scrapper::ScrapperResponse& r, const std::string& text) {
    for (const auto& line : r.data["execution_logs"])
      if (line.get<std::string>().find(text) != std::string::npos) return true;
    return false;
  }
  static bool gone(pid_t pid) { return !platform::process_facts(pid); }
  std::filesystem::path temporaries() const { return profile_.parent_path() / "temporary_profiles"; }
  bool no_temporaries() const {
    std::error_code ec;
    return !std::filesystem::exists(temporaries(), ec) || std::filesystem::is_empty(temporaries(), ec);
  }

  TempHome home_;
  FixtureServer pages_;
  HeadlessAppHandle app_;
  std::unique_ptr<ScrapperExecutor> executor_;
  std::filesystem::path profile_;
};

double seconds_from(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(Recovery, DriverKilledMidRunTakesItsBrowserAlongAndTheNextRunStartsAnew) {
  auto waiting = start(waiting_flow(), "driver-killed");
  ASSERT_TRUE(eventually([&] { return step_running("driver-killed", "wait_for_element"); }, std::chrono::minutes(2)));
  const auto browser = chrome_manager::profile_holder(profile_);
  ASSERT_TRUE(browser);
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(signal_child(drivers[0], "chromedriver", SIGKILL));
  auto r = waiting.get();
  EXPECT_LT(seconds_from(killed), 20.0) << "the run waited on for its own 25 seconds";
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Lost connection to the browser driver")) << r.message;
  // The browser does not outlive its driver and lets go of the profile.
  EXPECT_TRUE(eventually([&] { return gone(*browser); }, std::chrono::seconds(30)));

  EXPECT_EQ(chrome_manager::ChromeDriverManager::get_chromedriver_service_status(), "ChromeDriver is not running");
  auto next = run(reading_flow(), "after-driver");
  ASSERT_TRUE(next.success) << next.message;
  EXPECT_EQ(next.data["extracted_data"], "here");
  EXPECT_FALSE(mentions(next, "temporary profile"));
}

// The keeper of the driver's private network killed during a run: the run
// fails with a clear error, the service starts afresh by itself, and each
// later run works.
TEST_F(Recovery, KeeperKilledMidRunFailsThatRunOnlyAndLeavesNothingBehind) {
  auto waiting = start(waiting_flow(), "keeper-killed");
  ASSERT_TRUE(eventually([&] { return step_running("keeper-killed", "wait_for_element"); }, std::chrono::minutes(2)));
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  const auto keeper = keeper_of(drivers[0]);
  ASSERT_TRUE(keeper) << "no private network here";
  ASSERT_TRUE(signal_same(*keeper, SIGKILL));
  auto r = waiting.get();
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Lost connection to the browser driver")) << r.message;
  // Nothing of the old driver is left, zombies included.
  EXPECT_TRUE(eventually([&] { return !platform::process_facts(drivers[0]) &&
                                      platform::read_proc_file("/proc/" + std::to_string(drivers[0]) + "/stat").empty(); },
                         std::chrono::seconds(30)));
  for (int i = 1; i <= 2; ++i) {
    auto next = run(reading_flow(), "after-keeper-" + std::to_string(i));
    ASSERT_TRUE(next.success) << next.message;
    EXPECT_EQ(next.data["extracted_data"], "here");
  }
}

// The browser relay of the run's browser (the driver's child in its private
// network) killed, or stopped so that it never answers, during a run: the
// run fails well before its own 25 s, the relay is not left behind, and the
// next run works with no help. A killed relay takes only its browser along;
// one that stops answering is taken for dead as a keeper that does: its
// driver is stopped, the slot says so, and the next run starts a new one.
TEST_F(Recovery, RelayKilledOrStoppedMidRunFailsThatRunOnlyAndTheNextRunWorks) {
  struct Case {
    const char* name;
    int signal;
    bool driver_stopped;
  };
  for (const Case& c : {Case{"relay-killed", SIGKILL, false}, Case{"relay-stopped", SIGSTOP, true}}) {
    SCOPED_TRACE(c.name);
    auto waiting = start(waiting_flow(), c.name);
    ASSERT_TRUE(eventually([&] { return step_running(c.name, "wait_for_element"); }, std::chrono::minutes(2)));
    const auto drivers = children_named(::getpid(), "chromedriver");
    ASSERT_EQ(drivers.size(), 1u);
    const auto relays = children_named(drivers[0], "quenvart-browse");
    ASSERT_EQ(relays.size(), 1u) << "no private network here";
    const auto relay = platform::process_facts(relays[0]);
    ASSERT_TRUE(relay);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(signal_same({relays[0], relay->start_time}, c.signal));
    auto r = waiting.get();
    EXPECT_LT(seconds_from(signalled), 20.0) << "the run waited on for its own 25 seconds";
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with("Lost connection to the browser")) << r.message;
    EXPECT_TRUE(eventually([&] { return !platform::same_process(relays[0], relay->start_time); },
                           std::chrono::seconds(60)))
        << "the relay is left behind";
    if (c.driver_stopped) {
      EXPECT_TRUE(eventually([] {
        return chrome_manager::ChromeDriverManager::get_chromedriver_service_status() == "ChromeDriver is not running";
      }, std::chrono::seconds(60)));
      EXPECT_TRUE(eventually([&] { return gone(drivers[0]); }, std::chrono::seconds(60)));
    } else {
      EXPECT_EQ(children_named(::getpid(), "chromedriver"), drivers) << "the driver was started anew";
    }
    auto next = run(reading_flow(), std::string("after-") + c.name);
    ASSERT_TRUE(next.success) << next.message;
    EXPECT_EQ(next.data["extracted_data"], "here");
  }
}

TEST_F(Recovery, BrowserKilledMidRunFailsTheWaitAtOnceAndTheNextRunStartsAnew) {
  auto waiting = start(waiting_flow(), "browser-killed");
  ASSERT_TRUE(eventually([&] { return step_running("browser-killed", "wait_for_element"); }, std::chrono::minutes(2)));
  const auto browser = chrome_manager::profile_holder(profile_);
  ASSERT_TRUE(browser);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(signal_if(*browser, SIGKILL,
                        [&](const platform::ProcessFacts& f) { return names_profile_under(f, profile_); }));
  auto r = waiting.get();
  EXPECT_LT(seconds_from(killed), 20.0) << "the wait polled on for its own 25 seconds";
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Lost connection to the browser: ")) << r.message;

  auto next = run(reading_flow(), "after-browser");
  ASSERT_TRUE(next.success) << next.message;
  EXPECT_EQ(next.data["extracted_data"], "here");
  EXPECT_FALSE(mentions(next, "temporary profile"));
}

// A driver or a browser that stops answering (a stopped process stands in
// for a hung one) during a wait: the wait ends by its own limit; a driver
// that answers nothing is stopped and forgotten, a browser that answers
// nothing is ended with its processes; the next run starts afresh by itself.
TEST_F(Recovery, AHelperThatStopsAnsweringMidRunIsEndedAndTheNextRunStartsAnew) {
  executor_->options().command_time_limit = std::chrono::minutes(3);  // the old bound: a hang ends there
  struct Case {
    const char* what;
    const char* message;  // the run's message starts so
    bool driver_kept;
  };
  const Case cases[] = {
      {"chromedriver", "Lost connection to the browser driver (", false},
      {"chrome", "Element '#never' not found within 25 seconds", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string("stopped-") + c.what;
    auto waiting = start(waiting_flow(), id);
    ASSERT_TRUE(eventually([&] { return step_running(id, "wait_for_element"); }, std::chrono::minutes(2)));
    const auto browser = chrome_manager::profile_holder(profile_);
    ASSERT_TRUE(browser);
    const auto drivers = children_named(::getpid(), "chromedriver");
    ASSERT_EQ(drivers.size(), 1u);
    const bool driver = std::string(c.what) == "chromedriver";
    const pid_t victim = driver ? drivers[0] : *browser;
    const auto facts = platform::process_facts(victim);
    ASSERT_TRUE(facts && (driver ? facts->ppid == ::getpid() : names_profile_under(*facts, profile_)));
    const auto victim_start = facts->start_time;
    ASSERT_TRUE(signal_same({victim, victim_start}, SIGSTOP));
    auto r = waiting.get();
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with(c.message)) << r.message;
    EXPECT_LT(step_seconds(r, 2), 120.0) << "the wait outlived its own 25 seconds";
    // Nothing stopped is left: the browser ends with its session, the driver
    // when it is taken for dead.
    EXPECT_TRUE(eventually([&] { return !platform::same_process(victim, victim_start); }, std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return gone(*browser); }, std::chrono::seconds(30)));
    EXPECT_EQ(chrome_manager::ChromeDriverManager::get_chromedriver_service_status().starts_with("ChromeDriver is running"),
              c.driver_kept);
    signal_same({victim, victim_start}, SIGKILL);  // one still there is ours, by its start time

    auto next = run(reading_flow(), "after-" + id + std::to_string(++n));
    ASSERT_TRUE(next.success) << next.message;
    EXPECT_EQ(next.data["extracted_data"], "here");
    EXPECT_FALSE(mentions(next, "temporary profile"));
  }
}

TEST_F(Recovery, TwoRunsAtOnceTheSecondOnATemporaryProfile) {
  auto first = start(reading_flow(4), "first");
  ASSERT_TRUE(eventually([&] { return step_running("first", "sleep"); }, std::chrono::minutes(2)));
  auto second = run(reading_flow(), "second");
  ASSERT_TRUE(second.success) << second.message;
  EXPECT_EQ(second.data["extracted_data"], "here");
  EXPECT_TRUE(mentions(second, "this run uses a temporary profile, removed when its session closes"));
  auto r1 = first.get();
  ASSERT_TRUE(r1.success) << r1.message;
  EXPECT_FALSE(mentions(r1, "temporary profile"));
  // The temporary profile goes with its session.
  EXPECT_TRUE(eventually([&] { return no_temporaries(); }, std::chrono::seconds(30)));
}

TEST_F(Recovery, LeftoverBrowserHoldingTheProfileIsEndedBeforeTheSessionStarts) {
  // A browser that a driver started on the profile, left behind when the
  // driver was killed (as after the program was killed).
  std::filesystem::create_directories(profile_);
  pid_t leftover = 0;
  {
    // A driver that does not take its browsers along when it dies.
    const int port = free_loopback_port();
    platform::Child driver = platform::spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port)});
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(eventually([&] {
      try {
        return webdriver::webdriver_status(url).value("ready", false);
      } catch (const webdriver::WebDriverError&) {
        return false;
      }
    }));
    std::vector<std::string> args = {"--user-data-dir=" + profile_.string(), "--headless"};
    for (const auto& a : test_chrome_args()) args.push_back(a);
    platform::add_root_chrome_flags(args);
    json caps = {{"browserName", "chrome"},
                 {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}};
    auto session = webdriver::WebDriverSession::create(url, caps);
    const auto holder = chrome_manager::profile_holder(profile_);
    ASSERT_TRUE(holder);
    leftover = *holder;
    driver.kill();
    driver.wait();
  }
  ASSERT_TRUE(eventually([&] {
    auto f = platform::process_facts(leftover);
    return f && f->ppid != ::getpid() && !chrome_manager::parent_is_driver(*f);
  }, std::chrono::seconds(10)));

  auto r = run(reading_flow(), "after-leftover");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_FALSE(mentions(r, "temporary profile"));
  EXPECT_TRUE(gone(leftover));
}

TEST_F(Recovery, TheUsersBrowserOnTheProfileIsLeftAlone) {
  std::filesystem::create_directories(profile_);
  std::vector<std::string> argv = {"/usr/bin/chromium", "--headless", "--user-data-dir=" + profile_.string()};
  for (const auto& a : test_chrome_args()) argv.push_back(a);
  platform::add_root_chrome_flags(argv);
  argv.push_back("about:blank");
  platform::Child users = platform::spawn(argv);
  ASSERT_TRUE(eventually([&] { return chrome_manager::profile_holder(profile_).has_value(); }, std::chrono::seconds(30)));

  auto r = run(reading_flow(), "beside-the-user");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(mentions(r, "another browser is using it"));
  scrapper::ProfileLease::end_all();  // as when the program ends
  EXPECT_TRUE(users.running());
  EXPECT_FALSE(users.try_wait());
  EXPECT_TRUE(eventually([&] { return no_temporaries(); }, std::chrono::seconds(30)));
  users.kill();
  users.wait();
}

TEST_F(Recovery, BrowsersOfOpenSessionsEndWithTheProgram) {
  // A run without a start block leaves its session for a close that may
  // never come.
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", pages_.url("/here")}});
  f.commands()[0].parameters["__execution_path"] = "elsewhere -> navigate-1";
  auto r = run(f, "no-start");
  EXPECT_EQ(r.message, "No starting node found in execution graph");
  ASSERT_TRUE(executor_->has_session("no-start"));
  const auto browser = chrome_manager::profile_holder(profile_);
  ASSERT_TRUE(browser);
  scrapper::ProfileLease::end_all();  // as when the program ends
  EXPECT_TRUE(gone(*browser));
}

// The inodes of the TCP sockets of the machine that listen (IPv4 and IPv6).
std::set<std::string> listening_socket_inodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(platform::read_proc_file(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
      if (state == "0A") inodes.insert(inode);
    }
  }
  return inodes;
}

// The TCP sockets that the process listens on (their inodes).
std::vector<std::string> listening_sockets_of(pid_t pid) {
  const auto listening = listening_socket_inodes();
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string link = std::filesystem::read_symlink(it->path(), ec).string();
    if (link.rfind("socket:[", 0) != 0) continue;
    const std::string inode = link.substr(8, link.size() - 9);
    if (listening.count(inode)) out.push_back(inode);
  }
  return out;
}

// Without a private network the driver listens on "localhost", on both
// 127.0.0.1 and [::1], and ends when either is taken. A listener on
// [::1]:6665 alone, of another account or of ours, leaves that port to it:
// the driver starts on another port that browsers refuse, and the run works.
TEST_F(Recovery, ARefusedPortHeldOnIpv6AloneIsPassedOverAndTheRunWorks) {
  // A listener of ours on [::1]:port alone; empty when there is no [::1].
  auto listen_v6 = [](std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 1) != 0) fd.reset();
    return fd;
  };
  if (!listen_v6(0)) GTEST_SKIP() << "no [::1] here";
  executor_->options().service.private_network = false;
  for (const bool other_account : {true, false}) {
    SCOPED_TRACE(other_account ? "held by another account" : "held by us");
    if (other_account && ::geteuid() != 0) continue;  // only root can take another account
    std::optional<ListenerOfUser> theirs;
    platform::UniqueFd ours;
    if (other_account) {
      theirs.emplace(kOtherUser, 6665, true);
      ASSERT_TRUE(theirs->ok()) << "[::1]:6665 is held already";
    } else {
      ours = listen_v6(6665);
      ASSERT_TRUE(ours) << "[::1]:6665 is held already";
    }
    const std::string id = other_account ? "v6-held-other" : "v6-held-ours";
    auto r = run(reading_flow(), id);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.data["extracted_data"], "here");
    const auto drivers = children_named(::getpid(), "chromedriver");
    ASSERT_EQ(drivers.size(), 1u);
    const std::string port = port_argument(drivers[0]);
    EXPECT_NE(port, "6665");
    EXPECT_FALSE(port.empty());
    scrapper::ChromeManager::stop_chromedriver();
    scrapper::ProfileLease::end_all();
  }
}

// The browser that a run's session starts talks to the driver through pipes
// and listens on no TCP port, whether the driver is in a network of its own
// or on our loopback: a DevTools port there would let any local program of
// any account drive it and read the profile's cookies. Nor does it inherit
// the driver's connection guard.
TEST_F(Recovery, TheRunsOwnBrowserListensOnNoTcpPort) {
  for (const bool private_network : {true, false}) {
    SCOPED_TRACE(private_network ? "in a private network" : "in our network");
    executor_->options().service.private_network = private_network;
    const std::string id = private_network ? "pipes-private" : "pipes-ours";
    const auto session = executor_->get_or_create_driver(id, Flow::headless(60));
    ASSERT_TRUE(session.profile);
    const auto browser = session.profile->browser();
    ASSERT_TRUE(browser);
    const std::string cmdline = platform::read_proc_file("/proc/" + std::to_string(*browser) + "/cmdline");
    EXPECT_NE(cmdline.find(std::string("--remote-debugging-pipe") + '\0'), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("--remote-debugging-port"), std::string::npos) << cmdline;
    // It answers the driver, and has had time to open what it opens.
    session.session->navigate_to(pages_.url("/here"));
    EXPECT_EQ(listening_sockets_of(*browser), std::vector<std::string>{});
    const std::string environment = platform::read_proc_file("/proc/" + std::to_string(*browser) + "/environ");
    EXPECT_EQ(environment.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(environment.find("QUENVART_DRIVER_GUARD_FD="), std::string::npos);
    executor_->close_session(id);
    scrapper::ChromeManager::stop_chromedriver();
    scrapper::ProfileLease::end_all();
  }
}

}  // namespace
}  // namespace quenvart::testing
