// The shared set-up of the data-command suites that drive a real browser: one
// fixture server, headless Chromium session and executor for a whole suite,
// and a fresh working folder for each test ("downloads" is a folder of the
// working folder). `Suite::mount(server)` says what the server serves.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "extraction_browser.hpp"
#include "scrapper/executor.hpp"
#include "support/fixture_server.hpp"

namespace quenvart::testing {

template <class Suite>
class SharedBrowserSuite : public ::testing::Test {
 protected:
  static inline TempUserFolders* home = nullptr;
  static inline FixtureServer* server = nullptr;
  static inline Browser* browser = nullptr;
  static inline scrapper::ScrapperExecutor* executor = nullptr;

  static void SetUpTestSuite() {
    home = new TempUserFolders();
    server = new FixtureServer();
    Suite::mount(*server);
    server->start();
    browser = new Browser();
    executor = new scrapper::ScrapperExecutor();
  }
  static void TearDownTestSuite() {
    delete executor;
    delete browser;
    delete server;
    delete home;
  }

  std::filesystem::path tmp;
  std::filesystem::path old_cwd;

  void SetUp() override {
    // A browser that failed to start fails each test instead of crashing it.
    ASSERT_NE(browser, nullptr) << "the shared browser did not start";
    std::string tmpl = (std::filesystem::temp_directory_path() / "extraction-run-XXXXXX").string();
    tmp = ::mkdtemp(tmpl.data());
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd);
    std::filesystem::remove_all(tmp);
  }
};

}  // namespace quenvart::testing
