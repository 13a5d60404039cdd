/*
 * Finds the socket through which a run may reach the browser on a profile by matching two lists on
 * inode: the sockets that the holder process has open, and the listeners at the port. Ownership is
 * decided by that match, so an answer on the port alone proves nothing. Both functions look
 * everything up afresh and keep no state between calls.
 */
#include "scrapper/debugging_port.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "chrome_manager/owned_browsers.hpp"
#include "logging.hpp"

namespace quenvart::scrapper {

namespace {

using platform::TcpAddress;
using platform::TcpListener;

bool holds(const std::vector<std::uint64_t>& inodes, const TcpListener& listener) {
  return std::find(inodes.begin(), inodes.end(), listener.inode) != inodes.end();
}

}  // namespace

std::optional<DebuggingSocket> profile_browser_socket(const std::filesystem::path& profile, std::uint16_t port) {
  const auto holder = chrome_manager::profile_holder(profile);
  if (!holder) return std::nullopt;
  const auto facts = platform::process_facts(*holder);
  if (!facts) return std::nullopt;
  const auto held = platform::socket_inodes(*holder);
  const auto listeners = platform::tcp_listeners(port);

  std::vector<TcpListener> own;
  // Tells two empty results apart: a browser with no listener at this port returns none silently,
  // while one whose listeners all fail the user or loopback test is logged.
  bool any_held = false;
  for (const auto& listener : listeners) {
    if (!holds(held, listener)) continue;
    any_held = true;
    if (listener.of_this_user() && listener.local.loopback()) own.push_back(listener);
  }
  if (own.empty()) {
    if (any_held)
      log_warn(fmt::format("Not attaching to the browser on the persistent profile: none of its sockets at port {} "
                           "is one of this user on a loopback address",
                           port));
    return std::nullopt;
  }
  std::stable_sort(own.begin(), own.end(),
                   [](const TcpListener& a, const TcpListener& b) { return !a.local.ipv6() && b.local.ipv6(); });

  std::optional<TcpAddress> chosen;
  for (const auto& candidate : own) {
    if (platform::only_process_listens_at(*holder, candidate.local)) {
      chosen = candidate.local;
      break;
    }
    log_warn(fmt::format("Not attaching to the browser on the persistent profile at {}: another program listens there too",
                         candidate.local.text()));
  }
  if (!chosen) return std::nullopt;
  // Only logs; the choice stands. One warning is enough, hence the break.
  if (chosen->ipv6()) {
    const TcpAddress v4{"127.0.0.1", port};
    for (const auto& listener : listeners)
      if (platform::takes_connections_to(listener, v4) && !holds(held, listener)) {
        log_warn(fmt::format("{} belongs to another program (user {}); attaching through the browser's own socket at {}",
                             v4.text(), listener.owner, chosen->text()));
        break;
      }
  }
  // The start time goes with the process id because the system can reuse an id after the process
  // ends.
  return DebuggingSocket{*chosen, platform::StartedProcess{*holder, facts->start_time}};
}

std::optional<platform::TcpListener> another_program_at_loopback(const std::filesystem::path& profile,
                                                                 std::uint16_t port) {
  std::vector<std::uint64_t> held;
  if (const auto holder = chrome_manager::profile_holder(profile)) held = platform::socket_inodes(*holder);
  const TcpAddress v4{"127.0.0.1", port};
  for (const auto& listener : platform::tcp_listeners(port))
    if (platform::takes_connections_to(listener, v4) && !(holds(held, listener) && listener.of_this_user()))
      return listener;
  return std::nullopt;
}

}  // namespace quenvart::scrapper
