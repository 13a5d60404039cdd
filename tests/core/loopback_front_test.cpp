// The loopback front of the driver service: which request heads pass, and
// what passes through (paths under the secret prefix, bodies in both
// directions, kept-alive connections, refusals, a service that is gone, a
// client that gives up).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "platform/loopback_front.hpp"
#include "support/eventually.hpp"
#include "support/fixture_server.hpp"
#include "support/ports.hpp"

namespace quenvart::platform {
namespace {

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

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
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
};

std::unique_ptr<LoopbackFront> front_on_free_port() {
  for (int i = 0; i < 20; ++i)
    if (auto f = LoopbackFront::bind(static_cast<std::uint16_t>(testing::free_loopback_port()))) return f;
  return nullptr;
}

std::string local_head(const std::string& line, std::uint16_t port, const std::string& body = "",
                       const std::string& extra = "") {
  return line + "\r\nHost: localhost:" + std::to_string(port) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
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

}  // namespace
}  // namespace quenvart::platform
