// The driver's connection guard: a library that the driver service preloads
// into ChromeDriver where the driver listens on this machine's own loopback
// (no private network could be made). Every TCP connection that the driver
// accepts is checked there, before the driver reads a byte of it: one whose
// peer socket belongs to another user of the machine, or whose peer cannot
// be found, is closed, and the driver goes on waiting for the next one. So
// only this user's programs reach the driver, over HTTP and over the BiDi
// WebSocket alike.
//
// What both ends agree on:
//   - the service starts the driver with LD_PRELOAD naming the library and
//     kDriverGuardFdVariable naming a descriptor of the driver: the write end
//     of a pipe whose read end the service holds;
//   - when loaded, the library takes both out of the environment at once (so
//     the browsers the driver starts do not inherit them) and marks the
//     descriptor close-on-exec;
//   - when the driver first listens, through the library's own wrapper, the
//     library writes kDriverGuardReady to the descriptor and closes it. A
//     pipe that closes without that byte, or stays silent, means the guard is
//     not in the driver (a driver that cannot preload, or a wrapper script
//     that ran another program).
#pragma once

#include <chrono>
#include <string>

#include "platform/fd.hpp"

namespace quenvart::platform {

inline constexpr const char* kDriverGuardLibrary = "quenvart-driver-guard.so";
inline constexpr const char* kDriverGuardFdVariable = "QUENVART_DRIVER_GUARD_FD";
inline constexpr char kDriverGuardReady = 'G';

struct SpawnOptions;

// The service's end, for one start of the driver.
class DriverGuard {
 public:
  // Adds the guard to the driver's spawn options (its environment and the
  // report descriptor, as number 3). When it cannot be given, nothing is
  // added and refused() says why.
  static DriverGuard prepare(SpawnOptions& options);

  const std::string& refused() const { return refused_; }
  // After the spawn: lets go of this program's copy of the report's write
  // end, so that the pipe closes when the driver's does.
  void spawned() { write_.reset(); }
  // Waits up to `limit` for the report: whether the guard is in the driver.
  // When it is not, refused() says what was seen instead.
  bool loaded(std::chrono::milliseconds limit);

 private:
  UniqueFd read_;
  UniqueFd write_;
  std::string refused_;
};

}  // namespace quenvart::platform
