// The driver's ways out of its private network (platform/private_network.hpp):
// the server of its browser relay, which starts in the user's own network
// only the browsers we allow, and port bridges to the debugging sockets of
// browsers of ours.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/fd.hpp"
#include "platform/private_network.hpp"
#include "platform/process_checks.hpp"

namespace quenvart::chrome_manager {

// Put in the environment of a browser started through the relay: the relay's
// process id, which the driver knows as its browser.
inline constexpr const char* kBrowserRelayPidVariable = "QUENVART_BROWSER_RELAY_PID";

// Serves the browser relay of a private network: listens there on an
// abstract Unix socket and starts, in our own network, the browsers that the
// relay asks for. Requests are read side by side (a bounded number at once),
// each within its own time limit. Only a program named by allow() is started; the asking
// process must be of our own user. While a browser runs, its relay is asked
// now and then whether it is still there; one that does not answer in time
// is taken for dead (platform::HelperConnection), and the private network
// with it (PrivateNetwork::take_for_dead).
class BrowserRelay {
 public:
  // `name` (in the abstract namespace) goes into the child's environment as
  // kBrowserRelaySocketVariable.
  static std::shared_ptr<BrowserRelay> start(platform::PrivateNetwork& network, const std::string& name);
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
  void serve(platform::UniqueFd connection);
  std::optional<std::filesystem::path> allowed(const std::string& path);
  std::string name_;
  std::weak_ptr<platform::PrivateNetwork> network_;
  std::mutex mutex_;
  std::set<std::string> allowed_;
  std::atomic<std::uint64_t> started_{0};
  std::atomic<int> reading_{0};  // requests being read now
  platform::Acceptor acceptor_;  // last: stopped before what it serves with goes
};

// Makes the debugging socket of a browser of ours, at `address` in our
// network, reachable at the same address inside a private network:
// connections made there are passed through as they are, within the bounds
// of platform::BytePumps (without its idle limit). Each one goes out only
// while that address still reaches that browser alone (another program
// that took the address after the browser ended gets nothing); otherwise
// it is closed.
class PortBridge {
 public:
  static std::shared_ptr<PortBridge> start(platform::PrivateNetwork& network, const platform::TcpAddress& address,
                                           platform::StartedProcess browser);
  ~PortBridge();
  PortBridge(const PortBridge&) = delete;
  PortBridge& operator=(const PortBridge&) = delete;
  const platform::TcpAddress& address() const { return address_; }
  // The browser that holds the address now (one started anew gets it).
  void pass_to(platform::StartedProcess browser);
  void stop();

 private:
  PortBridge() = default;
  void pass_on(platform::UniqueFd inside);
  platform::TcpAddress address_;
  std::mutex mutex_;
  platform::StartedProcess browser_{0, 0};
  // A DevTools connection stays open while it is quiet (an attached session
  // whose flow sleeps or waits says nothing for as long); a far end that
  // stops reading and the number of connections are bounded.
  platform::BytePumps pumps_{platform::PumpLimits{.idle_limit = std::chrono::milliseconds(0)}};
  platform::Acceptor acceptor_;  // last: stopped before the pumps go
};

}  // namespace quenvart::chrome_manager
