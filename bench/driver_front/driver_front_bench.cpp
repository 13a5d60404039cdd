// The cost of the driver service's loopback front per WebDriver request: the
// engine's own client sends the same requests to one chromedriver (headless
// Chromium session) directly and through the front, in alternating batches.
// Prints per request: the median of the batches' means for each side and the
// ratio front/direct, for a small answer (Get Title), the driver's status,
// and a larger answer (a script that returns 256 KiB); and, to show the
// front's own cost without the driver's, a stand-in service on 127.0.0.1
// that answers at once.
//
// Usage: driver_front_bench [rounds] [requests per batch]   (default 15, 100)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chrome_manager/front_rules.hpp"
#include "engine/engine_support.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/loopback_front.hpp"
#include "platform/process.hpp"
#include "support/fixture_server.hpp"
#include "webdriver/webdriver.hpp"

using namespace quenvart;
using namespace quenvart::testing;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // atoi gives 0 for text that is not a number, and the lower bound turns that, or a negative
  // value, into 1. No list of means can therefore be empty when its median is taken.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int batch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  TempHome home;

  // The driver serves only below this path prefix. Direct requests carry it in their address; the
  // front is given it at start, so the fronted address has none.
  const std::string base = platform::secret_path_prefix();
  const int hidden = free_loopback_port();
  platform::SpawnOptions options;
  options.end_with_parent = true;
  platform::Child driver = platform::spawn(
      {"/usr/bin/chromedriver", fmt::format("--port={}", hidden), "--url-base=" + base}, options);
  const std::string direct = fmt::format("http://localhost:{}{}", hidden, base);
  // Until the driver listens, the status request throws; that counts as not ready yet, and the
  // question is asked again.
  if (!eventually([&] {
        try {
          return webdriver::webdriver_status(direct).value("ready", false);
        } catch (const webdriver::WebDriverError&) {
          return false;
        }
      })) {
    std::fprintf(stderr, "chromedriver did not start\n");
    return 1;
  }
  std::unique_ptr<platform::LoopbackFront> front;
  // A port that was free when chosen may be taken by the time of the bind, so each of up to 20
  // attempts picks a new one.
  for (int i = 0; i < 20 && !front; ++i)
    front =
        platform::LoopbackFront::bind(static_cast<std::uint16_t>(free_loopback_port()), chrome_manager::front_rules());
  if (!front) return 1;
  front->start(static_cast<std::uint16_t>(hidden), base);
  const std::string fronted = fmt::format("http://localhost:{}", front->port());

  FixtureServer standin;
  standin.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"value":{"ready":true,"message":"stand-in"}})", "application/json");
  });
  standin.start();
  std::unique_ptr<platform::LoopbackFront> standin_front;
  for (int i = 0; i < 20 && !standin_front; ++i)
    standin_front =
        platform::LoopbackFront::bind(static_cast<std::uint16_t>(free_loopback_port()), chrome_manager::front_rules());
  if (!standin_front) return 1;
  standin_front->start(static_cast<std::uint16_t>(standin.port()), "");

  std::vector<std::string> args = {"--headless", "--user-data-dir=" + (home.root() / "profile").string()};
  for (const auto& a : test_chrome_args()) args.push_back(a);
  platform::add_root_chrome_flags(args);
  const json caps = {{"browserName", "chrome"}, {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}};
  auto session = webdriver::WebDriverSession::create(direct, caps);
  session->navigate_to("data:text/html,<title>bench</title><p>bench</p>");
  const std::string id = session->id();

  // A kind with a body is also treated as a slow one and sent in smaller batches. The standin flag
  // selects which pair of addresses is compared.
  struct Kind {
    const char* name;
    std::string method;
    std::string path;
    std::optional<json> body;
    bool standin = false;
  };
  const std::vector<Kind> kinds = {
      {"Stand-in service (at once)", "GET", "/status", std::nullopt, true},
      {"Get Title (small answer)", "GET", "/session/" + id + "/title", std::nullopt},
      {"Status (no browser)", "GET", "/status", std::nullopt},
      {"Execute Script, 256 KiB answer", "POST", "/session/" + id + "/execute/sync",
       json{{"script", "return 'x'.repeat(256 * 1024);"}, {"args", json::array()}}},
  };
  std::printf("rounds %d, %d requests a batch; microseconds per request (median of batch means)\n", rounds, batch);
  for (const auto& k : kinds) {
    std::vector<double> d, f;
    // Requests with a body run a tenth as often: 10 for a batch of 100. For a batch below 10 the
    // division gives 0, which is raised to 1.
    const int n = k.body ? std::max(1, batch / 10) : batch;
    for (int r = 0; r < rounds; ++r) {
      for (int side = 0; side < 2; ++side) {
        // The side that goes first changes every round: the front in round 0, the direct address
        // in round 1. Neither side always gains from what the other has just warmed up.
        const bool via_front = (side == 0) == (r % 2 == 0);
        const std::string server =
            k.standin ? fmt::format("http://localhost:{}", via_front ? standin_front->port() : standin.port())
                      : (via_front ? fronted : direct);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) webdriver::webdriver_request(k.method, server + k.path, k.body);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
        (via_front ? f : d).push_back(us);
      }
    }
    const double md = median(d), mf = median(f);
    std::printf("%-30s direct %9.1f  front %9.1f  ratio %.3f  (+%.1f us)\n", k.name, md, mf, mf / md, mf - md);
  }
  session->quit();
  front->stop();
  standin_front->stop();
  // kill only ends the process; wait then collects its exit status so that no zombie remains.
  driver.kill();
  driver.wait();
  return 0;
}
