// A real browser for the data-command tests and benchmark: Debian's
// chromedriver on a free loopback port, optionally behind a counting proxy, and
// one headless Chromium session on a fresh profile.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/eventually.hpp"
#include "support/procfs.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

#include "platform/chrome_flags.hpp"
#include "platform/process.hpp"
#include "webdriver/webdriver.hpp"

namespace quenvart::testing {


// Forwards every request to the driver and counts them: the WebDriver request
// count of whatever runs through it.
class CountingProxy {
 public:
  // Returns only once the listening thread reports that it is running, so a caller can use port()
  // at once. The handler captures this, so the proxy must stay alive while the thread serves.
  explicit CountingProxy(int target_port) : target_port_(target_port) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) {
      // Counts on arrival, so a request that the driver never answers is counted too.
      ++count_;
      httplib::Client client("127.0.0.1", target_port_);
      // A WebDriver reply can wait for a page load or a script to end, so a request gets five
      // minutes before it turns into the 502 below.
      client.set_read_timeout(300, 0);
      // WebDriver uses GET, POST and DELETE, so what is left for the last branch is POST.
      httplib::Result r = req.method == "GET"      ? client.Get(req.path)
                          : req.method == "DELETE" ? client.Delete(req.path)
                                                   : client.Post(req.path, req.body, "application/json");
      // An empty result means no HTTP reply arrived at all. An error that the driver itself
      // reports has a result and passes through with its own status and body.
      if (!r) {
        res.status = 502;
        return;
      }
      res.status = r->status;
      res.set_content(r->body, "application/json; charset=utf-8");
    };
    server_.Get(".*", forward);
    server_.Post(".*", forward);
    server_.Delete(".*", forward);
    // Binding here and listening on the thread means port_ is set before that thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, and the join must follow, because destroying a thread
  // that is still joinable ends the program.
  ~CountingProxy() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  long count() const { return count_.load(); }
  void reset() { count_ = 0; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int target_port_;
  int port_ = 0;
  // Atomic because the server's threads increment it while the test thread reads or resets it.
  std::atomic<long> count_{0};
};

// chromedriver + one headless Chromium session.
class Browser {
 public:
  explicit Browser(bool counting = false, int width = 800, int height = 600) {
    int port = free_loopback_port();
    platform::SpawnOptions options;
    options.end_with_parent = true;  // its browser goes with it, even if the test crashes
    driver_ = platform::spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port)}, options);
    direct_ = "http://127.0.0.1:" + std::to_string(port);
    const std::string& direct = direct_;
    // A WebDriverError during start-up counts as "not ready yet", so the poll goes on instead of
    // failing the test.
    const bool ready = eventually([&] {
      try {
        return webdriver::webdriver_status(direct).value("ready", false);
      } catch (const webdriver::WebDriverError&) {
        return false;
      }
    });
    if (!ready) throw std::runtime_error("chromedriver did not start");
    // Starts after the readiness poll, which goes to the driver directly, so status requests are
    // not counted; creating the session below is.
    if (counting) proxy_ = std::make_unique<CountingProxy>(port);
    std::string url = proxy_ ? "http://127.0.0.1:" + std::to_string(proxy_->port()) : direct;

    // mkdtemp writes the final name over the X characters, so it needs this modifiable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "extraction-profile-XXXXXX").string();
    profile_ = ::mkdtemp(tmpl.data());
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--hide-scrollbars",
                                     "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                     "--user-data-dir=" + profile_.string()};
    // Must run before caps is built, because caps takes a copy of args.
    platform::add_root_chrome_flags(args);
    json caps = {{"browserName", "chrome"},
                 {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}};
    session_ = webdriver::WebDriverSession::create(url, caps);
  }
  // The order matters: quit() may travel through the proxy, so the session ends first, then the
  // proxy, then the driver.
  ~Browser() {
    try {
      if (session_) session_->quit();
    } catch (const std::exception&) {
    }
    session_.reset();
    proxy_.reset();
    driver_.kill();
    driver_.wait();
    // Comes before the removal, since a browser still running could write into the profile while
    // it is being deleted.
    kill_browsers_under(profile_);
    std::error_code ec;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(profile_, ec);
  }

  webdriver::WebDriverSession& session() { return *session_; }
  std::shared_ptr<webdriver::WebDriverSession> shared() { return session_; }
  // Null unless the browser was built with counting on.
  CountingProxy* proxy() { return proxy_.get(); }
  // A second handle on the same session that talks to the driver directly,
  // past the counting proxy.
  std::shared_ptr<webdriver::WebDriverSession> direct_handle() {
    // Reuses the id of the open session instead of calling create(), so both handles drive the
    // same page.
    return std::make_shared<webdriver::WebDriverSession>(direct_, session_->id());
  }

 private:
  platform::Child driver_;
  std::string direct_;
  std::unique_ptr<CountingProxy> proxy_;
  std::filesystem::path profile_;
  std::shared_ptr<webdriver::WebDriverSession> session_;
};

}  // namespace quenvart::testing
