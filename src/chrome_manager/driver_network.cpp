#include "chrome_manager/driver_network.hpp"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>


#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/helpers/helper_wire.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace quenvart::chrome_manager {

namespace wire = platform::wire;
using platform::Child;
using platform::ExitStatus;
using platform::HelperConnection;
using platform::PrivateNetwork;
using platform::ProcessError;
using platform::SpawnOptions;
using platform::UniqueFd;
using platform::os_error_text;

namespace {

constexpr int kRequestWaitMs = 10000;
// Relay requests being read at once; more are refused at once.
constexpr int kRelayRequestsAtOnce = 16;
constexpr auto kBrowserGracePeriod = std::chrono::seconds(5);
// How often a supervisor looks whether its browser has ended.
constexpr std::chrono::milliseconds kSupervisePoll{100};

// How often a supervisor asks its relay whether it is still there.
constexpr std::chrono::seconds kRelayQuestionEvery{1};

// Answers a relay's request as a browser that could not start, and closes
// the connection.
void refuse_request(UniqueFd connection) { wire::send_relay_end(connection.get(), wire::kCannotStart, 0); }

// The relay of a running browser did not answer in time (it is stopped, or
// hangs) and has been killed. The driver's private network is taken for dead
// with it, as when its keeper stops answering: the service then stops the
// driver, and the next start begins afresh.
void relay_not_answering(const std::weak_ptr<PrivateNetwork>& network) {
  if (auto n = network.lock())
    n->take_for_dead(fmt::format("its browser relay did not answer within {}",
                                 HelperConnection::answer_wait_text()));
}

// Tells the relay how its browser ended. The relay then ends: its hang-up is
// the answer.
void tell_end(HelperConnection& relay, const ExitStatus& ended, const std::weak_ptr<PrivateNetwork>& network) {
  const auto message = wire::relay_end(ended.code, ended.signal);
  if (!relay.ask(message.data(), message.size())) return;  // it has ended already
  while (relay.await_answer())
    if (wire::read_relay_word(relay.fd(), 0) == wire::RelayWord::Gone) return;
  if (relay.unanswered()) relay_not_answering(network);
}

// Watches a browser started for a relay: passes the relay's SIGTERM on, asks
// the relay now and then whether it is still there, ends the browser
// (SIGTERM, then its whole group) when the relay is gone or does not answer,
// and tells the relay how the browser ended.
void supervise(HelperConnection relay, Child browser, std::weak_ptr<PrivateNetwork> network) {
  using clock = std::chrono::steady_clock;
  bool relay_gone = false;
  clock::time_point deadline{};
  auto next_question = clock::now() + kRelayQuestionEvery;
  auto lose_relay = [&] {
    relay_gone = true;
    browser.terminate();
    deadline = clock::now() + kBrowserGracePeriod;
  };
  for (;;) {
    std::optional<ExitStatus> ended;
    try {
      ended = browser.try_wait();
    } catch (const ProcessError&) {
      ended = ExitStatus{1, 0};
    }
    if (ended) {
      if (!relay_gone) tell_end(relay, *ended, network);
      return;
    }
    if (relay_gone) {
      std::this_thread::sleep_for(kSupervisePoll);
    } else {
      const wire::RelayWord word = wire::read_relay_word(relay.fd(), kSupervisePoll.count());
      if (word == wire::RelayWord::Terminate) browser.terminate();
      else if (word == wire::RelayWord::Here) relay.answered();
      else if (word == wire::RelayWord::Gone) lose_relay();
      if (!relay_gone && relay.overdue()) {
        relay_not_answering(network);
        lose_relay();
      } else if (!relay_gone && !relay.asking() && clock::now() >= next_question) {
        // A question that cannot be sent: the relay's connection broke, it has ended.
        if (!relay.ask(&wire::kRelayStillThere, 1)) lose_relay();
        next_question = clock::now() + kRelayQuestionEvery;
      }
    }
    if (relay_gone && clock::now() > deadline) browser.kill();
  }
}

}  // namespace

// --- the browser relay --------------------------------------------------------------------------

std::shared_ptr<BrowserRelay> BrowserRelay::start(PrivateNetwork& network, const std::string& name) {
  std::shared_ptr<BrowserRelay> relay(new BrowserRelay());
  relay->name_ = name;
  relay->network_ = network.weak_from_this();
  UniqueFd listener = network.listen_unix(name);
  if (!listener) throw ProcessError(fmt::format("the browser relay's socket: {}", os_error_text(errno)));
  // Each request is read on a thread of its own, so that one slow asker
  // holds up nobody else; the thread keeps the relay alive while it reads.
  std::weak_ptr<BrowserRelay> weak = relay;
  relay->acceptor_.start(std::move(listener), [weak](UniqueFd connection) {
    auto r = weak.lock();
    if (!r || r->reading_.fetch_add(1) >= kRelayRequestsAtOnce) {
      if (r) r->reading_.fetch_sub(1);
      refuse_request(std::move(connection));
      return;
    }
    // The thread is given the connection only once it runs: a thread that
    // cannot be had leaves it here to be refused.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    try {
      std::thread([r, held] {
        r->serve(std::move(*held));
        r->reading_.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      r->reading_.fetch_sub(1);
      refuse_request(std::move(*held));
    }
  });
  return relay;
}

BrowserRelay::~BrowserRelay() { stop(); }

std::string BrowserRelay::browser_switch(const fs::path& browser) { return "--quenvart-browser=" + browser.string(); }

void BrowserRelay::allow(const fs::path& browser) {
  std::lock_guard lock(mutex_);
  allowed_.insert(browser.string());
}

std::optional<fs::path> BrowserRelay::allowed(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (allowed_.count(path)) return fs::path(path);
  return std::nullopt;
}

void BrowserRelay::stop() { acceptor_.stop(); }

// One request: check who asks and for what, start the browser with the
// relay's descriptors, and leave it to a supervisor.
void BrowserRelay::serve(UniqueFd connection) {
  // Why a request is refused, told to nobody: the relay only learns that
  // its browser could not start.
  auto refuse = [&](const std::string& why) {
    (void)why;
    refuse_request(std::move(connection));
  };
  const auto peer = platform::unix_peer(connection.get());
  if (!peer || !peer->same_user) return refuse("another user");

  std::string broken;
  auto request = wire::read_relay_request(connection.get(), kRequestWaitMs, broken);
  if (!request) return refuse(broken);

  std::vector<std::string> args;
  std::optional<fs::path> browser;
  const std::string prefix = browser_switch("");
  for (auto& arg : request->args) {
    if (arg.rfind(prefix, 0) == 0) browser = allowed(arg.substr(prefix.size()));
    else args.push_back(std::move(arg));
  }
  if (!browser) return refuse("a browser that was not asked for");

  // The browser joins the relay's process group, the driver's: it ends with
  // the driver, as a browser the driver starts itself does, and so with us.
  SpawnOptions options;
  if (peer->group > 0) options.join_group = peer->group;
  else options.end_with_parent = true;
  options.extra_env.push_back(fmt::format("{}={}", kBrowserRelayPidVariable, peer->pid));
  for (const auto& [target, fd] : request->fds) options.pass_fds.emplace_back(target, fd.get());
  args.insert(args.begin(), browser->string());
  Child child;
  try {
    child = spawn(args, options);
  } catch (const ProcessError&) {
    return refuse("the browser did not start");
  }
  request.reset();  // the browser has its own copies of the relay's descriptors
  started_.fetch_add(1);
  std::thread(supervise, HelperConnection(std::move(connection), peer->pid), std::move(child), network_)
      .detach();
}

// --- port bridges -------------------------------------------------------------------------------

std::shared_ptr<PortBridge> PortBridge::start(PrivateNetwork& network, const platform::TcpAddress& address,
                                              platform::StartedProcess browser) {
  std::shared_ptr<PortBridge> bridge(new PortBridge());
  bridge->address_ = address;
  bridge->browser_ = browser;
  UniqueFd listener = network.listen_tcp(address);
  if (!listener) throw ProcessError(fmt::format("a bridge to {}: {}", address.text(), os_error_text(errno)));
  bridge->acceptor_.start(std::move(listener), [b = bridge.get()](UniqueFd inside) { b->pass_on(std::move(inside)); });
  return bridge;
}

PortBridge::~PortBridge() { stop(); }

void PortBridge::pass_to(platform::StartedProcess browser) {
  std::lock_guard lock(mutex_);
  browser_ = browser;
}

void PortBridge::stop() { acceptor_.stop(); }

void PortBridge::pass_on(UniqueFd inside) {
  platform::StartedProcess browser{0, 0};
  {
    std::lock_guard lock(mutex_);
    browser = browser_;
  }
  if (!platform::same_process(browser.pid, browser.start_time) ||
      !platform::only_process_listens_at(browser.pid, address_))
    return;
  UniqueFd outside = platform::connect_tcp(address_);
  if (!outside) return;
  pumps_.start(std::move(inside), std::move(outside));
}

}  // namespace quenvart::chrome_manager
