/*
 * Turns time points into UTC texts: split yields calendar fields and the leftover nanoseconds, and
 * both formatters add their own fraction to date_time's text.
 */
#include "platform/clock.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quenvart::platform {

namespace {

struct Split {
  std::tm tm{};
  long long nanos = 0;
};

Split split(SystemTime t) {
  using namespace std::chrono;
  // floor rounds towards the past, so nanos stays between 0 and 999999999 even before 1970: -0.25
  // s becomes second -1 plus 750000000.
  auto secs = floor<seconds>(t);
  Split s;
  s.nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = secs.time_since_epoch().count();
  gmtime_r(&tt, &s.tm);
  return s;
}

std::string date_time(const std::tm& tm, char sep) {
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, sep,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

SystemTime now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string rfc3339(SystemTime t) {
  auto s = split(t);
  std::string out = date_time(s.tm, 'T');
  if (s.nanos != 0) {
    // 7000000 gives ".007", 7001000 gives ".007001" and 7000001 gives ".007000001".
    if (s.nanos % 1000000 == 0) out += fmt::format(".{:03}", s.nanos / 1000000);
    else if (s.nanos % 1000 == 0) out += fmt::format(".{:06}", s.nanos / 1000);
    else out += fmt::format(".{:09}", s.nanos);
  }
  return out + "+00:00";
}

std::string log_timestamp(SystemTime t) {
  auto s = split(t);
  // Milliseconds are cut, not rounded, so 999999999 prints ".999" and never carries into the
  // seconds.
  return date_time(s.tm, ' ') + fmt::format(".{:03}", s.nanos / 1000000);
}

}  // namespace quenvart::platform
