// cft_standin: serves a Chrome for Testing list and the local ChromeDriver on
// 127.0.0.1, for machines without internet.
//
//   cft_standin [--port N] [--chromedriver PATH] [--version V] [--port-file FILE]
//   cft_standin --check-endpoint URL   exit status 0 when URL's version list answers
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/http.hpp"
#include "standin.hpp"

int main(int argc, char** argv) {
  quenvart::cft_standin::Options options;
  int port = 0;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "cft_standin: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--check-endpoint") {
      // Whether the endpoint's version list can be fetched (a short try).
      try {
        quenvart::platform::HttpRequest req;
        req.url = value() + "/chrome-for-testing/known-good-versions-with-downloads.json";
        req.timeout = std::chrono::seconds(8);
        req.connect_timeout = std::chrono::seconds(5);
        return quenvart::platform::http_request(req).ok() ? 0 : 1;
      } catch (const std::exception&) {
        return 1;
      }
    }
    if (a == "--port") port = std::stoi(value());
    else if (a == "--chromedriver") options.chromedriver = value();
    else if (a == "--version") options.listed_version = value();
    else if (a == "--port-file") port_file = value();
    else {
      std::cerr << "usage: cft_standin [--port N] [--chromedriver PATH] [--version V] [--port-file FILE]\n";
      return 2;
    }
  }
  // Blocked before any thread starts, so that sigwait below receives them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    quenvart::cft_standin::Standin standin(options);
    const int bound = standin.start(port);
    std::cout << "Chrome for Testing stand-in on " << standin.base_url() << " serving ChromeDriver "
              << standin.listed_version() << " from " << options.chromedriver.string() << std::endl;
    if (!port_file.empty()) {
      std::ofstream(port_file) << bound << "\n";
    }
    int sig = 0;
    sigwait(&set, &sig);
    standin.stop();
  } catch (const std::exception& e) {
    std::cerr << "cft_standin: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
