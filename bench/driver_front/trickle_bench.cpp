// How long the driver service's loopback front, with its own bounds, keeps
// a real request waiting while many connections of the user's own account
// trickle: each sends a request head (a whole one with a large
// Content-Length, then its body; or a head that never ends) one byte every
// 2 s. Prints the seconds until the real request (GET /status) is answered
// and until every trickling connection has been turned away.
//
// Usage: trickle_bench [connections] [body|head]   (default 200 body)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "chrome_manager/front_rules.hpp"
#include "platform/http.hpp"
#include "platform/loopback_front.hpp"
#include "support/fixture_server.hpp"
#include "support/ports.hpp"

using namespace quenvart;
using Clock = std::chrono::steady_clock;

namespace {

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

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const bool bodies = !(argc > 2 && std::string(argv[2]) == "head");

  // The stand-in service reads each connection on a thread of its own, as
  // many as there are connections (its default pool would hold the real
  // request behind the trickling ones that reach it).
  testing::FixtureServer service;
  service.server().new_task_queue = [count] { return new httplib::ThreadPool(static_cast<std::size_t>(count) + 8); };
  service.page("/p/status", R"({"value":{"ready":true}})", "application/json");
  service.start();
  std::unique_ptr<platform::LoopbackFront> front;
  for (int i = 0; i < 20 && !front; ++i)
    front = platform::LoopbackFront::bind(static_cast<std::uint16_t>(testing::free_loopback_port()),
                                          chrome_manager::front_rules());
  if (!front) {
    std::fprintf(stderr, "no port for the front\n");
    return 1;
  }
  const auto port = front->port();
  front->start(static_cast<std::uint16_t>(service.port()), "/p");

  const std::string start = bodies ? "POST /session HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n\r\n{"
                                   : "GET /status HTTP/1.1\r\nHost: localhost\r\nX-Pad: ";
  std::vector<int> slow;
  for (int i = 0; i < count; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) break;
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    slow.push_back(fd);
  }
  const Clock::time_point t0 = Clock::now();
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Which trickling connections have been answered or closed by the front.
  std::thread watch([&] {
    std::vector<bool> ended(slow.size(), false);
    std::size_t left = slow.size();
    while (left > 0 && !done) {
      std::vector<pollfd> fds;
      for (std::size_t i = 0; i < slow.size(); ++i) fds.push_back({ended[i] ? -1 : slow[i], POLLIN, 0});
      ::poll(fds.data(), fds.size(), 500);
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (ended[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::recv(slow[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).find(" 408 ") == std::string::npos) continue;
        ended[i] = true;
        --left;
      }
    }
    std::printf("every trickling connection turned away after %.1f s\n", seconds_since(t0));
  });

  platform::HttpRequest req;
  req.url = "http://localhost:" + std::to_string(port) + "/status";
  req.ignore_proxy = true;
  req.timeout = std::chrono::seconds(300);
  try {
    const auto answer = platform::http_request(req);
    std::printf("%d trickling %s: the real request answered %ld after %.1f s\n", count, bodies ? "bodies" : "heads",
                static_cast<long>(answer.status), seconds_since(t0));
  } catch (const std::exception& e) {
    std::printf("%d trickling %s: the real request failed after %.1f s: %s\n", count, bodies ? "bodies" : "heads",
                seconds_since(t0), e.what());
  }
  watch.join();
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  front->stop();
  return 0;
}
