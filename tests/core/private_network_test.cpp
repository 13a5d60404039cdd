// A program in a private network: nothing of ours reaches what it listens
// on except through sockets made there, and the browsers it asks its relay
// for run in our own network, only when we allowed them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <string>

#include "chrome_manager/driver_network.hpp"
#include "platform/helpers/helper_wire.hpp"
#include "platform/private_network.hpp"
#include "platform/process_checks.hpp"
#include "support/procfs.hpp"
#include "support/eventually.hpp"
#include "support/fixture_server.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

namespace quenvart::testing {
namespace {

namespace fs = std::filesystem;
using chrome_manager::BrowserRelay;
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


// A bridge makes a browser's debugging socket reachable at the same address
// inside (IPv4 and IPv6 alike), and passes a connection on only while that
// address reaches that browser alone: here this process stands in for the
// browser, and a bridge told of another process as its browser passes
// nothing on to us.
TEST(PrivateNetwork, ABridgeReachesItsBrowsersOwnSocketAndNothingElse) {
  auto started = platform::spawn_in_private_network({"/bin/sleep", "300"}, {});
  ASSERT_TRUE(started.network) << started.refused;
  const auto self = platform::process_facts(::getpid());
  ASSERT_TRUE(self);
  const platform::StartedProcess us{::getpid(), self->start_time};
  const platform::StartedProcess other{started.child.pid(), platform::process_facts(started.child.pid())->start_time};
  std::vector<std::string> hosts = {"127.0.0.1"};
  {
    const platform::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (v6 && ::bind(v6.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) hosts.push_back("::1");
  }
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    FixtureServer browser;
    browser.page("/", "ours");
    const platform::TcpAddress address{host, static_cast<std::uint16_t>(browser.start(host))};
    auto bridge = chrome_manager::PortBridge::start(*started.network, address, us);
    auto inside = [&] {
      sockaddr_storage a;
      socklen_t length = 0;
      platform::socket_address(address, a, length);
      const int fd = started.network->tcp_socket(address.ipv6());
      if (fd < 0) return std::string("no socket");
      pollfd p{fd, POLLOUT, 0};
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0 && errno != EINPROGRESS) return std::string("refused");
      ::poll(&p, 1, 60000);
      const std::string answer = get(fd);
      ::close(fd);
      return answer;
    };
    EXPECT_EQ(inside(), "HTTP/1.1 200 OK");
    bridge->pass_to(other);
    EXPECT_EQ(inside(), "");  // closed unanswered
    bridge->pass_to(us);
    EXPECT_EQ(inside(), "HTTP/1.1 200 OK");
    bridge->stop();
  }
  started.child.kill();
  started.child.wait();
}

// Whether a process is there at all (a zombie included).
bool exists(pid_t pid) { return !read_proc_file("/proc/" + std::to_string(pid) + "/stat").empty(); }

// A keeper that is killed, or stopped so that it never answers, is taken for
// dead: the watch descriptor hangs up, requests fail (a stopped one within
// its short wait, then at once), and it leaves no zombie and no stopped
// process behind.
TEST(PrivateNetwork, AKeeperThatEndsOrHangsIsTakenForDead) {
  for (const int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
    auto started = platform::spawn_in_private_network({"/bin/sleep", "300"}, {});
    ASSERT_TRUE(started.network) << started.refused;
    const pid_t keeper = started.network->keeper_pid();
    ASSERT_GT(keeper, 0);
    // The keeper is nobody's child here: not the program's.
    EXPECT_TRUE(children_named(started.child.pid(), "quenvart-privat").empty());
    const int first = started.network->tcp_socket();
    EXPECT_GE(first, 0);
    ::close(first);
    pollfd watch{started.network->keeper_watch(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 0);

    const auto kept = keeper_of(started.child.pid());
    ASSERT_TRUE(kept && kept->pid == keeper);
    ASSERT_TRUE(signal_same(*kept, signal));
    errno = 0;
    EXPECT_EQ(started.network->tcp_socket(), -1);
    EXPECT_EQ(errno, signal == SIGKILL ? ECONNRESET : ETIMEDOUT);
    EXPECT_EQ(::poll(&watch, 1, 0), 1);
    EXPECT_TRUE(watch.revents & POLLHUP);
    errno = 0;
    EXPECT_EQ(started.network->unix_socket(), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_TRUE(eventually([&] { return !exists(keeper); })) << "the keeper is left behind";
    started.child.kill();
    started.child.wait();
  }
}

// The keeper ends with the program it serves, whether that is killed alone
// or with its group.
TEST(PrivateNetwork, TheKeeperEndsWithItsProgram) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "program alone");
    platform::SpawnOptions options;
    options.end_with_parent = group;
    auto started = platform::spawn_in_private_network({"/bin/sleep", "300"}, options);
    ASSERT_TRUE(started.network) << started.refused;
    const pid_t keeper = started.network->keeper_pid();
    ASSERT_TRUE(exists(keeper));
    if (group) started.child.kill();
    else ::kill(started.child.pid(), SIGKILL);
    started.child.wait();
    EXPECT_TRUE(eventually([&] { return !exists(keeper); }));
    pollfd watch{started.network->keeper_watch(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&watch, 1, 0), 1);
  }
}

// Requests to the relay are read side by side: one asker that sends nothing
// does not hold up another.
TEST(PrivateNetwork, ARelayAskerThatSaysNothingHoldsUpNobody) {
  TempUserFolders home("private-net");
  const fs::path browser = home.root() / "browser";
  { std::ofstream(browser) << "#!/bin/sh\nexit 4\n"; }
  fs::permissions(browser, fs::perms::owner_all);
  const auto relay_program = platform::helper_program(platform::kBrowserRelayHelper);
  ASSERT_TRUE(relay_program);
  const std::string name = "relay-quiet-" + std::to_string(::getpid());
  platform::SpawnOptions options;
  options.extra_env.push_back(std::string(platform::kBrowserRelaySocketVariable) + "=" + name);
  const fs::path go = home.root() / "go";
  // Inside: a connection that sends nothing and stays open while the relay
  // makes its real request; afterwards, whether the quiet one was answered
  // (refused) before the relay's request was served.
  const std::string quiet = "import socket,sys,subprocess,select\n"
                            "s=socket.socket(socket.AF_UNIX); s.connect('\\0'+sys.argv[1])\n"
                            "code=subprocess.run(sys.argv[3:]).returncode\n"
                            "answered=bool(select.select([s],[],[],0)[0])\n"
                            "open(sys.argv[2]+'.order','w').write('answered' if answered else 'waiting')\n"
                            "sys.exit(code)\n";
  auto started = platform::spawn_in_private_network(
      {"/bin/sh", "-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; exec /usr/bin/python3 -c \"$0\" \"$@\"",
       quiet, name, go.string(), relay_program->string(), BrowserRelay::browser_switch(browser)},
      options);
  ASSERT_TRUE(started.network) << started.refused;
  auto relay = BrowserRelay::start(*started.network, name);
  relay->allow(browser);
  std::ofstream(go) << "go";
  // The relay is answered while the quiet connection still waits (its own
  // limit is many seconds away): the browser ran and the relay ended as it
  // did.
  const auto status = started.child.wait();
  EXPECT_EQ(status.code, 4);
  EXPECT_EQ(relay->started(), 1u);
  EXPECT_EQ(read_text(go.string() + ".order"), "waiting");
  relay->stop();
}

// The relay's request as it goes on the wire: the head (the arguments'
// length and the mask of descriptors), then the arguments.
std::string relay_request_bytes(const std::string& args, unsigned char mask) {
  const auto size = static_cast<std::uint32_t>(args.size());
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  bytes.push_back(static_cast<char>(mask));
  return bytes + args;
}

// A relay request is read within its time limit however it stops: before
// its head, after the head's first bytes, or inside its arguments. One that
// comes in pieces, its descriptor with the first, is read whole.
TEST(RelayWire, ARequestThatStopsIsGivenUpWithinItsLimit) {
  namespace wire = platform::wire;
  using platform::UniqueFd;
  const std::string whole = relay_request_bytes(std::string("--first\0data:,\0", 15), 0);
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"the head's first bytes", whole.substr(0, 2)},
      {"the head and part of the arguments", whole.substr(0, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd asker(pair[0]), server(pair[1]);
    ASSERT_EQ(::send(asker.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
    // The asker stays connected and sends nothing more: only the limit (here
    // 200 ms) ends the read. Should it not, the asker's end is closed after a
    // minute so that the test ends.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<wire::RelayRequest> request;
    std::string refused;
    std::thread reader([&] {
      auto r = wire::read_relay_request(server.get(), 200, refused);
      std::lock_guard lock(mutex);
      request = std::move(r);
      done = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) << "the read was never given up";
    }
    ::shutdown(asker.get(), SHUT_RDWR);
    reader.join();
    EXPECT_FALSE(request.has_value());
    EXPECT_EQ(refused, "a broken request");
  }

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const UniqueFd asker(pair[0]), server(pair[1]);
  const std::string request = relay_request_bytes(std::string("--first\0data:,\0", 15), 1u << 2);
  const UniqueFd passed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fds[] = {passed.get()};
  ASSERT_EQ(wire::send_with_fds(asker.get(), request.data(), 2, fds, 1), 2);
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wire::write_all(asker.get(), request.data() + 2, request.size() - 2);
  });
  std::string refused;
  const auto read = wire::read_relay_request(server.get(), 60000, refused);
  rest.join();
  ASSERT_TRUE(read.has_value()) << refused;
  EXPECT_EQ(read->args, (std::vector<std::string>{"--first", "data:,"}));
  ASSERT_EQ(read->fds.size(), 1u);
  EXPECT_EQ(read->fds[0].first, 2);
  struct stat got {}, sent {};
  ASSERT_EQ(::fstat(read->fds[0].second.get(), &got), 0);
  ASSERT_EQ(::fstat(passed.get(), &sent), 0);
  EXPECT_EQ(got.st_ino, sent.st_ino);
}

// A helper program is taken from the build's folder only when nobody but us
// (or root) can write it or any folder above it.
TEST(PrivateNetwork, HelpersOfTheBuildFolderMustBeOursAlone) {
  // Our test executable lives elsewhere, so the build folder is what is used.
  const fs::path built = platform::build_helper_dir() / platform::kPrivateNetHelper;
  ASSERT_TRUE(fs::exists(built));
  ASSERT_NE(fs::read_symlink("/proc/self/exe").parent_path(), platform::build_helper_dir());
  EXPECT_EQ(platform::helper_program(platform::kPrivateNetHelper), built);

  TempUserFolders home("helpers");
  const fs::path dir = home.root() / "build" / "src";
  const fs::path helper = dir / platform::kPrivateNetHelper;
  struct Case {
    const char* what;
    fs::path path;          // changed ...
    fs::perms add;          // ... by these bits
    bool other_owner;       // ... or handed to another account
    bool found;
  };
  const Case cases[] = {
      {"ours alone", helper, fs::perms::none, false, true},
      {"a helper that others may write", helper, fs::perms::others_write, false, false},
      {"a helper that the group may write", helper, fs::perms::group_write, false, false},
      {"a folder that others may write", dir, fs::perms::others_write, false, false},
      {"a folder above that others may write", dir.parent_path(), fs::perms::others_write, false, false},
      {"a sticky folder above that everyone may write", dir.parent_path(),
       fs::perms::all | fs::perms::sticky_bit, false, true},
      {"a helper of another account", helper, fs::perms::none, true, false},
      {"a folder of another account", dir, fs::perms::none, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / "build");
    fs::create_directories(dir);
    fs::permissions(home.root() / "build", fs::perms(0755));
    fs::permissions(dir, fs::perms(0755));
    fs::copy_file(built, helper);
    fs::permissions(helper, fs::perms(0755));
    if (c.add != fs::perms::none) fs::permissions(c.path, c.add, fs::perm_options::add);
    if (c.other_owner) {
      if (::geteuid() != 0) continue;  // only root can give a file away
      ASSERT_EQ(::chown(c.path.c_str(), 65534, 65534), 0);
    }
    const auto found = platform::helper_program(platform::kPrivateNetHelper, dir);
    if (c.found) EXPECT_EQ(found, helper);
    else EXPECT_FALSE(found) << found->string();
  }
  // A relative folder is never searched.
  EXPECT_FALSE(platform::helper_program(platform::kPrivateNetHelper, "build/src"));
}
// --- byte pumps ---------------------------------------------------------------------------------

using platform::BytePumps;
using platform::UniqueFd;

// Both ends of a TCP connection on our loopback.
std::pair<UniqueFd, UniqueFd> tcp_pair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return {};
  UniqueFd near(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(near.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  UniqueFd far(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(near), std::move(far)};
}

// Everything up to the end of the stream ("timed out" when nothing comes for
// a minute: only a test that would hang is stopped).
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return out + "timed out";
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// A client and a service joined by a pump: client <-> [pump] <-> service.
struct Pumped {
  UniqueFd client, service;
};

std::optional<Pumped> pumped(BytePumps& pumps, bool& taken) {
  auto [client, client_side] = tcp_pair();
  auto [service_side, service] = tcp_pair();
  if (!client || !service) return std::nullopt;
  taken = pumps.start(std::move(client_side), std::move(service_side));
  return Pumped{std::move(client), std::move(service)};
}

// Whichever end finishes sending first, what the other end still sends
// afterwards arrives whole: the end of one direction is passed on as a
// half-close, not as the end of the connection.
TEST(PrivateNetworkPumps, AnEndOfStreamIsPassedOnAsAHalfCloseWhileTheOtherWayGoesOn) {
  struct Case {
    const char* name;
    bool client_first;
  };
  for (const Case c : {Case{"the client ends first", true}, Case{"the service ends first", false}}) {
    SCOPED_TRACE(c.name);
    BytePumps pumps;
    bool taken = false;
    auto pair = pumped(pumps, taken);
    ASSERT_TRUE(pair && taken);
    const int first = c.client_first ? pair->client.get() : pair->service.get();
    const int second = c.client_first ? pair->service.get() : pair->client.get();
    ASSERT_TRUE(send_text(first, "question"));
    ::shutdown(first, SHUT_WR);
    EXPECT_EQ(read_to_end(second), "question");
    ASSERT_TRUE(send_text(second, "the answer, after the end of the question"));
    ::shutdown(second, SHUT_WR);
    EXPECT_EQ(read_to_end(first), "the answer, after the end of the question");
    // Both directions have ended: the pump lets go of the pair.
    EXPECT_TRUE(eventually([&] { return pumps.running() == 0; }));
  }
}

// Past the cap a new pair is closed at once, the pairs taken go on, and a
// pair that ends makes room for a new one.
TEST(PrivateNetworkPumps, PairsPastTheCapAreClosedAndAnEndedPairMakesRoom) {
  BytePumps pumps(platform::PumpLimits{2, platform::FrontLimits::kIdleLimit});
  std::vector<Pumped> taken_pairs;
  for (int i = 0; i < 2; ++i) {
    bool taken = false;
    auto pair = pumped(pumps, taken);
    ASSERT_TRUE(pair && taken);
    taken_pairs.push_back(std::move(*pair));
  }
  bool taken = true;
  auto refused = pumped(pumps, taken);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(taken);
  EXPECT_EQ(read_to_end(refused->client.get()), "");
  EXPECT_EQ(read_to_end(refused->service.get()), "");
  EXPECT_EQ(pumps.running(), 2u);

  for (auto& pair : taken_pairs) {
    ASSERT_TRUE(send_text(pair.client.get(), "still served"));
    char buf[32] = {};
    EXPECT_EQ(::read(pair.service.get(), buf, sizeof buf), 12);
  }
  taken_pairs.front().client.reset();
  taken_pairs.front().service.reset();
  ASSERT_TRUE(eventually([&] { return pumps.running() == 1; }));
  auto again = pumped(pumps, taken);
  ASSERT_TRUE(again);
  EXPECT_TRUE(taken);
  ASSERT_TRUE(send_text(again->service.get(), "room made"));
  ::shutdown(again->service.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(again->client.get()), "room made");
}

// A pair that moves no byte for the idle limit is closed at both ends.
TEST(PrivateNetworkPumps, AnIdlePairIsClosed) {
  BytePumps pumps(platform::PumpLimits{4, std::chrono::milliseconds(200)});
  bool taken = false;
  auto pair = pumped(pumps, taken);
  ASSERT_TRUE(pair && taken);
  EXPECT_EQ(read_to_end(pair->client.get()), "");
  EXPECT_EQ(read_to_end(pair->service.get()), "");
  EXPECT_TRUE(eventually([&] { return pumps.running() == 0; }));
}

// Without an idle limit (the bridges' DevTools connections) a quiet pair
// stays open and goes on carrying bytes.
TEST(PrivateNetworkPumps, WithoutAnIdleLimitAQuietPairStaysOpen) {
  BytePumps pumps(platform::PumpLimits{.max_connections = 4,
                                       .idle_limit = std::chrono::milliseconds(0),
                                       .write_limit = std::chrono::milliseconds(100)});
  bool taken = false;
  auto pair = pumped(pumps, taken);
  ASSERT_TRUE(pair && taken);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // quiet for five write limits
  ASSERT_TRUE(send_text(pair->client.get(), "after a pause"));
  ::shutdown(pair->client.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(pair->service.get()), "after a pause");
  EXPECT_EQ(pumps.running(), 1u);
}

}  // namespace
}  // namespace quenvart::testing
