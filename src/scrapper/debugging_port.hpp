// The remote-debugging port of the browser on the persistent profile. A run
// attaches to that browser only through a socket that the browser itself
// holds, at that socket's own address: whatever else answers on the port (a
// program of another account that took 127.0.0.1 first, say, and passes
// every byte on to the browser's socket on ::1) would see and could change
// the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/net.hpp"
#include "platform/process_checks.hpp"

namespace quenvart::scrapper {

// The port that "Open Browser Session" gives its browser and that visible
// runs attach at.
inline constexpr std::uint16_t kDebuggingPort = 9222;

// A debugging socket of the browser that holds the profile.
struct DebuggingSocket {
  platform::TcpAddress address;      // "127.0.0.1:9222", or "[::1]:9222" when Chrome found 127.0.0.1 taken
  platform::StartedProcess browser;  // the process that listens there
};

// The socket at `port` through which a run may reach the browser that holds
// `profile`: one that the browser's process holds, made by this user or
// root, on a loopback address (127.0.0.1 before ::1), at which no other
// socket could take a connection. None when no browser holds the profile or
// it has no such socket; why a socket of the browser is passed over is
// written to the log, and so is another program's listener at 127.0.0.1
// when the browser's own socket on ::1 is taken instead.
std::optional<DebuggingSocket> profile_browser_socket(const std::filesystem::path& profile, std::uint16_t port);

// A listener that would take connections made to 127.0.0.1:port and is no
// socket of the browser that holds `profile` (none there, or it is that
// browser's own).
std::optional<platform::TcpListener> another_program_at_loopback(const std::filesystem::path& profile,
                                                                  std::uint16_t port);

}  // namespace quenvart::scrapper
