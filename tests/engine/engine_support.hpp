// Shared pieces of the engine tests: temporary user folders, a real
// chromedriver on a free loopback port, a scriptable fake WebDriver server,
// and a small builder of compiled flows (commands with their hidden
// parameters).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/eventually.hpp"
#include "support/procfs.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

#include "app.hpp"
#include "platform/process.hpp"
#include "record/record.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/types.hpp"
#include "webdriver/webdriver.hpp"

namespace quenvart::testing {

// The user folders of one test; browsers started below them go with them.
class TempHome : public TempUserFolders {
 public:
  TempHome() : TempUserFolders("engine-home") {}
  ~TempHome() { kill_browsers_under(root()); }
};

// Debian's chromedriver on a free loopback port.
class ChromeDriver {
 public:
  ChromeDriver() { start(); }
  ~ChromeDriver() { stop(); }
  void start() {
    port_ = free_loopback_port();
    platform::SpawnOptions options;
    options.end_with_parent = true;  // its browsers go with it, even if the test crashes
    child_ = platform::spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port_)}, options);
    // The limit only stops a driver that never comes up.
    const bool ready = eventually([&] {
      try {
        return webdriver::webdriver_status(url()).value("ready", false);
      } catch (const webdriver::WebDriverError&) {
        return false;
      }
    });
    if (!ready) throw std::runtime_error("chromedriver did not start");
  }
  void stop() {
    if (child_.running()) {
      child_.kill();
      child_.wait();
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  platform::Child child_;
  int port_ = 0;
};

// Chromium flags that work on this machine, on top of the engine's own.
inline std::vector<std::string> test_chrome_args() {
  return {"--disable-gpu", "--disable-quic", "--disable-background-networking", "--disable-component-update",
          "--disable-sync"};
}

// Engine options for a real browser: the given driver, a fresh profile per
// session (so a browser still closing never holds the next one's profile).
inline scrapper::EngineOptions browser_options(const std::string& driver_url, const std::filesystem::path& root) {
  scrapper::EngineOptions o;
  o.driver_url = [driver_url] { return driver_url; };
  auto counter = std::make_shared<std::atomic<int>>(0);
  o.profile_dir = [root, counter] { return root / ("profile-" + std::to_string(++*counter)); };
  o.extra_chrome_args = test_chrome_args();
  return o;
}

// --- compiled flows ---------------------------------------------------------------------

inline json next_node(const std::string& target, const std::string& condition = "always") {
  return json{{"targetId", target}, {"condition", condition}};
}

// Builds the command list the front end would send: every command carries its
// hidden parameters; the first one added is the start block.
class Flow {
 public:
  Flow& add(const std::string& block_id, const std::string& name, json params = json::object(),
            std::vector<json> next = {}) {
    json p = params.is_object() ? params : json::object();
    p["__block_id"] = block_id;
    p["__execution_count"] = 1;
    p["__execution_path"] = commands_.empty() ? std::string() : first_ + " -> " + block_id;
    p["__flow_control"] = json{{"hasNext", !next.empty()}, {"nextNodes", next}};
    if (commands_.empty()) first_ = block_id;
    scrapper::CommandExecution c;
    c.command_name = name;
    c.parameters = p;
    commands_.push_back(std::move(c));
    return *this;
  }
  // A linear chain: each block leads to the next one added by chain().
  Flow& chain(const std::string& block_id, const std::string& name, json params = json::object()) {
    if (!commands_.empty() && pending_link_) {
      auto& prev = commands_.back().parameters["__flow_control"];
      prev["hasNext"] = true;
      prev["nextNodes"] = json::array({next_node(block_id)});
    }
    add(block_id, name, std::move(params));
    pending_link_ = true;
    return *this;
  }
  scrapper::ScrapperRequest request(std::optional<std::string> session_id = std::nullopt,
                                    std::optional<scrapper::BrowserConfig> config = headless(5)) const {
    scrapper::ScrapperRequest r;
    r.commands = commands_;
    r.session_id = std::move(session_id);
    r.browser_config = std::move(config);
    return r;
  }
  static scrapper::BrowserConfig headless(std::optional<std::uint64_t> timeout = 5) {
    scrapper::BrowserConfig c;
    c.headless = true;
    c.window_size = std::array<std::uint32_t, 2>{1024, 768};
    c.timeout = timeout;
    return c;
  }
  std::vector<scrapper::CommandExecution>& commands() { return commands_; }

 private:
  std::vector<scrapper::CommandExecution> commands_;
  std::string first_;
  bool pending_link_ = false;
};

// The "scrapper-progress" payloads a headless handle recorded.
inline std::vector<json> progress_events(const HeadlessAppHandle& app) {
  std::vector<json> out;
  for (const auto& [name, payload] : app.events())
    if (name == "scrapper-progress") out.push_back(payload);
  return out;
}

// The last element of an event list or a log, or null when there is none (a
// run that failed to open its browser sends no event at all).
inline json last_of(const std::vector<json>& list) { return list.empty() ? json() : list.back(); }
inline json last_of(const json& list) { return list.is_array() && !list.empty() ? list.back() : json(); }

// Whether the last progress event is the given status of the given command.
inline bool last_event_is(const HeadlessAppHandle& app, const std::string& status, const std::string& command) {
  const json e = last_of(progress_events(app));
  return e.is_object() && e.value("status", "") == status && e.value("command_name", "") == command;
}

// The duration that the run's log gives for step `n` ("✅ [n] Completed in
// Xs" or "❌ [n] Failed after Xs: ..."), or -1 when there is no such line. A
// clock around the whole run would also count the opening of the browser
// session, which is slow on a loaded machine.
inline double step_seconds(const scrapper::ScrapperResponse& response, int n) {
  const json& logs = response.data.is_object() && response.data.contains("execution_logs")
                         ? response.data["execution_logs"]
                         : json::array();
  const std::string done = "✅ [" + std::to_string(n) + "] Completed in ";
  const std::string failed = "❌ [" + std::to_string(n) + "] Failed after ";
  for (const auto& l : logs) {
    if (!l.is_string()) continue;
    const std::string line = l.get<std::string>();
    for (const auto& prefix : {done, failed})
      if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  }
  return -1;
}

// A run on a thread of its own. When the test leaves early (a failed ASSERT),
// `abandon` is called until the run has ended (cancel it, release a held
// request), so the thread never outlives the objects that it uses.
class BackgroundRun {
 public:
  BackgroundRun(std::function<scrapper::ScrapperResponse()> body, std::function<void()> abandon)
      : abandon_(std::move(abandon)), future_(std::async(std::launch::async, std::move(body))) {}
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun() {
    if (!future_.valid()) return;
    while (future_.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      try {
        abandon_();
      } catch (const std::exception&) {
      }
    }
  }
  scrapper::ScrapperResponse get() { return future_.get(); }

 private:
  std::function<void()> abandon_;
  std::future<scrapper::ScrapperResponse> future_;
};

// --- a fake WebDriver server ----------------------------------------------------------------

// Answers the WebDriver requests of one session from a few rules and records
// every request. Elements exist when their selector is in `present`; a request
// whose path contains `hang_on` is held until release() or the server stops.
class FakeWebDriver {
 public:
  struct Request {
    std::string method;
    std::string path;  // below /session/<id>, or the full path for others
    json body;
  };

  FakeWebDriver() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Delete(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeWebDriver() { stop(); }

  void stop() {
    release();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Rules.
  void set_present(std::vector<std::string> selectors) {
    std::lock_guard lock(mutex_);
    present_ = std::move(selectors);
  }
  void set_displayed(bool displayed) {
    std::lock_guard lock(mutex_);
    displayed_ = displayed;
  }
  void set_text(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // The text of the prompt the page has open; none: "no such alert".
  void set_alert(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    alert_ = std::move(text);
  }
  void hang_on(std::string fragment) {
    std::lock_guard lock(mutex_);
    hang_ = std::move(fragment);
    released_ = false;
  }
  void fail_on(std::string fragment, int status, std::string error, std::string message) {
    std::lock_guard lock(mutex_);
    fail_fragment_ = std::move(fragment);
    fail_status_ = status;
    fail_error_ = std::move(error);
    fail_message_ = std::move(message);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      hang_.clear();
    }
    cv_.notify_all();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // "METHOD path" of every request below the session, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  int sessions_created() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  json last_capabilities() const {
    std::lock_guard lock(mutex_);
    return last_caps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  // Waits until a request whose "METHOD path" contains `fragment` arrived.
  // The limit only stops a test that would hang.
  bool wait_for(const std::string& fragment, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    return eventually(
        [&] {
          for (const auto& l : lines())
            if (l.find(fragment) != std::string::npos) return true;
          return false;
        },
        limit);
  }

 private:
  static void reply(httplib::Response& res, const json& value, int status = 200) {
    res.status = status;
    res.set_content(json{{"value", value}}.dump(), "application/json; charset=utf-8");
  }
  static void error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    reply(res, json{{"error", code}, {"message", message}, {"stacktrace", "#0 somewhere\n#1 elsewhere"}}, status);
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    json body = req.body.empty() ? json(nullptr) : json::parse(req.body, nullptr, false);
    std::string path = req.path;
    const std::string prefix = "/session/fake-session";
    if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
    std::unique_lock lock(mutex_);
    requests_.push_back({req.method, path, body});
    const std::string line = req.method + " " + path;
    if (!hang_.empty() && line.find(hang_) != std::string::npos) {
      cv_.wait(lock, [this] { return released_; });
    }
    // A failure rule may name the body too: "POST /timeouts {\"script\":30000}".
    const std::string with_body = body.is_null() ? line : line + " " + body.dump();
    if (!fail_fragment_.empty() && with_body.find(fail_fragment_) != std::string::npos) {
      error(res, fail_status_, fail_error_, fail_message_);
      return;
    }
    if (req.method == "POST" && req.path == "/session") {
      ++sessions_;
      last_caps_ = body.is_object() ? body["capabilities"]["alwaysMatch"] : json(nullptr);
      reply(res, json{{"sessionId", "fake-session"},
                      {"capabilities", {{"timeouts", {{"implicit", 0}, {"pageLoad", 300000}, {"script", 30000}}}}}});
      return;
    }
    if (req.method == "GET" && path == "/alert/text") {
      if (alert_) reply(res, *alert_);
      else error(res, 404, "no such alert", "no such alert\n  (Session info: chrome=1.0)");
      return;
    }
    auto ends = [&](const std::string& suffix) {
      return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (req.method == "POST" && (ends("/element") || ends("/elements"))) {
      const bool many = ends("/elements");
      const std::string value = body.is_object() ? body.value("value", std::string()) : std::string();
      bool found = false;
      std::string id;
      for (std::size_t i = 0; i < present_.size(); ++i)
        if (present_[i] == value) {
          found = true;
          id = "element-" + std::to_string(i);
        }
      if (many) {
        json list = json::array();
        if (found) list.push_back(json{{"element-6066-11e4-a52e-4f735466cecf", id}});
        reply(res, list);
      } else if (found) {
        reply(res, json{{"element-6066-11e4-a52e-4f735466cecf", id}});
      } else {
        error(res, 404, "no such element",
              "no such element: Unable to locate element: {\"method\":\"css selector\",\"selector\":\"" + value +
                  "\"}\n  (Session info: chrome=1.0)");
      }
      return;
    }
    if (path.find("/displayed") != std::string::npos) {
      reply(res, displayed_);
      return;
    }
    if (path.find("/text") != std::string::npos) {
      reply(res, text_);
      return;
    }
    if (req.method == "GET" && path == "/url") {
      reply(res, "http://127.0.0.1/fake");
      return;
    }
    reply(res, nullptr);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<std::string> present_;
  bool displayed_ = true;
  std::string text_ = "Hello World";
  std::optional<std::string> alert_;
  std::string hang_;
  bool released_ = true;
  std::string fail_fragment_;
  int fail_status_ = 500;
  std::string fail_error_;
  std::string fail_message_;
  int sessions_ = 0;
  json last_caps_;
};

// Engine options against the fake server: no browser is ever started.
inline scrapper::EngineOptions fake_options(const FakeWebDriver& fake, const std::filesystem::path& profile) {
  scrapper::EngineOptions o;
  const std::string url = fake.url();
  o.driver_url = [url] { return url; };
  o.chrome_binary = [] { return std::filesystem::path("/usr/bin/chromium"); };
  o.profile_dir = [profile] { return profile; };
  return o;
}

}  // namespace quenvart::testing
