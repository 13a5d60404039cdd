// The loopback front of the driver service: which request heads pass, and
// what passes through (paths under the secret prefix, bodies in both
// directions, kept-alive connections, refusals, a service that is gone, a
// client that gives up).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chrome_manager/front_rules.hpp"
#include "platform/http.hpp"
#include "platform/loopback_front.hpp"
#include "support/eventually.hpp"
#include "support/other_user.hpp"
#include "support/fixture_server.hpp"
#include "support/ports.hpp"
#include "support/procfs.hpp"

namespace quenvart::platform {
namespace {

using chrome_manager::check_request_head;
using chrome_manager::CheckedHead;
using testing::FixtureServer;

std::string head_with(const std::string& extra, const std::string& host = "localhost:9515",
                      const std::string& line = "POST /session HTTP/1.1") {
  std::string h = line + "\r\n";
  if (!host.empty()) h += "Host: " + host + "\r\n";
  h += "Accept: application/json\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n";
  return h + extra + "\r\n";
}

TEST(LoopbackFrontCheck, WhatPassesAndWhatIsRefused) {
  struct Case {
    const char* what;
    std::string head;
    int status;  // 0: passes
  };
  const std::vector<Case> cases = {
      {"the engine's own request", head_with(""), 0},
      {"127.0.0.1 with the port", head_with("", "127.0.0.1:9515"), 0},
      {"[::1] with the port", head_with("", "[::1]:9515"), 0},
      {"a loopback name without a port", head_with("", "LOCALHOST"), 0},
      {"a GET without a body", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:9515\r\n\r\n", 0},
      {"HTTP/1.0", "GET /status HTTP/1.0\r\nHost: localhost:9515\r\n\r\n", 0},
      {"an Origin (fetch, forms, beacons, WebSockets)", head_with("Origin: http://127.0.0.2:8000\r\n"), 403},
      {"the Origin null", head_with("origin: null\r\n"), 403},
      {"a Sec-Fetch header (every browser request)", head_with("Sec-Fetch-Mode: no-cors\r\n"), 403},
      {"a Sec-Fetch header in lower case", head_with("sec-fetch-site: cross-site\r\n"), 403},
      {"a rebound name", head_with("", "attacker.example:9515"), 403},
      {"another loopback address", head_with("", "127.0.0.2:9515"), 403},
      {"another port", head_with("", "localhost:9516"), 403},
      {"no Host", head_with("", ""), 403},
      {"two Hosts", head_with("Host: localhost:9515\r\n"), 403},
      {"a WebSocket handshake", head_with("Upgrade: websocket\r\nConnection: Upgrade\r\n"), 403},
      {"a chunked body", head_with("Transfer-Encoding: chunked\r\n"), 400},
      {"two lengths", head_with("Content-Length: 2\r\n"), 400},
      {"a length that is no number", head_with("Content-Length: 2x\r\n"), 400},
      {"a blank before the colon", head_with("Origin : http://x\r\n"), 400},
      {"a folded line", head_with(" Origin: http://x\r\n"), 400},
      {"an absolute target", head_with("", "localhost:9515", "POST http://localhost:9515/session HTTP/1.1"), 400},
      {"an unknown version", head_with("", "localhost:9515", "POST /session HTTP/2.0"), 400},
      {"a blank in the target", head_with("", "localhost:9515", "POST /a b HTTP/1.1"), 400},
  };
  for (const auto& c : cases) {
    const CheckedHead checked = check_request_head(c.head, 9515);
    if (c.status == 0) {
      EXPECT_TRUE(checked.head.has_value()) << c.what << ": " << checked.refusal.reason;
    } else {
      EXPECT_FALSE(checked.head.has_value()) << c.what;
      EXPECT_EQ(checked.refusal.status, c.status) << c.what;
    }
  }
  const auto ok = check_request_head(head_with(""), 9515);
  ASSERT_TRUE(ok.head);
  EXPECT_EQ(ok.head->target, "/session");
  EXPECT_EQ(ok.head->content_length, 2u);
}

TEST(LoopbackFrontCheck, SecretPrefixIsFreshEachTime) {
  const std::string a = secret_path_prefix();
  const std::string b = secret_path_prefix();
  EXPECT_EQ(a.size(), 33u);
  EXPECT_EQ(a.front(), '/');
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_NE(a, b);
}

// --- raw client --------------------------------------------------------------------------------

int connect_to(std::uint16_t port, int family = AF_INET) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Reads until the peer closes (or a minute passes, which only a broken
// front would take).
std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Reads until `text` has come; its position, or npos when the peer closed
// first.
std::size_t read_until(int fd, const std::string& text) {
  std::string out;
  char buf[65536];
  while (out.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return std::string::npos;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::string::npos;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out.find(text);
}

std::string round_trip(std::uint16_t port, const std::string& bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  send_all(fd, bytes);
  std::string out = read_to_end(fd);
  ::close(fd);
  return out;
}

// A service that records what reaches it.
struct Service {
  FixtureServer server;
  std::mutex mutex;
  std::vector<std::string> seen;  // "METHOD path body"
  Service() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(req.method + " " + req.path + " " + req.body);
      }
      if (req.path.ends_with("/slow")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      } else if (req.path.ends_with("/held")) {
        std::unique_lock lock(mutex);
        gate_cv.wait(lock, [this] { return gate_open; });
      }
      if (req.path.ends_with("/big")) {
        res.set_content(std::string(4 * 1024 * 1024 + 7, 'b'), "application/octet-stream");
      } else if (req.path.ends_with("/chunked")) {
        res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= 300000) {
            sink.done();
            return true;
          }
          const std::string piece(1000, static_cast<char>('a' + (offset / 1000) % 26));
          sink.write(piece.data(), piece.size());
          return true;
        });
      } else {
        res.set_content(R"({"value":{"echo":")" + req.path + R"("}})", "application/json");
      }
    };
    server.server().Get(".*", record);
    server.server().Post(".*", record);
    server.server().Delete(".*", record);
    server.start();
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // "/held" answers once the gate is open.
  std::condition_variable gate_cv;
  bool gate_open = true;
  void set_gate(bool open) {
    std::lock_guard lock(mutex);
    gate_open = open;
    gate_cv.notify_all();
  }
};

std::unique_ptr<LoopbackFront> front_on_free_port() {
  for (int i = 0; i < 20; ++i)
    if (auto f = LoopbackFront::bind(static_cast<std::uint16_t>(testing::free_loopback_port()), chrome_manager::front_rules())) return f;
  return nullptr;
}

std::string local_head(const std::string& line, std::uint16_t port, const std::string& body = "",
                       const std::string& extra = "") {
  return line + "\r\nHost: localhost:" + std::to_string(port) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

// A GET after which the service closes the connection.
std::string closing_get(const std::string& path, std::uint16_t port) {
  return local_head("GET " + path + " HTTP/1.1", port, "", "Connection: close\r\n");
}

TEST(LoopbackFront, PassesLocalRequestsUnderThePrefixAndRefusesPages) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  front->start(static_cast<std::uint16_t>(service.server.port()), "/s3cret");

  // The engine's client (curl, with "localhost").
  HttpRequest req;
  req.method = "POST";
  req.url = "http://localhost:" + std::to_string(port) + "/session";
  req.body = R"({"capabilities":{}})";
  req.headers = {"Content-Type: application/json; charset=utf-8", "Expect:"};
  req.ignore_proxy = true;
  const HttpResponse resp = http_request(req);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, R"({"value":{"echo":"/s3cret/session"}})");

  // Large and chunked answers arrive whole.
  req.method = "GET";
  req.body.reset();
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/big";
  EXPECT_EQ(http_request(req).body, std::string(4 * 1024 * 1024 + 7, 'b'));
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/chunked";
  const std::string chunked = http_request(req).body;
  ASSERT_EQ(chunked.size(), 300000u);
  EXPECT_EQ(chunked.substr(299000), std::string(1000, static_cast<char>('a' + 299 % 26)));

  // A large request body passes as it is.
  const std::string big_body(3 * 1024 * 1024, 'q');
  req.method = "POST";
  req.url = "http://localhost:" + std::to_string(port) + "/upload";
  req.body = big_body;
  http_request(req);
  EXPECT_EQ(service.requests().back(), "POST /s3cret/upload " + big_body);

  // What a page sends is answered by the front and never reaches the service.
  const std::size_t before = service.requests().size();
  const std::string refused = round_trip(
      port, local_head("POST /session HTTP/1.1", port, "{}", "Origin: http://127.0.0.2:8000\r\nSec-Fetch-Mode: no-cors\r\n"));
  EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("requests from web pages are not accepted"), std::string::npos);
  EXPECT_EQ(refused.find("Access-Control-Allow-Origin"), std::string::npos);
  EXPECT_EQ(round_trip(port, head_with("", "attacker.example:" + std::to_string(port))).rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(service.requests().size(), before);
  EXPECT_EQ(front->refused(), 2u);

  // Requests on a kept-alive connection are checked one by one: a page's
  // request after a good one ends the connection, and never reaches the
  // service.
  {
    const int fd = connect_to(port);
    send_all(fd, local_head("GET /one HTTP/1.1", port));
    EXPECT_NE(read_until(fd, "/s3cret/one"), std::string::npos);
    send_all(fd, local_head("GET /two HTTP/1.1", port));
    EXPECT_NE(read_until(fd, "/s3cret/two"), std::string::npos);
    send_all(fd, local_head("POST /second HTTP/1.1", port, "{}", "Origin: http://127.0.0.1:1\r\n"));
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
  const auto all = service.requests();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& r) { return r.find("second") != std::string::npos; }), 0);

  front->stop();
  EXPECT_EQ(round_trip(port, local_head("GET /status HTTP/1.1", port)), "<refused>");
}

TEST(LoopbackFront, ServiceGoneLooksLikeADroppedConnection) {
  // Nothing listens upstream.
  const auto dead = static_cast<std::uint16_t>(testing::free_loopback_port());
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  front->start(dead, "/x");
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(front->port()) + "/status";
  req.ignore_proxy = true;
  try {
    http_request(req);
    ADD_FAILURE() << "an answer came from nowhere";
  } catch (const HttpError& e) {
    EXPECT_NE(e.reason(), HttpError::Reason::Timeout) << e.what();
  }
  EXPECT_EQ(front->refused(), 0u);
}

TEST(LoopbackFront, ClientThatGivesUpClosesTheForwardedConnection) {
  // A service that takes the request and never answers; it notes when its
  // side of the connection is closed.
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::atomic<bool> got_request{false}, saw_close{false};
  std::thread service([&] {
    const int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    std::string in;
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        saw_close = true;
        break;
      }
      in.append(buf, static_cast<std::size_t>(n));
      if (in.find("\r\n\r\n") != std::string::npos) got_request = true;
    }
    ::close(c);
  });

  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  front->start(ntohs(a.sin_port), "");
  std::atomic<bool> aborted{false};
  std::thread client([&] {
    HttpRequest req;
    req.method = "POST";
    req.url = "http://localhost:" + std::to_string(front->port()) + "/session/1/element";
    req.body = "{}";
    req.ignore_proxy = true;
    req.should_abort = [&] { return aborted.load(); };
    try {
      http_request(req);
    } catch (const HttpError&) {
    }
  });
  ASSERT_TRUE(testing::eventually([&] { return got_request.load(); }));
  aborted = true;  // as the engine's cancel or time limit does
  client.join();
  EXPECT_TRUE(testing::eventually([&] { return saw_close.load(); }));
  service.join();
  ::close(lfd);
}


// --- the front's own costs and bounds ------------------------------------------------------------

// The threads named "loopback front" of this process.
std::vector<pid_t> front_threads() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    if (testing::read_proc_file(it->path() / "comm") == "loopback front\n")
      out.push_back(std::stoi(it->path().filename().string()));
  return out;
}

// The processor time (user and system) that the front's thread has used, read
// from its /proc stat, which is opened once, so that it can be read while no
// descriptor is left.
class FrontCpu {
 public:
  FrontCpu() {
    for (pid_t tid : front_threads())
      fds_.push_back(::open(fmt::format("/proc/self/task/{}/stat", tid).c_str(), O_RDONLY | O_CLOEXEC));
  }
  ~FrontCpu() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t threads() const { return fds_.size(); }
  double seconds() const {
    double ticks = 0;
    for (int fd : fds_) {
      char buf[1024];
      const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
      if (n <= 0) continue;
      const std::string stat(buf, static_cast<std::size_t>(n));
      // After "pid (comm) ": state is field 3; utime and stime are 14 and 15.
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      std::string field;
      for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  std::vector<int> fds_;
};

std::string page_request(std::uint16_t port) {
  return local_head("POST /session HTTP/1.1", port, "{}", "Origin: http://127.0.0.2:8000\r\n");
}

// A refused connection costs nothing while its client holds it, as a
// browser's connection pool does for minutes: the service's side is closed at
// once and the front waits for the client's end, without turning on sockets
// that are always ready.
TEST(LoopbackFront, RefusedConnectionsHeldOpenCostNoTime) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p");
  FrontCpu cpu;
  ASSERT_EQ(cpu.threads(), 1u);

  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_all(fd, page_request(port));
    held.push_back(fd);
  }
  // Each gets its refusal and the end of the answer; the client keeps its
  // side open.
  for (int fd : held) {
    const std::string answer = read_to_end(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("requests from web pages are not accepted"), std::string::npos);
  }
  EXPECT_EQ(front->refused(), 8u);
  const double before = cpu.seconds();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = cpu.seconds() - before;
  EXPECT_LT(used, 0.1) << "the front's thread used " << used << " s of processor time in 3 s";
  EXPECT_TRUE(service.requests().empty());
  for (int fd : held) ::close(fd);
}

// A refused client that goes on sending is ended after a bounded time, as is
// one that only holds its connection.
TEST(LoopbackFront, RefusedClientsAreEndedAfterAShortTime) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.refused_linger = std::chrono::milliseconds(300);
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);

  const int sending = connect_to(port);
  const int holding = connect_to(port);
  send_all(sending, page_request(port));
  send_all(holding, page_request(port));
  EXPECT_NE(read_until(sending, "requests from web pages are not accepted"), std::string::npos);
  // A byte now and then until the front has closed the connection: the send
  // fails once the front's end is gone.
  EXPECT_TRUE(testing::eventually([&] { return ::send(sending, "x", 1, MSG_NOSIGNAL) < 0; }));
  EXPECT_TRUE(testing::eventually([&] { return ::send(holding, "x", 1, MSG_NOSIGNAL) < 0; }));
  ::close(sending);
  ::close(holding);
  EXPECT_TRUE(service.requests().empty());
}

// The highest descriptor open in this process.
int highest_open_descriptor() {
  int highest = 2;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    highest = std::max(highest, std::stoi(it->path().filename().string()));
  return highest;
}

// With every descriptor taken (in a child with a low limit), the front waits
// rather than turning on a listener that stays readable, and serves the
// waiting connection once descriptors are free again.
TEST(LoopbackFront, FullDescriptorTableMakesTheFrontWaitAndServeAgain) {
  Service service;
  const auto service_port = static_cast<std::uint16_t>(service.server.port());
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls and the front from here on; the end is _exit.
    ::close(to_child[1]);
    ::close(from_child[0]);
    auto say = [&](const std::string& text) {
      const std::string line = text + "\n";
      [[maybe_unused]] const ssize_t w = ::write(from_child[1], line.data(), line.size());
    };
    auto order = [&] {
      char c = 'x';
      return ::read(to_child[0], &c, 1) == 1 ? c : 'x';
    };
    auto front = front_on_free_port();
    if (!front) ::_exit(2);
    front->start(service_port, "/p");
    FrontCpu cpu;
    say(std::to_string(front->port()));
    if (order() != 'f') ::_exit(3);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(highest_open_descriptor() + 16));
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(4);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    say("full");
    for (char c; (c = order()) != 'x';) {
      if (c == 'c') {
        say(fmt::format("{}", cpu.seconds()));
      } else if (c == 'r') {
        for (int fd : taken) ::close(fd);
        taken.clear();
        say("free");
      }
    }
    front->stop();
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  auto tell = [&](char c) { ASSERT_EQ(::write(to_child[1], &c, 1), 1); };
  auto hear = [&] {
    std::string line;
    char c;
    while (::read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  const std::string port_text = hear();
  ASSERT_FALSE(port_text.empty());
  const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
  EXPECT_NE(round_trip(port, closing_get("/before", port)).find("/p/before"), std::string::npos);

  tell('f');
  EXPECT_EQ(hear(), "full");
  const int waiting = connect_to(port);  // into the backlog: the front has no descriptor for it
  ASSERT_GE(waiting, 0);
  send_all(waiting, closing_get("/waiting", port));
  tell('c');
  const double before = std::stod(hear());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  tell('c');
  const double used = std::stod(hear()) - before;
  EXPECT_LT(used, 0.1) << "the front's thread used " << used << " s of processor time in 3 s";
  // Neither answered nor dropped meanwhile.
  pollfd p{waiting, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  tell('r');
  EXPECT_EQ(hear(), "free");
  const std::string answer = read_to_end(waiting);
  EXPECT_NE(answer.find("/p/waiting"), std::string::npos) << answer;
  ::close(waiting);
  EXPECT_NE(round_trip(port, closing_get("/after", port)).find("/p/after"), std::string::npos);
  tell('x');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(to_child[1]);
  ::close(from_child[0]);
}

// Holding the front's thread in a signal handler lets a test line up the
// events of one round.
int g_held[2] = {-1, -1};     // the handler tells it holds
int g_release[2] = {-1, -1};  // and waits to be let go
extern "C" void hold_front_thread(int) {
  const int saved = errno;
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_held[1], &c, 1);
  n = ::read(g_release[0], &c, 1);
  errno = saved;
}

// Resets a connection (RST) while its descriptor number stays taken (by
// /dev/null), so that only the front's descriptors are freed meanwhile.
void reset_keeping_number(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(null, fd);
  ::close(null);
}

// In one round: the service resets connection A (the front closes A and
// frees its descriptors), a new client B is accepted (and gets A's
// descriptors), and then A's client resets its side. That last event was
// queued for A's old descriptor; it must not reach B, which is answered.
TEST(LoopbackFront, AnEventOfAClosedConnectionDoesNotReachTheOneThatTookItsDescriptor) {
  const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(service, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(service, 8), 0);
  ASSERT_EQ(::getsockname(service, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  front->start(ntohs(a.sin_port), "");
  const auto threads = front_threads();
  ASSERT_EQ(threads.size(), 1u);

  // Every free number below the highest one is taken, so that the system
  // gives out the numbers the front frees.
  std::vector<int> taken;
  const int highest = highest_open_descriptor();
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    taken.push_back(fd);
    if (fd > highest) break;
  }

  // A: a request whose client has finished sending; the service holds it.
  const int client_a = connect_to(port);
  ASSERT_GE(client_a, 0);
  send_all(client_a, local_head("GET /a HTTP/1.1", port));
  ::shutdown(client_a, SHUT_WR);
  const int service_a = ::accept4(service, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(service_a, 0);
  std::string got_a = read_to_end(service_a);  // the request, then the client's end passed on
  ASSERT_NE(got_a.find("GET /a HTTP/1.1"), std::string::npos);

  ASSERT_EQ(::pipe2(g_held, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(g_release, O_CLOEXEC), 0);
  struct sigaction hold{}, previous{};
  hold.sa_handler = hold_front_thread;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &hold, &previous), 0);
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), threads[0], SIGUSR2), 0);
  char c;
  ASSERT_EQ(::read(g_held[0], &c, 1), 1);
  // The events of the next round, in order (the pauses only let each reach
  // the front's sockets first).
  reset_keeping_number(service_a);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int client_b = connect_to(port);
  ASSERT_GE(client_b, 0);
  send_all(client_b, local_head("GET /b HTTP/1.1", port));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reset_keeping_number(client_a);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::write(g_release[1], &c, 1), 1);

  // B's request reaches the service and its answer reaches B.
  pollfd p{service, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  const int service_b = ::accept4(service, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(service_b, 0);
  EXPECT_NE(read_until(service_b, "GET /b HTTP/1.1"), std::string::npos);
  send_all(service_b, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ::close(service_b);
  const std::string answer = read_to_end(client_b);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("ok")) << answer;

  ::sigaction(SIGUSR2, &previous, nullptr);
  for (int fd : {client_a, client_b, service_a, service, g_held[0], g_held[1], g_release[0], g_release[1]}) ::close(fd);
  for (int fd : taken) ::close(fd);
}

bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// What another user of the machine sends, from a child with that user id:
// the whole answer.
std::string exchange_as(uid_t user, int family, std::uint16_t port, const std::string& request) {
  return quenvart::testing::as_user(user, [&]() -> std::string {
    const int fd = connect_to(port, family);
    if (fd < 0) return "<refused>";
    send_all(fd, request);
    return read_to_end(fd);
  });
}

// Only the program's own user is served: another account's New Session is
// refused as a page's request is and never reaches the service.
TEST(LoopbackFront, OnlyTheProgramsOwnUserIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p");
  std::vector<int> families = {AF_INET};
  if (has_ipv6_loopback()) families.push_back(AF_INET6);
  const std::string new_session =
      local_head("POST /session HTTP/1.1", port, R"({"capabilities":{"alwaysMatch":{}}})",
                 "Content-Type: application/json; charset=utf-8\r\n");
  for (const int family : families) {
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
    const std::size_t seen = service.requests().size();
    const std::uint64_t refused = front->refused();
    const int own = connect_to(port, family);
    send_all(own, closing_get("/mine", port));
    EXPECT_NE(read_to_end(own).find("/p/mine"), std::string::npos);
    ::close(own);
    EXPECT_EQ(service.requests().size(), seen + 1);

    const std::string answer = exchange_as(65534, family, port, new_session);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"message\":\"Refused by the local driver service: connections from other users of this "
                          "machine are not accepted\""),
              std::string::npos)
        << answer;
    EXPECT_EQ(service.requests().size(), seen + 1);
    EXPECT_EQ(front->refused(), refused + 1);
  }
}

// A peer that cannot be identified (its socket closed before the front took
// the connection) is refused; the next one is served.
TEST(LoopbackFront, PeerThatCannotBeIdentifiedIsRefused) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  // The front asks for the service's socket before it takes a connection:
  // held there, it lets the client go first.
  std::mutex mutex;
  std::condition_variable cv;
  int asked = 0;
  bool go = false;
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", [&](int family) {
    std::unique_lock lock(mutex);
    ++asked;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  });
  const int gone = connect_to(port);
  ASSERT_GE(gone, 0);
  send_all(gone, local_head("GET /gone HTTP/1.1", port));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return asked > 0; }));
  }
  ::close(gone);
  {
    std::lock_guard lock(mutex);
    go = true;
    cv.notify_all();
  }
  EXPECT_TRUE(testing::eventually([&] { return front->refused() == 1; }));
  EXPECT_NE(round_trip(port, closing_get("/next", port)).find("/p/next"), std::string::npos);
  EXPECT_EQ(service.requests(), std::vector<std::string>{"GET /p/next "});
  front->stop();
}

// More idle connections than the bound: the idle ones make room, each is
// closed at the idle limit, and requests go on being served; a request that
// waits on the service longer than the idle limit is not cut.
TEST(LoopbackFront, IdleConnectionsAreBoundedAndRequestsGoOn) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.max_connections = 4;
  limits.idle_limit = std::chrono::milliseconds(300);
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);

  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(port) + "/status";
  req.ignore_proxy = true;
  const HttpResponse status = http_request(req);
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"value":{"echo":"/p/status"}})");
  // Every idle connection ends, made room for or past the idle limit.
  for (int fd : idle) {
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
  req.url = "http://localhost:" + std::to_string(port) + "/slow";
  const HttpResponse slow = http_request(req);
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, R"({"value":{"echo":"/p/slow"}})");
  EXPECT_EQ(front->refused(), 0u);
}

// While every connection waits on the service, a new one waits in the
// backlog (neither dropped nor passed on) and is served when one is answered.
TEST(LoopbackFront, NewConnectionsWaitWhileEveryConnectionWaitsOnTheService) {
  Service service;
  service.set_gate(false);
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.max_connections = 2;
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);

  std::vector<int> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(connect_to(port));
    send_all(clients.back(), closing_get("/held", port));
  }
  ASSERT_TRUE(testing::eventually([&] { return service.requests().size() == 2; }));
  const int third = connect_to(port);
  ASSERT_GE(third, 0);
  send_all(third, closing_get("/third", port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service.requests().size(), 2u);
  pollfd p{third, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  service.set_gate(true);
  for (int fd : clients) {
    EXPECT_NE(read_to_end(fd).find("/p/held"), std::string::npos);
    ::close(fd);
  }
  EXPECT_NE(read_to_end(third).find("/p/third"), std::string::npos);
  ::close(third);
}

// Connections whose request head trickles in (a byte at a time, never
// whole) fill every slot; each is refused at the head limit (bytes that keep
// coming do not extend it), so a real request is still served.
TEST(LoopbackFront, HeadsThatNeverCompleteDoNotHoldTheSlots) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.max_connections = 8;
  limits.head_limit = std::chrono::milliseconds(1000);
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);

  // Twice as many as the slots, each sending a byte every 200 ms.
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /slow HTTP/1.1\r\nHost: localhost\r\nX-Pad: ");
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(port) + "/status";
  req.ignore_proxy = true;
  req.timeout = std::chrono::seconds(120);
  const HttpResponse status = http_request(req);
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"value":{"echo":"/p/status"}})");
  // Every trickling head is turned away, also those that waited in the
  // backlog meanwhile.
  for (int fd : slow) {
    const std::string answer = read_to_end(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Refused by the local driver service: the request head did not come in time"),
              std::string::npos)
        << answer;
  }
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(service.requests(), std::vector<std::string>{"GET /p/status "});
  EXPECT_EQ(front->refused(), slow.size());
}

// Connections whose request body trickles in (a whole head with a large
// length, then a byte at a time) fill every slot; each is refused once its
// body has fallen behind, so a real request is still served.
TEST(LoopbackFront, BodiesThatTrickleDoNotHoldTheSlots) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.max_connections = 8;
  limits.body_limit = std::chrono::milliseconds(1000);
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);

  // Twice as many as the slots, each sending a byte every 200 ms.
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n\r\n{");
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(port) + "/status";
  req.ignore_proxy = true;
  req.timeout = std::chrono::seconds(120);
  try {
    const HttpResponse status = http_request(req);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"value":{"echo":"/p/status"}})");
  } catch (const HttpError& e) {
    done = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
    FAIL() << "the trickling bodies held every slot: " << e.what();
  }
  // Every trickling body is turned away, also those that waited in the
  // backlog meanwhile, with an answer of their own.
  for (int fd : slow) {
    const std::string answer = read_to_end(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Refused by the local driver service: the request body did not come in time"),
              std::string::npos)
        << answer;
  }
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(service.requests(), std::vector<std::string>{"GET /p/status "});
  EXPECT_EQ(front->refused(), slow.size());
}

// A body that keeps coming is served however long it takes: one sent at
// once, and one that comes in pieces, at a rate above the least one, for
// longer than the body limit.
TEST(LoopbackFront, BodiesThatKeepComingAreServed) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.body_limit = std::chrono::milliseconds(3000);
  limits.body_least_rate = 8 * 1024;
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t piece;  // 0: all at once
  };
  const Case cases[] = {
      {"a large body at once", 8 * 1024 * 1024, 0},
      {"2 KiB every 100 ms for about 5 s", 96 * 1024, 2 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body(c.size, 'q');
    for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /upload HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    if (c.piece == 0) {
      send_all(fd, body);
    } else {
      for (std::size_t at = 0; at < body.size(); at += c.piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send_all(fd, body.substr(at, c.piece));
      }
    }
    const std::string answer = read_to_end(fd);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 300);
    EXPECT_TRUE(answer.ends_with(R"({"value":{"echo":"/p/upload"}})")) << answer.substr(0, 300);
    ASSERT_FALSE(service.requests().empty());
    EXPECT_TRUE(service.requests().back() == "POST /p/upload " + body);
  }
  EXPECT_EQ(front->refused(), 0u);
}

// While the service takes nothing more of a body, the client's body is held
// up by the service, not late: it is served once the service reads again,
// however long past the body limit that is.
TEST(LoopbackFront, ABodyHeldUpByTheServiceIsNotLate) {
  // A service that reads the head, then nothing for longer than the limit,
  // then the whole body; its socket buffers are small, so that the body
  // backs up to the client.
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 16 * 1024;
  ::setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::size_t size = 64 * 1024 * 1024;
  std::atomic<bool> reading_again{false};
  std::atomic<std::size_t> body_got{0};
  std::thread service([&] {
    const int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[65536];
    while (in.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    reading_again = true;
    std::size_t got = in.size() - (in.find("\r\n\r\n") + 4);
    while (got < size) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    body_got = got;
    send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ::close(c);
  });

  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.body_limit = std::chrono::milliseconds(1000);
  front->start(ntohs(a.sin_port), "", [small](int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return fd;
  }, limits);
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /upload HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                   "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  send_all(fd, std::string(size, 'b'));
  // The body did back up to here: the last of it went once the service read again.
  EXPECT_TRUE(reading_again.load());
  const std::string answer = read_to_end(fd);
  ::close(fd);
  service.join();
  ::close(lfd);
  EXPECT_EQ(body_got.load(), size);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_EQ(front->refused(), 0u);
}

// The head limit runs only while a head is under way: a kept-alive
// connection that waits between its requests longer than the limit, and a
// head sent in pieces within it, are served.
TEST(LoopbackFront, HeadLimitSparesQuietKeptAliveConnections) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  FrontLimits limits;
  limits.head_limit = std::chrono::milliseconds(1000);
  front->start(static_cast<std::uint16_t>(service.server.port()), "/p", {}, limits);
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string first = local_head("GET /first HTTP/1.1", port);
  send_all(fd, first.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send_all(fd, first.substr(10));
  EXPECT_NE(read_until(fd, "/p/first"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  send_all(fd, closing_get("/second", port));
  EXPECT_NE(read_to_end(fd).find("/p/second"), std::string::npos);
  ::close(fd);
  EXPECT_EQ(front->refused(), 0u);
}

// Makes socket(AF_NETLINK, ...) fail on the calling thread and on the
// threads it starts afterwards, as on a kernel without socket diagnostics.
bool without_socket_diagnostics_on_this_thread() {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The threads of this process with this name.
std::vector<pid_t> threads_named(const std::string& name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    if (testing::read_proc_file(it->path() / "comm") == name + "\n")
      out.push_back(std::stoi(it->path().filename().string()));
  return out;
}

// Without the kernel's socket diagnostics the peers are looked up in /proc
// off the front's thread: while a lookup is held, a connection already
// known goes on being served and the new one is not read; once the lookup
// is let go, it is served. The own-user rule holds as strictly there.
TEST(LoopbackFront, WithoutSocketDiagnosticsLookupsDoNotHoldTheOtherConnections) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  bool staged = false;
  std::thread([&] {
    staged = without_socket_diagnostics_on_this_thread();
    if (staged) front->start(static_cast<std::uint16_t>(service.server.port()), "/p");
  }).join();
  if (!staged) GTEST_SKIP() << "cannot stage a kernel without socket diagnostics here";

  const int known = connect_to(port);
  ASSERT_GE(known, 0);
  send_all(known, local_head("GET /one HTTP/1.1", port));
  ASSERT_NE(read_until(known, "/p/one"), std::string::npos);
  const auto lookups = threads_named("peer lookups");
  ASSERT_EQ(lookups.size(), 1u) << "the /proc lookups have a thread of their own";

  ASSERT_EQ(::pipe2(g_held, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(g_release, O_CLOEXEC), 0);
  struct sigaction hold{}, previous{};
  hold.sa_handler = hold_front_thread;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &hold, &previous), 0);
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), lookups[0], SIGUSR2), 0);
  char c;
  ASSERT_EQ(::read(g_held[0], &c, 1), 1);

  const int waiting = connect_to(port);
  ASSERT_GE(waiting, 0);
  send_all(waiting, closing_get("/waiting", port));
  send_all(known, closing_get("/two", port));
  EXPECT_NE(read_to_end(known).find("/p/two"), std::string::npos);
  pollfd p{waiting, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_EQ(service.requests().size(), 2u);

  ASSERT_EQ(::write(g_release[1], &c, 1), 1);
  EXPECT_NE(read_to_end(waiting).find("/p/waiting"), std::string::npos);
  ::sigaction(SIGUSR2, &previous, nullptr);
  for (int fd : {known, waiting, g_held[0], g_held[1], g_release[0], g_release[1]}) ::close(fd);

  if (::geteuid() == 0) {
    const std::string answer = exchange_as(65534, AF_INET, port, closing_get("/theirs", port));
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("connections from other users of this machine are not accepted"), std::string::npos)
        << answer;
  }
  const int mine = connect_to(port);
  send_all(mine, closing_get("/mine", port));
  EXPECT_NE(read_to_end(mine).find("/p/mine"), std::string::npos);
  ::close(mine);
  EXPECT_EQ(service.requests(), (std::vector<std::string>{"GET /p/one ", "GET /p/two ", "GET /p/waiting ",
                                                          "GET /p/mine "}));
}

// A dual-stack IPv6 socket connected to ::ffff:127.0.0.1 reaches the IPv4
// listener; without the kernel's socket diagnostics its owner is found in
// /proc/net/tcp6, where such a socket is listed: the user's own program is
// served, another account's is refused.
TEST(LoopbackFront, WithoutSocketDiagnosticsADualStackClientIsKnownByItsOwner) {
  Service service;
  auto front = front_on_free_port();
  ASSERT_TRUE(front);
  const auto port = front->port();
  bool staged = false;
  std::thread([&] {
    staged = without_socket_diagnostics_on_this_thread();
    if (staged) front->start(static_cast<std::uint16_t>(service.server.port()), "/p");
  }).join();
  if (!staged) GTEST_SKIP() << "cannot stage a kernel without socket diagnostics here";
  auto exchange = [port](const std::string& request) -> std::string {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) ::close(fd);
      return "<refused>";
    }
    send_all(fd, request);
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
  };
  const std::string mine = exchange(closing_get("/mapped", port));
  EXPECT_NE(mine.find("/p/mapped"), std::string::npos) << mine;
  if (::geteuid() == 0) {
    const std::string theirs =
        quenvart::testing::as_user(65534, [&] { return exchange(closing_get("/theirs", port)); });
    EXPECT_EQ(theirs.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << theirs;
    EXPECT_NE(theirs.find("connections from other users of this machine are not accepted"), std::string::npos)
        << theirs;
  }
  EXPECT_EQ(service.requests(), std::vector<std::string>{"GET /p/mapped "});
}

}  // namespace
}  // namespace quenvart::platform
