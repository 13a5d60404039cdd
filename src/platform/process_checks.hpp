// What the system tells about other processes' sockets. The check answers
// "no" rather than failing when the process ends while it is looked at.
#pragma once

#include <cstdint>

namespace quenvart::platform {

// Whether process `pid` holds one of the sockets listening at `port` (on a
// loopback or any address, IPv4 or IPv6).
bool process_listens_on(int pid, std::uint16_t port);

// Waits until our child `pid` has ended, without reaping it (its reaper can
// still read how it ended). Returns at once when it is no child of ours (it
// was reaped meanwhile).
void wait_for_child_end(int pid);

}  // namespace quenvart::platform
