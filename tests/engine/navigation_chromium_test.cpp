// Navigations that end on Chromium's own error page, in headless Chromium
// through chromedriver: servers on 127.0.0.1 that answer garbage, close
// without an answer or fail with an empty HTTP error, and Chrome's unsafe
// port 9. The driver reports these loads as successful navigations; the run
// must fail at the navigating step (navigate, each input of a multi-URL
// navigate, go back, go forward, refresh), naming the address and Chrome's
// error code. Pages that are there still navigate as before.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.hpp"

namespace quenvart::testing {
namespace {

using scrapper::ScrapperExecutor;
using scrapper::ScrapperResponse;

// A raw HTTP server on 127.0.0.1 that answers by the path's first segment:
//   /garbage...   bytes that are no HTTP at all
//   /silent...    reads the request and closes without a word
//   /once...      a page the first time, silent afterwards
//   /http500...   an HTTP 500 with an empty body
//   /missing...   an HTTP 404 with a page of its own
//   /alert...     a page that opens an alert while it loads
//   anything else a page whose paragraph #m says "page {path}"
// Every answer closes its connection and forbids caching, so a move through
// the history asks the server again.
class RawServer {
 public:
  RawServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // How many requests asked for `path`.
  int requests_for(const std::string& path) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& p : paths_) n += p == path;
    return n;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  static bool starts(const std::string& path, const char* prefix) { return path.rfind(prefix, 0) == 0; }

  void serve(int c) {
    // Chrome opens spare connections that never send a request: give up on
    // them after a while so that the server can stop.
    timeval limit{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const auto first = request.find(' ');
    const auto second = first == std::string::npos ? first : request.find(' ', first + 1);
    if (second == std::string::npos) {
      ::close(c);
      return;
    }
    const std::string path = request.substr(first + 1, second - first - 1);
    bool again = false;
    {
      std::lock_guard lock(mutex_);
      again = std::find(paths_.begin(), paths_.end(), path) != paths_.end();
      paths_.push_back(path);
    }
    std::string answer;
    if (starts(path, "/garbage")) {
      answer = std::string("\x01\x02 not http \xff\xfe\r\n\r\n", 20);
    } else if (starts(path, "/silent") || (starts(path, "/once") && again)) {
      answer.clear();
    } else if (starts(path, "/http500")) {
      answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      std::string body = "<!doctype html><html><head><title>t</title></head><body><p id=\"m\">page " + path + "</p>";
      if (starts(path, "/alert")) body += "<script>alert('hello')</script>";

      body += "</body></html>";
      const char* status = starts(path, "/missing") ? "404 Not Found" : "200 OK";
      answer = std::string("HTTP/1.1 ") + status +
               "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> paths_;
};

class NavigationChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = browser_options(driver_.url(), home_.root());
    // A page kept whole for a move back or forward is shown again without a
    // request; the history tests need the move to reach the server.
    options.extra_chrome_args.push_back("--disable-features=BackForwardCache");
    executor_ = std::make_unique<ScrapperExecutor>(options);
  }

  ScrapperResponse run(const Flow& flow, const std::string& session_id) {
    app_ = std::make_unique<HeadlessAppHandle>();  // each run's events on their own
    return executor_->execute_commands(flow.request(session_id), app_.get());
  }

  // The run stopped at step `step` (counting from 1) of command `command`
  // with `message`: the failure is the step's, nothing after it ran.
  void expect_failed_at(const ScrapperResponse& r, const std::string& command, int step, const std::string& message,
                        const std::string& what) {
    EXPECT_FALSE(r.success) << what;
    EXPECT_EQ(r.message, message) << what << "\n" << r.data.dump(2);
    const std::string logs = r.data.value("execution_logs", json::array()).dump();
    EXPECT_NE(logs.find("❌ [" + std::to_string(step) + "] Failed after "), std::string::npos) << what << logs;
    const json last = last_of(progress_events(*app_));
    EXPECT_EQ(last.value("status", ""), "failed") << what;
    EXPECT_EQ(last.value("command_name", ""), command) << what;
    EXPECT_EQ(last.value("message", ""), command + " failed: " + message) << what;
  }

  RawServer pages_;
  TempHome home_;
  ChromeDriver driver_;
  std::unique_ptr<HeadlessAppHandle> app_;
  std::unique_ptr<ScrapperExecutor> executor_;
};

// Each kind of failed load stops the run at the navigate step; the
// extraction after it never runs, so Chrome's page never becomes data. A
// refused connection, which the driver reports itself, keeps its text.
TEST_F(NavigationChromium, ErrorPagesFailTheNavigation) {
  struct Case {
    std::string url;
    std::string message;
  };
  const std::string garbage = pages_.url("/garbage");
  const std::string silent = pages_.url("/silent");
  const std::string http500 = pages_.url("/http500");
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9/x", "unknown error: net::ERR_UNSAFE_PORT at http://127.0.0.1:9/x"},
      {garbage, "unknown error: net::ERR_INVALID_HTTP_RESPONSE at " + garbage},
      {silent, "unknown error: net::ERR_EMPTY_RESPONSE at " + silent},
      {http500, "unknown error: HTTP ERROR 500 at " + http500},
      {"http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/refused",
       "unknown error: net::ERR_CONNECTION_REFUSED"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", c.url}});
    f.chain("extract-text-2", "extract_text", {{"selector", "body"}});
    const auto r = run(f, "error-page-" + std::to_string(++n));
    expect_failed_at(r, "navigate", 1, c.message, c.url);
    EXPECT_EQ(r.data["commands_executed"], 0) << c.url;
    EXPECT_EQ(r.data["total_commands"], 2) << c.url;
    for (const auto& e : progress_events(*app_)) EXPECT_NE(e["command_name"], "extract_text") << c.url;
  }
}

// Pages that are there, an HTTP error page of the site's own among them,
// navigate as before.
TEST_F(NavigationChromium, PagesThatAreThereStillNavigate) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", pages_.url("/fine")}});
  f.chain("extract-text-2", "extract_text", {{"selector", "#m"}});
  f.chain("navigate-3", "navigate", {{"url", pages_.url("/missing")}});
  f.chain("extract-text-4", "extract_text", {{"selector", "#m"}});
  f.chain("navigate-5", "navigate", {{"url", pages_.url("/third")}});
  f.chain("extract-text-6", "extract_text", {{"selector", "#m"}});
  f.chain("go-back-7", "go_back");
  f.chain("go-forward-8", "go_forward");
  f.chain("refresh-9", "refresh");
  const auto r = run(f, "pages-there");
  ASSERT_TRUE(r.success) << r.message << "\n" << r.data.dump(2);
  EXPECT_TRUE(r.message.starts_with("Successfully executed 9 commands in ")) << r.message;
  EXPECT_EQ(r.data["extracted_data"], json::parse(R"(["page /fine", "page /missing", "page /third"])"));
  for (const auto& e : progress_events(*app_)) EXPECT_NE(e["status"], "failed");
}

// An alert that a page opens while it loads is the page's own: the moves
// onto it succeed and leave it open, and the next command fails with the
// driver's "unexpected alert open", naming the alert's text.
TEST_F(NavigationChromium, APagesAlertIsLeftForTheNextCommand) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", pages_.url("/alert")}});
  f.chain("extract-text-2", "extract_text", {{"selector", "#m"}});
  const auto r = run(f, "alert");
  EXPECT_FALSE(r.success) << r.data.dump(2);
  EXPECT_EQ(r.message, "Element not found: #m - unexpected alert open: {Alert text : hello}");
  const json last = last_of(progress_events(*app_));
  EXPECT_EQ(last.value("status", ""), "failed");
  EXPECT_EQ(last.value("command_name", ""), "extract_text");
}

// The error-page check runs under a short script limit of its own (the
// request sequence is in the engine's unit tests); the session's own limit
// is back after it: a page script that runs 5 s still may.
TEST_F(NavigationChromium, TheSessionsScriptLimitIsBackAfterTheCheck) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", pages_.url("/before-script")}});
  f.chain("inject-javascript-2", "inject_javascript",
          {{"js_code", "const end = Date.now() + 5000; while (Date.now() < end) {} return 'waited';"}});
  const auto r = run(f, "script-limit");
  ASSERT_TRUE(r.success) << r.message << "\n" << r.data.dump(2);
  EXPECT_EQ(r.data["extracted_data"].value("success", false), true) << r.data.dump(2);
  EXPECT_EQ(r.data["extracted_data"].value("result", ""), "waited") << r.data.dump(2);
}

// Going back, forward or reloading onto an address that no longer answers
// fails that step with the address of the page it tried to show.
TEST_F(NavigationChromium, HistoryMovesOntoErrorPagesFail) {
  const std::string message = "unknown error: net::ERR_EMPTY_RESPONSE at ";
  {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", pages_.url("/once-back")}});
    f.chain("navigate-2", "navigate", {{"url", pages_.url("/second")}});
    f.chain("go-back-3", "go_back");
    f.chain("extract-text-4", "extract_text", {{"selector", "body"}});
    expect_failed_at(run(f, "back"), "go_back", 3, message + pages_.url("/once-back"), "go_back");
  }
  {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", pages_.url("/first")}});
    f.chain("navigate-2", "navigate", {{"url", pages_.url("/once-forward")}});
    f.chain("go-back-3", "go_back");
    f.chain("go-forward-4", "go_forward");
    f.chain("extract-text-5", "extract_text", {{"selector", "body"}});
    expect_failed_at(run(f, "forward"), "go_forward", 4, message + pages_.url("/once-forward"), "go_forward");
  }
  {
    Flow f;
    f.chain("navigate-1", "navigate", {{"url", pages_.url("/once-refresh")}});
    f.chain("refresh-2", "refresh");
    f.chain("extract-text-3", "extract_text", {{"selector", "body"}});
    expect_failed_at(run(f, "refresh"), "refresh", 2, message + pages_.url("/once-refresh"), "refresh");
  }
}

// A multi-URL navigate stops at the input that fails; the inputs after it are
// never visited.
TEST_F(NavigationChromium, MultiUrlNavigateStopsAtTheFailingInput) {
  const std::string bad = pages_.url("/garbage-loop");
  Flow f;
  f.add("navigate-1", "navigate",
        {{"url", pages_.url("/own")}, {"urls", {pages_.url("/loop-1"), bad, pages_.url("/loop-3")}}},
        {next_node("extract-text-2")});
  f.add("extract-text-2", "extract_text", {{"selector", "#m"}}, {next_node("loop-continue-3")});
  f.add("loop-continue-3", "loop_continue");
  const auto r = run(f, "loop");
  expect_failed_at(r, "navigate", 4, "unknown error: net::ERR_INVALID_HTTP_RESPONSE at " + bad, "loop");
  EXPECT_EQ(r.data["commands_executed"], 1);
  const json last = last_of(progress_events(*app_));
  EXPECT_EQ(last["loop_index"], 2);
  EXPECT_EQ(last["loop_total"], 3);
  EXPECT_EQ(last["loop_value"], bad);
  EXPECT_EQ(pages_.requests_for("/loop-1"), 1);
  EXPECT_EQ(pages_.requests_for("/loop-3"), 0);
  EXPECT_EQ(pages_.requests_for("/own"), 0);
}

}  // namespace
}  // namespace quenvart::testing
