// The front end's start-up check and Chrome setup wizard, through the router
// as the page calls it: Debian's chromium, the stand-in endpoint, the
// installed driver started as the service, then the window-close stop.
#include <future>

#include <gtest/gtest.h>

#include "router.hpp"
#include "scrapper/chrome_manager.hpp"
#include "standin.hpp"
#include "support.hpp"

namespace quenvart {
namespace {

namespace fs = std::filesystem;
using namespace quenvart::testing;

class Journey : public TempHome {
 protected:
  Reply invoke(const std::string& command) {
    std::promise<Reply> done;
    auto answer = done.get_future();
    EXPECT_TRUE(router.dispatch(app, command, json::object(), [&](Reply r) { done.set_value(std::move(r)); }));
    return answer.get();
  }
  json value(const std::string& command) {
    Reply r = invoke(command);
    EXPECT_TRUE(r.ok) << command << ": " << r.error;
    return r.value;
  }

  HeadlessAppHandle app;
  Router router{SharedState{}};
};

TEST_F(Journey, SetupWizardThenFirstRunThenWindowClose) {
  cft_standin::Standin standin({});
  standin.start();
  setenv("QUENVART_CFT_BASE_URL", standin.base_url().c_str(), 1);

  // The start-up check finds Chrome and no driver: the wizard is shown.
  json chrome = value("detect_chrome_installation");
  EXPECT_EQ(chrome["is_installed"], true);
  EXPECT_EQ(chrome["path"], "/usr/bin/chromium");
  json info = value("get_chromedriver_installation_info");
  EXPECT_EQ(info["is_installed"], false);
  EXPECT_EQ(info["needs_update"], true);
  EXPECT_EQ(info["chrome_version"], chrome["version"]);

  // The wizard installs the driver; the check then lets the main view open.
  EXPECT_EQ(value("download_chromedriver_for_chrome"), json(true));
  info = value("get_chromedriver_installation_info");
  EXPECT_EQ(info["is_installed"], true);
  EXPECT_EQ(info["needs_update"], chrome["version"] != standin.listed_version()) << info.dump();
  EXPECT_NE(value("debug_app_data_paths").get<std::string>().find("(exists: true)"), std::string::npos);
  EXPECT_EQ(value("get_chromedriver_installation_path"),
            json("ChromeDriver path: " + (driver_dir() / "chromedriver").string() + ", exists: true"));

  const std::string started = value("ensure_chromedriver_running").get<std::string>();
  ASSERT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
  const int port = std::stoi(started.substr(started.rfind(' ') + 1));
  EXPECT_TRUE(comes_up(port));
  EXPECT_EQ(value("get_chromedriver_status"), json("ChromeDriver is running on port " + std::to_string(port)));

  // Closing the window stops it (the hook calls the engine's stop).
  scrapper::ChromeManager::stop_chromedriver();
  EXPECT_TRUE(stops_answering(port));
  EXPECT_EQ(value("get_chromedriver_status"), json("ChromeDriver is not running"));
  Reply url = invoke("get_chromedriver_service_url");
  EXPECT_FALSE(url.ok);
  EXPECT_EQ(url.error, "ChromeDriver service is not running");
}

// The wizard's download against an endpoint whose archive stops coming
// halfway: the command gives up once nothing has arrived for half a minute
// (the wizard then shows its failure and offers the button again), nothing
// is installed, and the retry installs.
TEST_F(Journey, AStalledDownloadIsGivenUpAndTheRetryInstalls) {
  cft_standin::Standin standin({});
  standin.start();
  {
    // The stand-in makes its archive on the first request: beforehand, so
    // that the stall is the only pause however busy the machine is.
    platform::HttpRequest req;
    req.url = standin.base_url() + "/zips/good.zip";
    ASSERT_TRUE(platform::http_request(req).ok());
  }
  setenv("QUENVART_CFT_BASE_URL", standin.base_url("/stall-once").c_str(), 1);

  Reply first = invoke("download_chromedriver_for_chrome");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.error, "Failed to download file: the transfer stopped: no data for 30 seconds");
  EXPECT_FALSE(fs::exists(driver_dir() / "chromedriver"));
  EXPECT_FALSE(fs::exists(driver_dir() / "installation.json"));
  EXPECT_FALSE(fs::exists(driver_dir() / "chromedriver.zip"));
  EXPECT_EQ(value("get_chromedriver_installation_info")["is_installed"], false);

  EXPECT_EQ(value("download_chromedriver_for_chrome"), json(true));
  EXPECT_EQ(value("get_chromedriver_installation_info")["is_installed"], true);
}

}  // namespace
}  // namespace quenvart
