// The driver installation against the loopback stand-in of the Chrome for
// Testing endpoint, serving archives made from Debian's chromedriver.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "chrome_manager/commands.hpp"
#include "fixture_server.hpp"
#include "chrome_manager/manager.hpp"
#include "standin.hpp"
#include "support.hpp"

namespace quenvart::chrome_manager {
namespace {

namespace fs = std::filesystem;
using namespace quenvart::testing;

class Install : public TempHome {
 protected:
  static void SetUpTestSuite() {
    standin_ = new cft_standin::Standin({});
    standin_->start();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void TearDown() override {
    ChromeDriverManager::stop_chromedriver_service();
    TempHome::TearDown();
  }

  // The driver's own version: the stand-in lists the driver under it.
  const std::string& version() const { return standin_->listed_version(); }

  std::string install_error(const std::string& scenario) {
    try {
      ChromeDriverManager::download_chromedriver(app, version(), standin_->base_url(scenario));
    } catch (const ProvisioningError& e) {
      return e.what();
    }
    return "";
  }

  // An earlier installation that a failed one must leave alone.
  void previous_installation() {
    write_file(driver_dir() / "chromedriver", "#!/bin/sh\necho old driver\n");
    previous_record_ = ChromeDriverManager::serialize_installation(
        {"1.0.0.0", "1.0.0.0", (driver_dir() / "chromedriver").string(), "2024-01-01T00:00:00+00:00"});
    write_file(driver_dir() / "installation.json", previous_record_);
  }
  void expect_previous_installation(const std::string& what) {
    EXPECT_EQ(read_file(driver_dir() / "chromedriver"), "#!/bin/sh\necho old driver\n") << what;
    EXPECT_EQ(read_file(driver_dir() / "installation.json"), previous_record_) << what;
    EXPECT_FALSE(fs::exists(driver_dir() / "chromedriver.new")) << what;
    for (const auto& entry : fs::directory_iterator(driver_dir()))  // no half-written record beside the real one
      EXPECT_NE(entry.path().extension(), ".part") << what << ": " << entry.path();
  }

  void warm_up_archive() {
    platform::HttpRequest req;
    req.url = standin_->base_url() + "/zips/good.zip";
    ASSERT_TRUE(platform::http_request(req).ok());
  }

  static cft_standin::Standin* standin_;
  HeadlessAppHandle app;
  std::string previous_record_;
};

cft_standin::Standin* Install::standin_ = nullptr;

TEST_F(Install, FullInstallThroughTheCommandThenTheServiceRunsIt) {
  setenv("QUENVART_CFT_BASE_URL", standin_->base_url().c_str(), 1);
  EXPECT_EQ(call(&commands::download_chromedriver_for_chrome), json(true));

  const fs::path driver = driver_dir() / "chromedriver";
  struct stat st {};
  ASSERT_EQ(::stat(driver.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(driver_dir() / "chromedriver.zip"));
  EXPECT_FALSE(fs::exists(driver_dir() / "extracted"));

  const std::string text = read_file(driver_dir() / "installation.json");
  auto record = ChromeDriverManager::parse_installation(text);
  EXPECT_EQ(record.chrome_version, ChromeDriverManager::get_chrome_version("/usr/bin/chromium"));
  EXPECT_EQ(record.chromedriver_version, version());
  EXPECT_EQ(record.chromedriver_path, driver.string());
  EXPECT_EQ(text, ChromeDriverManager::serialize_installation(record));
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(record.installed_at.find("+00:00"), std::string::npos);

  auto info = call(&commands::get_chromedriver_installation_info);
  EXPECT_EQ(info["is_installed"], true);
  EXPECT_EQ(info["needs_update"], record.chrome_version != version());

  // The service finds the installed driver first.
  ::testing::internal::CaptureStdout();
  const std::string started = call(&commands::start_chromedriver_service).get<std::string>();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("✅ Found ChromeDriver at: " + driver.string() + "\n"), std::string::npos) << printed;
  ASSERT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
  const int port = std::stoi(started.substr(started.rfind(' ') + 1));
  ASSERT_TRUE(comes_up(port)) << "the driver does not answer on " << port;

  // Installing again over the running driver: written beside it, renamed.
  EXPECT_EQ(call(&commands::download_chromedriver_for_chrome), json(true));
  EXPECT_TRUE(webdriver_status(port).is_object());
  EXPECT_EQ(call(&commands::stop_chromedriver_service), json("ChromeDriver stopped successfully"));
}

TEST_F(Install, FailuresKeepThePreviousInstallation) {
  struct Case {
    std::string scenario;
    std::string error;  // its beginning
  } cases[] = {
      {"/wrong-version", "ChromeDriver verification failed: it reports 'ChromeDriver " + version()},
      {"/not-elf", "ChromeDriver verification failed: the file is not a 64-bit"},
      {"/corrupt", "Failed to read zip archive: "},
      {"/no-driver", "File not found: chromedriver"},
      {"/no-platform",
       "No compatible ChromeDriver version found for Chrome " + version() + " (tried multiple matching strategies)"},
      {"/not-json", "Failed to parse versions response: "},
      {"/bad-types", "Invalid versions format"},
      {"/bad-version", "Invalid version format"},
      {"/missing", "Failed to parse versions response: "},  // a 404 page
  };
  for (const auto& c : cases) {
    previous_installation();
    // A failed attempt leaves its "extracted" folder, which the next one
    // reuses; start each case without it.
    fs::remove_all(driver_dir() / "extracted");
    const std::string error = install_error(c.scenario);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.scenario << ": " << error;
    expect_previous_installation(c.scenario);
  }
}

TEST_F(Install, EndpointsThatAreRefusedOrUnreachable) {
  previous_installation();
  struct Case {
    std::string base;
    std::string error;
  } cases[] = {
      {"http://example.invalid", "Failed to fetch ChromeDriver versions: refusing http://example.invalid/chrome-for-testing/"},
      {"ftp://127.0.0.1:1", "Failed to fetch ChromeDriver versions: refusing"},
      {"http://127.0.0.1:1", "Failed to fetch ChromeDriver versions: "},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      ChromeDriverManager::download_chromedriver(app, version(), c.base);
    } catch (const ProvisioningError& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.base << ": " << error;
  }
  expect_previous_installation("refused endpoints");
  // A list whose archive lies on a plain-http host that is not local.
  EXPECT_EQ(std::string([&] {
              try {
                ChromeDriverManager::download_file("http://example.invalid/x.zip", root_ / "x.zip");
              } catch (const ProvisioningError& e) {
                return std::string(e.what());
              }
              return std::string();
            }())
                .rfind("Failed to start download: refusing http://example.invalid/x.zip", 0),
            0u);
}

// A transfer that stops halfway (the connection stays open, nothing more
// comes) fails once nothing has arrived for the stall limit, changes nothing
// of the installation, and the next attempt installs. Production waits 30 s;
// here the limit is short.
TEST_F(Install, AStalledTransferFailsAndLeavesTheInstallationForTheRetry) {
  constexpr std::chrono::milliseconds kShort{2000};
  auto attempt = [&](const std::string& scenario) {
    try {
      ChromeDriverManager::download_chromedriver(app, version(), standin_->base_url(scenario), kShort);
    } catch (const ProvisioningError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The stand-in makes its archive on the first request, which takes a while
  // on a busy machine: made beforehand, so that the stall below is the only
  // pause.
  warm_up_archive();
  previous_installation();
  EXPECT_EQ(attempt("/stall-list"), "Failed to fetch ChromeDriver versions: the transfer stopped: no data for 2 seconds");
  expect_previous_installation("the list stalled");

  EXPECT_EQ(attempt("/stall-once"), "Failed to download file: the transfer stopped: no data for 2 seconds");
  expect_previous_installation("the archive stalled");
  EXPECT_FALSE(fs::exists(driver_dir() / "chromedriver.zip")) << "half an archive was written";
  EXPECT_FALSE(fs::exists(driver_dir() / "extracted"));

  EXPECT_EQ(attempt("/stall-once"), "");
  EXPECT_TRUE(platform::is_executable_file(driver_dir() / "chromedriver"));
  EXPECT_EQ(ChromeDriverManager::get_chromedriver_installation(app).chromedriver_version, version());
}

// An archive that keeps trickling (half of it, then a byte a second) never
// trips the stall limit; the low-speed limit ends it with its own text and
// the installation is left as it was, and the next attempt installs.
// Production allows 60 s under 1 KiB/s; here a few seconds.
TEST_F(Install, ADrippingTransferFailsAndLeavesTheInstallationForTheRetry) {
  warm_up_archive();
  previous_installation();
  std::string error;
  try {
    ChromeDriverManager::download_chromedriver(app, version(), standin_->base_url("/drip"),
                                               ChromeDriverManager::kStallLimit, {1024, std::chrono::seconds(3)});
  } catch (const ProvisioningError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Failed to download file: the transfer was too slow: under 1024 bytes a second for 3 seconds");
  expect_previous_installation("the archive dripped");
  EXPECT_FALSE(fs::exists(driver_dir() / "chromedriver.zip")) << "part of an archive was written";
  EXPECT_FALSE(fs::exists(driver_dir() / "extracted"));

  EXPECT_EQ(install_error(""), "");
  EXPECT_EQ(ChromeDriverManager::get_chromedriver_installation(app).chromedriver_version, version());
}

// The stall limit ends a transfer that stops, not one that is slow: a body
// that keeps coming, a little at a time, for longer than the limit arrives
// whole.
TEST_F(Install, StallLimitLetsASlowTransferFinish) {
  FixtureServer server;
  std::mutex m;
  std::condition_variable cv;
  bool ending = false;
  constexpr std::size_t kBytes = 100;  // one every 50 ms: about 5 s in all
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBytes, "application/octet-stream", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return ending; })) return false;
      return sink.write("x", 1);
    });
  });
  server.server().Get("/stops", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBytes, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write("xxxxx", 5);
                               std::unique_lock lock(m);
                               cv.wait(lock, [&] { return ending; });
                               return false;
                             });
  });
  server.start();
  platform::HttpRequest req;
  req.stall_timeout = std::chrono::milliseconds(2000);
  req.url = server.url("/slow");
  EXPECT_EQ(platform::http_request(req).body, std::string(kBytes, 'x'));

  req.url = server.url("/stops");
  try {
    platform::http_request(req);
    ADD_FAILURE() << "a stopped transfer succeeded";
  } catch (const platform::HttpError& e) {
    EXPECT_EQ(e.reason(), platform::HttpError::Reason::Stalled);
    EXPECT_EQ(e.status(), 200);
    EXPECT_STREQ(e.what(), "the transfer stopped: no data for 2 seconds");
  }
  {
    std::lock_guard lock(m);
    ending = true;
  }
  cv.notify_all();
}

TEST_F(Install, HostileArchiveEntriesAreSkipped) {
  for (const char* scenario : {"/dotdot", "/symlink"}) {
    EXPECT_EQ(install_error(scenario), "") << scenario;
    EXPECT_TRUE(platform::is_executable_file(driver_dir() / "chromedriver")) << scenario;
  }
  EXPECT_FALSE(fs::exists(driver_dir() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(driver_dir().parent_path() / "escaped-too.txt"));
  EXPECT_FALSE(fs::exists(driver_dir().parent_path() / "escaped.txt"));
}

TEST_F(Install, ExtractionRules) {
  using cft_standin::make_zip;
  const fs::path target = root_ / "out" / "extracted";
  const fs::path zip = root_ / "a.zip";
  write_file(zip, make_zip({{"../outside.txt", "x", 0100644, true},
                            {"/abs.txt", "x", 0100644, true},
                            {"d/../../up.txt", "x", 0100644, true},
                            {"chromedriver-linux64/", "", 040700, true},
                            {"chromedriver-linux64/link", "/etc/passwd", 0120777, true},
                            {"chromedriver-linux64/tool", "#!/bin/sh\n", 0106777, true},
                            {"chromedriver-linux64/nested/deep/file.txt", "deep", 0100640, true},
                            {"plain.txt", "plain", 0, false}}));
  ChromeDriverManager::extract_zip(zip, target);
  EXPECT_FALSE(fs::exists(root_ / "out" / "outside.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_FALSE(fs::exists(root_ / "out" / "up.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "chromedriver-linux64" / "link")));
  EXPECT_EQ(read_file(target / "chromedriver-linux64" / "nested" / "deep" / "file.txt"), "deep");
  EXPECT_EQ(read_file(target / "plain.txt"), "plain");
  struct stat st {};
  ASSERT_EQ(::stat((target / "chromedriver-linux64" / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bits, no group or other write
  ASSERT_EQ(::stat((target / "chromedriver-linux64" / "nested" / "deep" / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // the recursive search finds the driver at any depth
  write_file(target / "a" / "b" / "chromedriver", "x");
  EXPECT_EQ(ChromeDriverManager::find_chromedriver_executable(target), target / "a" / "b" / "chromedriver");

  auto error_of = [](auto&& f) {
    try {
      f();
    } catch (const ProvisioningError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error_of([&] { ChromeDriverManager::extract_zip(root_ / "none.zip", target); }),
            "Failed to open zip file: No such file or directory (os error 2)");
  write_file(root_ / "page.zip", "<html>404</html>");
  EXPECT_EQ(error_of([&] { ChromeDriverManager::extract_zip(root_ / "page.zip", target); }),
            "Failed to read zip archive: Not a zip archive");
  write_file(root_ / "blocked", "a file");
  EXPECT_EQ(error_of([&] { ChromeDriverManager::extract_zip(zip, root_ / "blocked" / "x"); }).rfind(
                "Failed to create extract directory: ", 0),
            0u);
  EXPECT_EQ(error_of([&] { ChromeDriverManager::find_chromedriver_executable(root_ / "nothing-here"); }).rfind(
                "Failed to read directory: ", 0),
            0u);

  // too many entries
  std::vector<cft_standin::ZipEntry> many;
  for (int i = 0; i < 10001; ++i) many.push_back({"f" + std::to_string(i), "", 0100644, false});
  write_file(root_ / "many.zip", make_zip(many));
  EXPECT_EQ(error_of([&] { ChromeDriverManager::extract_zip(root_ / "many.zip", root_ / "many"); }).rfind(
                "Failed to read zip archive: 10001 entries", 0),
            0u);
  // an entry that unpacks past the size cap (a highly compressible bomb)
  write_file(root_ / "bomb.zip", make_zip({{"bomb", std::string(600u << 20, '\0'), 0100644, true}}));
  EXPECT_EQ(error_of([&] { ChromeDriverManager::extract_zip(root_ / "bomb.zip", root_ / "bomb"); }),
            "Failed to extract file: the archive unpacks to more than 512 MiB");
}

TEST_F(Install, VerificationOfTheUnpackedDriver) {
  auto error_of = [](const fs::path& p, const std::string& v) {
    try {
      ChromeDriverManager::verify_chromedriver(p, v);
    } catch (const ProvisioningError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error_of("/usr/bin/chromedriver", version()), "");
  EXPECT_EQ(error_of("/usr/bin/chromedriver", "1.2.3.4").rfind("ChromeDriver verification failed: it reports 'ChromeDriver ", 0), 0u);
  // a real program of this machine that is not ChromeDriver
  EXPECT_EQ(error_of("/bin/echo", version()).rfind("ChromeDriver verification failed: it reports", 0), 0u);
  EXPECT_EQ(error_of(script("fake", "echo ChromeDriver " + version()), version()),
            "ChromeDriver verification failed: the file is not a 64-bit x86-64 Linux executable");
}

// Installs in a row while other threads keep starting programs, as the
// program does while the wizard asks for Chrome's details: a child being
// started at the moment the new driver is written holds a copy of its
// descriptor until it execs, and the driver's check must not fail for it.
TEST_F(Install, InstallsInARowWhileOtherThreadsStartPrograms) {
  warm_up_archive();
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 3; ++i)
    starters.emplace_back([&] {
      while (!stop) {
        platform::spawn({"/bin/true"}).wait();
        ++started;
      }
    });
  for (int i = 0; i < 12; ++i) EXPECT_EQ(install_error(""), "") << "install " << i + 1;
  stop = true;
  for (auto& t : starters) t.join();
  EXPECT_GT(started.load(), 0);
  EXPECT_TRUE(platform::is_executable_file(driver_dir() / "chromedriver"));
}

// The stand-in program as scripts/run.sh starts it.
TEST_F(Install, StandinProgramServesTheListAndStopsOnTerm) {
  const fs::path port_file = root_ / "port";
  platform::SpawnOptions options;
  options.end_with_parent = true;
  platform::Child child = platform::spawn({CFT_STANDIN_PROGRAM, "--port-file", port_file.string()}, options);
  ASSERT_TRUE(eventually([&] { return read_file(port_file).find('\n') != std::string::npos; }));
  const std::string port = read_file(port_file);
  const std::string base = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
  auto choice = ChromeDriverManager::get_chromedriver_version(version(), base);
  EXPECT_EQ(choice.version, version());
  EXPECT_EQ(choice.priority, 0u);
  EXPECT_EQ(ChromeDriverManager::download_chromedriver(app, version(), base).chromedriver_version, version());
  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.wait().text(), "exit status: 0");
  // Without internet the public endpoint does not answer; the check says so
  // through its exit status (1), and a loopback endpoint that is down as well.
  platform::Child check = platform::spawn({CFT_STANDIN_PROGRAM, "--check-endpoint", "http://127.0.0.1:1"});
  EXPECT_EQ(check.wait().text(), "exit status: 1");
}

}  // namespace
}  // namespace quenvart::chrome_manager
