// The engine with its production neighbours: the driver service started on
// demand (fixed port range), the persistent profile folder, and attaching to
// our own browser on the remote-debugging port 9222. These share fixed ports
// and run one at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "chrome_manager/service.hpp"
#include "engine_support.hpp"
#include "platform/browsers.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/http.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/profile.hpp"
#include "support/fixture_server.hpp"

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
  const auto browser = platform::profile_holder(profile_);
  ASSERT_TRUE(browser);
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  const auto killed = std::chrono::steady_clock::now();
  ::kill(drivers[0], SIGKILL);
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

TEST_F(Recovery, BrowserKilledMidRunFailsTheWaitAtOnceAndTheNextRunStartsAnew) {
  auto waiting = start(waiting_flow(), "browser-killed");
  ASSERT_TRUE(eventually([&] { return step_running("browser-killed", "wait_for_element"); }, std::chrono::minutes(2)));
  const auto browser = platform::profile_holder(profile_);
  ASSERT_TRUE(browser);
  const auto killed = std::chrono::steady_clock::now();
  ::kill(*browser, SIGKILL);
  auto r = waiting.get();
  EXPECT_LT(seconds_from(killed), 20.0) << "the wait polled on for its own 25 seconds";
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Lost connection to the browser: ")) << r.message;

  auto next = run(reading_flow(), "after-browser");
  ASSERT_TRUE(next.success) << next.message;
  EXPECT_EQ(next.data["extracted_data"], "here");
  EXPECT_FALSE(mentions(next, "temporary profile"));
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
        return platform::webdriver_status(url).value("ready", false);
      } catch (const platform::WebDriverError&) {
        return false;
      }
    }));
    std::vector<std::string> args = {"--user-data-dir=" + profile_.string(), "--headless"};
    for (const auto& a : test_chrome_args()) args.push_back(a);
    platform::add_root_chrome_flags(args);
    json caps = {{"browserName", "chrome"},
                 {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}};
    auto session = platform::WebDriverSession::create(url, caps);
    const auto holder = platform::profile_holder(profile_);
    ASSERT_TRUE(holder);
    leftover = *holder;
    driver.kill();
    driver.wait();
  }
  ASSERT_TRUE(eventually([&] {
    auto f = platform::process_facts(leftover);
    return f && f->ppid != ::getpid() && !platform::parent_is_driver(*f);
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
  ASSERT_TRUE(eventually([&] { return platform::profile_holder(profile_).has_value(); }, std::chrono::seconds(30)));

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
  const auto browser = platform::profile_holder(profile_);
  ASSERT_TRUE(browser);
  scrapper::ProfileLease::end_all();  // as when the program ends
  EXPECT_TRUE(gone(*browser));
}

}  // namespace
}  // namespace quenvart::testing
