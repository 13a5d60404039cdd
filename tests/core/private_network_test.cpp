// A program in a private network: nothing of ours reaches what it listens
// on except through sockets made there, and the browsers it asks its relay
// for run in our own network, only when we allowed them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/private_network.hpp"
#include "support/eventually.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

namespace quenvart::testing {
namespace {

namespace fs = std::filesystem;
using platform::BrowserRelay;
using platform::PrivateNetwork;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// Sends a GET on a connected socket and reads the answer's first line.
std::string get(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return "send failed";
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  return answer.substr(0, answer.find("\r\n"));
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PrivateNetwork, WhatTheChildListensOnIsReachedOnlyThroughItsSockets) {
  TempUserFolders home("private-net");
  const int port = free_loopback_port();
  auto started = platform::spawn_in_private_network(
      {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port), "--directory",
       home.root().string()},
      {});
  ASSERT_TRUE(started.network) << started.refused;
  // The same address from our own network finds nothing there.
  const sockaddr_in a = loopback(port);
  std::string inside;
  ASSERT_TRUE(eventually([&] {
    const int fd = started.network->tcp_socket();
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
    inside = connected ? get(fd) : "";
    ::close(fd);
    return inside.find("200") != std::string::npos;
  })) << inside;
  const int outside = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(::connect(outside, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ::close(outside);
  started.child.kill();
  started.child.wait();
  // The keeper ends with the child: no more sockets are made.
  EXPECT_TRUE(eventually([&] {
    const int fd = started.network->tcp_socket();
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));
}

// The relay run in a private network starts an allowed "browser" in ours,
// with its arguments, and ends as the browser ended; a browser that was not
// allowed never runs.
TEST(PrivateNetwork, TheRelayStartsOnlyAllowedBrowsersInOurNetwork) {
  TempUserFolders home("private-net");
  const fs::path browser = home.root() / "browser";
  const fs::path ran = home.root() / "ran";
  {
    std::ofstream(browser) << "#!/bin/sh\necho \"$@\" >> '" << ran.string() << "'\nreadlink /proc/self/ns/net >> '"
                           << ran.string() << "'\nexit 3\n";
  }
  fs::permissions(browser, fs::perms::owner_all);
  const auto relay_program = platform::helper_program(platform::kBrowserRelayHelper);
  ASSERT_TRUE(relay_program);

  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    fs::remove(ran);
    const std::string name = std::string("relay-test-") + (allowed ? "a" : "b") + std::to_string(::getpid());
    platform::SpawnOptions options;
    options.extra_env.push_back(std::string(platform::kBrowserRelaySocketVariable) + "=" + name);
    // Held back until the relay listens: the program waits for a file.
    const fs::path go = home.root() / ("go-" + name);
    auto started = platform::spawn_in_private_network(
        {"/bin/sh", "-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; exec \"$0\" \"$@\"",
         relay_program->string(), BrowserRelay::browser_switch(browser), "--first", "data:,"},
        options);
    ASSERT_TRUE(started.network) << started.refused;
    auto relay = BrowserRelay::start(*started.network, name);
    if (allowed) relay->allow(browser);
    std::ofstream(go) << "go";
    const auto status = started.child.wait();
    if (allowed) {
      EXPECT_EQ(status.code, 3);
      const std::string log = read_text(ran);
      EXPECT_NE(log.find("--first data:,"), std::string::npos) << log;
      EXPECT_EQ(log.find("--quenvart-browser"), std::string::npos) << log;
      std::error_code ec;
      EXPECT_NE(log.find(fs::read_symlink("/proc/self/ns/net", ec).string()), std::string::npos) << log;
      EXPECT_EQ(relay->started(), 1u);
    } else {
      EXPECT_EQ(status.code, 126);
      EXPECT_FALSE(fs::exists(ran));
      EXPECT_EQ(relay->started(), 0u);
    }
    relay->stop();
  }
}

}  // namespace
}  // namespace quenvart::testing
