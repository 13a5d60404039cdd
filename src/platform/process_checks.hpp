// What the system tells about other processes' sockets. The check answers
// "no" rather than failing when the process ends while it is looked at.
#pragma once

#include <cstdint>
#include <vector>

#include <sys/types.h>

#include "platform/fd.hpp"

namespace quenvart::platform {

// Whether process `pid` holds one of the sockets listening at `port` (on a
// loopback or any address, IPv4 or IPv6).
bool process_listens_on(int pid, std::uint16_t port);

// Waits until our child `pid` has ended, without reaping it (its reaper can
// still read how it ended). Returns at once when it is no child of ours (it
// was reaped meanwhile).
void wait_for_child_end(int pid);

// A handle of a running process (a pidfd) that names it and no later
// process that gets its id; empty when the process is gone (or the system
// has no such handles).
UniqueFd process_handle(pid_t pid);

// Something to wait for: the end of a process (by its handle) or the hang-up
// of a socket (its peer is gone, or it was shut down).
struct Awaited {
  enum Kind { ProcessEnd, HangUp } kind;
  int fd;  // -1: nothing to wait for in this place
};

// Waits until at least one of `what` has happened; tells which have.
std::vector<bool> wait_for_any(const std::vector<Awaited>& what);

}  // namespace quenvart::platform
