// Local network checks.
#pragma once

#include <cstdint>

namespace quenvart::platform {

// Whether a TCP listener can bind 127.0.0.1 at the port (the probe's socket
// is closed at once; the address is reusable, as a listener's would be).
bool loopback_port_free(std::uint16_t port);

}  // namespace quenvart::platform
