// The passing relay (passing_relay.cpp) started as another account of the
// machine (uid and gid 65534, through setpriv): it listens at one address
// and passes every connection on to another, counting what it is sent.
// Only root can start it so: callers skip where they are not root.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/process.hpp"

namespace quenvart::testing {

class PassingRelay {
 public:
  // What the relay counted when it ended.
  struct Counts {
    unsigned long long connections = ~0ull;
    unsigned long long bytes = ~0ull;
  };

  PassingRelay(const std::string& program, const std::string& listen_host, int listen_port,
               const std::string& target_host, int target_port, unsigned user = 65534) {
    platform::SpawnOptions options;
    options.out = platform::Output::Pipe;
    options.end_with_parent = true;
    child_ = platform::spawn({"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                              "--clear-groups", program, listen_host, std::to_string(listen_port), target_host,
                              std::to_string(target_port)},
                             options);
    // Its first line says whether it listens (a bound that only a broken
    // machine meets).
    first_line_ = read_line(std::chrono::minutes(2));
  }
  ~PassingRelay() {
    if (child_.running()) {
      child_.kill();
      child_.wait();
    }
  }
  PassingRelay(const PassingRelay&) = delete;
  PassingRelay& operator=(const PassingRelay&) = delete;

  // "listening <uid>", or why it does not listen.
  const std::string& first_line() const { return first_line_; }
  pid_t pid() const { return child_.pid(); }

  // Ends the relay and tells what it counted.
  Counts finish() {
    child_.terminate();
    const std::string last = read_line(std::chrono::minutes(2));
    child_.wait();
    Counts counts;
    std::sscanf(last.c_str(), "connections %llu bytes %llu", &counts.connections, &counts.bytes);
    return counts;
  }

 private:
  std::string read_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (char c = 0; std::chrono::steady_clock::now() < until;) {
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(child_.stdout_fd(), &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  platform::Child child_;
  std::string first_line_;
};

}  // namespace quenvart::testing
