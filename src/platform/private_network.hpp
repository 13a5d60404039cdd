// A network of its own for a child program (a user and network namespace
// with nothing but loopback), so that no page of any browser and no other
// account of the machine can connect to what it listens on. The program that
// starts it reaches in through sockets made inside (asked of a keeper
// process there), and the child reaches out only through what we hand it: a
// browser relay that starts browsers in the user's own network, and port
// bridges to chosen loopback ports of ours.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/helpers/helper_wire.hpp"
#include "platform/process.hpp"

namespace quenvart::platform {

// A helper program that is built beside this one: next to the running
// executable, else in the build's own output folder, there only when the
// file and every folder above it belong to this user or root and nobody
// else can write them (a build folder that was removed and made again by
// another account is not ours).
// The build's own output folder that helper_program falls back on ("" for
// none).
std::filesystem::path build_helper_dir();
std::optional<std::filesystem::path> helper_program(const std::string& name,
                                                    const std::filesystem::path& fallback = build_helper_dir());

inline constexpr const char* kPrivateNetHelper = "quenvart-private-net";
inline constexpr const char* kBrowserRelayHelper = "quenvart-browser-relay";
inline constexpr const char* kBrowserRelaySocketVariable = wire::kBrowserRelaySocketVariable;
// Put in the environment of a browser started through the relay: the relay's
// process id, which the driver knows as its browser.
inline constexpr const char* kBrowserRelayPidVariable = "QUENVART_BROWSER_RELAY_PID";

class PrivateNetwork {
 public:
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // A new socket inside: a non-blocking IPv4 TCP socket (connect or bind it
  // as usual; it stays in the private network) or a Unix stream socket (its
  // abstract names are the private network's). -1 with errno set when the
  // keeper cannot answer (it ends with the child).
  //
  // A keeper that has not answered within kKeeperAnswerWait (it is stopped,
  // or hangs) is taken for dead: it is killed and the control socket shut,
  // so that its late answer is never read as the answer to a later request,
  // and every later request fails at once.
  int tcp_socket();
  int unix_socket();

  // A descriptor that polls as hung up (POLLHUP) once the keeper has ended
  // or was taken for dead: the way into the network is gone. Valid while
  // this object lives.
  int keeper_watch() const { return control_.get(); }
  // The keeper's process id (0 when it is not known).
  pid_t keeper_pid() const { return keeper_pid_; }

  static constexpr int kKeeperAnswerWait = 3000;  // ms

 private:
  friend struct PrivateChild spawn_in_private_network(const std::vector<std::string>&, const SpawnOptions&);
  PrivateNetwork(UniqueFd control, pid_t keeper);
  int request(char kind);
  void give_up();
  UniqueFd control_;
  pid_t keeper_pid_ = 0;
  UniqueFd keeper_handle_;  // a pidfd of the keeper, to kill it without mistaking a reused id
  bool dead_ = false;
  std::mutex mutex_;
};

struct PrivateChild {
  Child child;
  std::shared_ptr<PrivateNetwork> network;  // null: the system gave no private network
  std::string refused;                      // then why not
};

// Starts `argv` in a private network. Where the system allows no namespaces
// (or the helper is missing), nothing is started and `network` is null with
// the reason in `refused`. Throws ProcessError when the program cannot be
// started at all.
PrivateChild spawn_in_private_network(const std::vector<std::string>& argv, const SpawnOptions& options);

// Takes the connections of a listening socket on a thread of its own and
// hands each to `serve`, until stopped.
class Acceptor {
 public:
  Acceptor() = default;
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;
  // Owns `listener` from here on; throws ProcessError when no thread can be had.
  void start(UniqueFd listener, std::function<void(UniqueFd connection)> serve);
  // Stops taking connections and closes the listener; idempotent.
  void stop();

 private:
  UniqueFd listener_;
  UniqueFd wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Serves the browser relay of a private network: listens there on an
// abstract Unix socket and starts, in our own network, the browsers that the
// relay asks for. Requests are read side by side (a bounded number at once),
// each within its own time limit. Only a program named by allow() is started; the asking
// process must be of our own user.
class BrowserRelay {
 public:
  // `name` (in the abstract namespace) goes into the child's environment as
  // kBrowserRelaySocketVariable.
  static std::shared_ptr<BrowserRelay> start(PrivateNetwork& network, const std::string& name);
  ~BrowserRelay();
  BrowserRelay(const BrowserRelay&) = delete;
  BrowserRelay& operator=(const BrowserRelay&) = delete;

  const std::string& socket_name() const { return name_; }
  // The switch that names the browser among the relay's arguments; it is
  // taken out before the browser starts.
  static std::string browser_switch(const std::filesystem::path& browser);
  void allow(const std::filesystem::path& browser);
  // Stops taking requests; browsers started so far go on with their relays.
  void stop();
  std::uint64_t started() const { return started_.load(); }

 private:
  BrowserRelay() = default;
  void serve(UniqueFd connection);
  std::optional<std::filesystem::path> allowed(const std::string& path);
  std::string name_;
  std::mutex mutex_;
  std::set<std::string> allowed_;
  std::atomic<std::uint64_t> started_{0};
  std::atomic<int> reading_{0};  // requests being read now
  Acceptor acceptor_;  // last: stopped before what it serves with goes
};

// Makes 127.0.0.1:port of our network reachable at 127.0.0.1:port inside a
// private network: connections made there are passed through as they are.
class PortBridge {
 public:
  static std::shared_ptr<PortBridge> start(PrivateNetwork& network, std::uint16_t port);
  ~PortBridge();
  PortBridge(const PortBridge&) = delete;
  PortBridge& operator=(const PortBridge&) = delete;
  std::uint16_t port() const { return port_; }
  void stop();

 private:
  PortBridge() = default;
  void pass_on(UniqueFd inside);
  std::uint16_t port_ = 0;
  Acceptor acceptor_;
};

}  // namespace quenvart::platform
