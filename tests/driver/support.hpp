// Shared helpers of the driver tests: a private HOME and data folder per test,
// small executable scripts, and calling command handlers without a window.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app.hpp"
#include "eventually.hpp"
#include "temp_home.hpp"
#include "platform/http.hpp"
#include "router.hpp"

namespace quenvart::testing {

namespace fs = std::filesystem;

// Points HOME and XDG_DATA_HOME at a fresh temporary folder for one test.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.emplace("quenvart-driver", TempUserFolders::Layout::HomeBesideData);
    root_ = folders_->root();
    home_ = folders_->home();
    data_ = folders_->data();
    unsetenv("QUENVART_CFT_BASE_URL");
  }
  void TearDown() override { folders_.reset(); }

  fs::path driver_dir() const { return data_ / "com.quenvart" / "chromedriver"; }

  // Writes an executable shell script.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = root_ / "bin" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return p;
  }

  fs::path root_, home_, data_;

 private:
  std::optional<TempUserFolders> folders_;
};

// Works in `folder` for as long as it lives; the earlier working folder
// comes back when it ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : earlier_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() {
    std::error_code ec;
    fs::current_path(earlier_, ec);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path earlier_;
};

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls a handler as the router would, without a window.
inline json call(Handler handler, const std::string& name = "test_command") {
  HeadlessAppHandle app;
  CommandCall c(name, json::object(), app, SharedState{});
  return handler(c);
}

// The rejection text of a handler call ("" when it succeeded).
inline std::string rejection(Handler handler, const std::string& name = "test_command") {
  try {
    call(handler, name);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// WebDriver /status of a driver on the port, or a null value when it does
// not answer.
inline json webdriver_status(int port) {
  try {
    platform::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/status";
    req.timeout = std::chrono::seconds(30);
    auto res = platform::http_request(req);
    return json::parse(res.body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Waits until the driver on the port answers as ready: a driver that the
// service reports started can still be coming up on a loaded machine. The
// limit only stops a test that would hang.
inline bool comes_up(int port, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  return eventually(
      [&] {
        const json s = webdriver_status(port);
        return s.is_object() && s.contains("value") && s["value"].is_object() && s["value"].value("ready", false);
      },
      limit);
}

// Waits until the driver on the port stops answering.
inline bool stops_answering(int port, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  return eventually([&] { return webdriver_status(port).is_null(); }, limit);
}

}  // namespace quenvart::testing
