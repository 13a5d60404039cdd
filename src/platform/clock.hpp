// UTC time texts.
#pragma once

#include <chrono>
#include <string>

namespace quenvart::platform {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

SystemTime now();

// RFC 3339 in UTC with the offset "+00:00"; the fraction of a second has 3, 6
// or 9 digits (the fewest that hold it exactly) and is left out when zero.
// Texts of this form sort as text in time order.
std::string rfc3339(SystemTime t);
inline std::string now_rfc3339() { return rfc3339(now()); }

// "%Y-%m-%d %H:%M:%S%.3f": date, a blank, the time with milliseconds.
std::string log_timestamp(SystemTime t);

}  // namespace quenvart::platform
