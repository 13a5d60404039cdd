// The engine with its production neighbours: the driver service started on
// demand (fixed port range), the persistent profile folder, and attaching to
// our own browser on the remote-debugging port 9222. These share fixed ports
// and run one at a time.
#include <gtest/gtest.h>

#include <thread>

#include "chrome_manager/service.hpp"
#include "engine_support.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/http.hpp"
#include "scrapper/chrome_manager.hpp"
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

  EXPECT_NE(chrome_manager::ChromeDriverManager::get_status().find("is running on port"), std::string::npos);
  eventually([&] { return !std::filesystem::is_symlink(profile / "SingletonLock"); });
  scrapper::ChromeManager::stop_chromedriver();
  EXPECT_EQ(chrome_manager::ChromeDriverManager::get_status(), "ChromeDriver is not running");
}

// A visible run attaches to the browser that runs on our profile with the
// debugging port open, instead of starting one.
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

}  // namespace
}  // namespace quenvart::testing
