// A network of its own for a child program (a user and network namespace
// with nothing but loopback), so that no page of any browser and no other
// account of the machine can connect to what it listens on. The program that
// starts it reaches in through sockets made inside (asked of a keeper
// process there), and the child reaches out only through what we hand it
// (the driver's: chrome_manager/driver_network.hpp).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "platform/helpers/helper_wire.hpp"
#include "platform/loopback_front.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"

namespace quenvart::platform {

// A helper program that is built beside this one: next to the running
// executable, else in the build's own output folder, there only when it is
// ours alone (platform/trust.hpp: the file and every folder above it belong
// to this user or root and nobody else can write them; a build folder that
// was removed and made again by another account is not ours).
// The build's own output folder that helper_program falls back on ("" for
// none).
std::filesystem::path build_helper_dir();
std::optional<std::filesystem::path> helper_program(const std::string& name,
                                                    const std::filesystem::path& fallback = build_helper_dir());

// The connection to one of our helper processes (the private network's
// keeper, a browser relay) and the rule that they all live by: a helper that
// has not answered a question within kAnswerWait (it is stopped, or hangs),
// or whose connection broke, is taken for dead exactly as one that ended. It
// is killed, through a handle that names no later process of its id, and the
// connection is shut, so that its late answer is never read as the answer to
// a later question and whoever watches the connection sees it hang up.
class HelperConnection {
 public:
  static constexpr std::chrono::milliseconds kAnswerWait{3000};
  // kAnswerWait for a message ("3 s").
  static std::string answer_wait_text();

  HelperConnection() = default;
  // `helper` is the process at the far end, alive now.
  HelperConnection(UniqueFd connection, pid_t helper);

  int fd() const { return connection_.get(); }
  pid_t pid() const { return pid_; }
  bool dead() const { return dead_; }
  // Whether it was taken for dead because an answer did not come in time.
  bool unanswered() const { return unanswered_; }
  // Whether a question waits for its answer.
  bool asking() const { return asked_.has_value(); }

  // Sends a question (one message, without waiting); false, with the helper
  // taken for dead and errno set, when it cannot be sent.
  bool ask(const void* question, std::size_t size);
  // Waits until something can be read on the connection, at most until
  // kAnswerWait after the question was asked. False, with the helper taken
  // for dead, when nothing came in time (errno ETIMEDOUT) or the connection
  // hung up (ECONNRESET). The caller reads the answer, and calls answered().
  bool await_answer();
  // For a watcher that reads the answer among other words itself: whether
  // the question has gone unanswered for kAnswerWait (the helper is then
  // taken for dead), or had gone so already.
  bool overdue();
  void answered() { asked_.reset(); }
  void take_for_dead();

 private:
  UniqueFd connection_;
  UniqueFd handle_;  // a pidfd of the helper
  pid_t pid_ = 0;
  std::optional<std::chrono::steady_clock::time_point> asked_;
  bool dead_ = false;
  bool unanswered_ = false;
};

inline constexpr const char* kPrivateNetHelper = "quenvart-private-net";
inline constexpr const char* kBrowserRelayHelper = "quenvart-browser-relay";
inline constexpr const char* kBrowserRelaySocketVariable = wire::kBrowserRelaySocketVariable;

class PrivateNetwork : public std::enable_shared_from_this<PrivateNetwork> {
 public:
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // A new socket inside: a non-blocking IPv4 (or IPv6) TCP socket (connect
  // or bind it as usual; it stays in the private network) or a Unix stream
  // socket (its abstract names are the private network's). -1 with errno
  // set when the keeper cannot answer (it ends with the child).
  //
  // A keeper that has not answered within kKeeperAnswerWait (it is stopped,
  // or hangs) is taken for dead, as HelperConnection tells, and every later
  // request fails at once.
  int tcp_socket(bool ipv6 = false);
  int unix_socket();

  // A socket inside listening at `address` (a loopback address there), or
  // at `name` in the abstract Unix namespace; an invalid holder with errno
  // set when it cannot be had.
  UniqueFd listen_tcp(const TcpAddress& address);
  UniqueFd listen_unix(const std::string& name);

  // A descriptor that polls as hung up (POLLHUP) once the keeper has ended
  // or the network was taken for dead: the way into the network is gone.
  // Valid while this object lives.
  int keeper_watch() const { return keeper_.fd(); }
  // The keeper's process id (0 when it is not known).
  pid_t keeper_pid() const { return keeper_.pid(); }

  // Takes the network for dead from outside, as when its keeper stops
  // answering: another helper of it (a browser relay) did. `why` is what
  // lost() tells from then on.
  void take_for_dead(const std::string& why);
  // Why the way into the network is gone, once it is.
  std::string lost() const;

  static constexpr int kKeeperAnswerWait = static_cast<int>(HelperConnection::kAnswerWait.count());  // ms

 private:
  friend struct PrivateChild spawn_in_private_network(const std::vector<std::string>&, const SpawnOptions&);
  PrivateNetwork(UniqueFd control, pid_t keeper);
  int request(char kind);
  void lose(const std::string& why);  // with the mutex held
  HelperConnection keeper_;
  std::string lost_;
  mutable std::mutex mutex_;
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

// The process at the far end of a connected Unix socket.
struct UnixPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  pid_t group = -1;        // the peer's process group; -1 when it is gone
  bool same_user = false;  // of this program's (effective) user
};
std::optional<UnixPeer> unix_peer(int connection);

// The bounds of byte pumps, the loopback front's (platform/loopback_front.hpp).
struct PumpLimits {
  std::size_t max_connections = FrontLimits::kMaxConnections;
  // A pair that moves no byte for this long is closed; zero for no limit
  // (a DevTools connection is quiet for as long as its session waits).
  std::chrono::milliseconds idle_limit = FrontLimits::kIdleLimit;
  // A pair whose write has not gone through within this is closed: the far
  // end stopped reading.
  std::chrono::milliseconds write_limit = FrontLimits::kIdleLimit;
};

// Copies bytes both ways between pairs of connected sockets, each pair on a
// thread of its own. The end of one direction is passed on as a half-close
// (the other end is shut for writing) while the other direction goes on;
// both ends are closed once both directions have ended, at the first error,
// at a write that does not go through in time, or when the pair has been idle
// for the limit. At most `max_connections`
// pairs are pumped at once.
class BytePumps {
 public:
  explicit BytePumps(PumpLimits limits = {});
  // Takes the pair; false (both closed now) when the pumps are full or no
  // thread can be had.
  bool start(UniqueFd a, UniqueFd b);
  // Pairs being pumped now.
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the pumps' threads, which outlive this
};

}  // namespace quenvart::platform
