/*
 * Swaps GLIBC_TUNABLES in this process's own environment, which child processes inherit, and later
 * swaps it back. Preparing saves the user's value before overwriting it, and restoring relies on
 * that copy, so it must come second. One mutex guards the shared record.
 */
#include "shell/web_process.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

namespace quenvart::shell {

namespace {

constexpr const char* kVariable = "GLIBC_TUNABLES";
constexpr std::string_view kTrimThreshold = "glibc.malloc.trim_threshold";
constexpr const char* kWebProcessTrim = "glibc.malloc.trim_threshold=131072";

struct Saved {
  bool prepared = false;
  bool restored = false;
  std::optional<std::string> user;  // the user's value, if any
};

Saved& saved() {
  static Saved s;
  return s;
}

std::mutex& guard() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string web_process_tunables(const char* user) {
  const std::string_view own = user ? user : "";
  if (own.empty()) return kWebProcessTrim;
  // "name=value" pairs separated by colons.
  for (std::size_t at = 0; at <= own.size();) {
    std::size_t end = own.find(':', at);
    // The last pair has no colon after it: end becomes the size, at moves past it and the loop
    // stops.
    if (end == std::string_view::npos) end = own.size();
    const std::string_view pair = own.substr(at, end - at);
    if (pair.substr(0, pair.find('=')) == kTrimThreshold) return std::string(own);
    at = end + 1;
  }
  return std::string(own) + ":" + kWebProcessTrim;
}

void prepare_web_process_environment() {
  std::lock_guard lock(guard());
  Saved& s = saved();
  if (s.prepared) return;
  s.prepared = true;
  // Copied, because setenv may invalidate the pointer getenv returned.
  if (const char* user = std::getenv(kVariable)) s.user = user;
  ::setenv(kVariable, web_process_tunables(s.user ? s.user->c_str() : nullptr).c_str(), 1);
}

void restore_user_environment() {
  std::lock_guard lock(guard());
  Saved& s = saved();
  // Each page load calls this; only the first call after preparing gets past here.
  if (!s.prepared || s.restored) return;
  s.restored = true;
  // A variable that was set but empty comes back empty, not unset.
  if (s.user) ::setenv(kVariable, s.user->c_str(), 1);
  else ::unsetenv(kVariable);
}

}  // namespace quenvart::shell
