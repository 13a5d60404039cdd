// The driver's connection guard, preloaded into ChromeDriver (see
// platform/driver_guard.hpp for what it does and how the service knows that
// it is there). It wraps accept, accept4 and listen of the C library.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/driver_guard.hpp"
#include "platform/net.hpp"

namespace {

using AcceptFn = int (*)(int, sockaddr*, socklen_t*);
using Accept4Fn = int (*)(int, sockaddr*, socklen_t*, int);
using ListenFn = int (*)(int, int);

AcceptFn g_accept = nullptr;
Accept4Fn g_accept4 = nullptr;
ListenFn g_listen = nullptr;
uid_t g_user = 0;
std::atomic<int> g_report{-1};

// Where this library itself was loaded from.
std::string own_path() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&own_path), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

// LD_PRELOAD without this library: the browsers that the driver starts get
// whatever else was preloaded, and not the guard.
void leave_the_environment() {
  if (const char* fd = std::getenv(quenvart::platform::kDriverGuardFdVariable)) {
    char* end = nullptr;
    const long n = std::strtol(fd, &end, 10);
    if (end != fd && *end == '\0' && n >= 0 && n < 1 << 20 && ::fcntl(static_cast<int>(n), F_SETFD, FD_CLOEXEC) == 0)
      g_report.store(static_cast<int>(n));
    ::unsetenv(quenvart::platform::kDriverGuardFdVariable);
  }
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload) return;
  const std::string self = own_path();
  std::string rest;
  const std::string list = preload;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find_first_of(" :", at), list.size());
    const std::string entry = list.substr(at, end - at);
    const bool ours = entry == self || (entry.size() >= std::strlen(quenvart::platform::kDriverGuardLibrary) &&
                                        entry.ends_with(quenvart::platform::kDriverGuardLibrary));
    if (!entry.empty() && !ours) rest += (rest.empty() ? "" : " ") + entry;
    at = end + 1;
  }
  if (rest.empty()) ::unsetenv("LD_PRELOAD");
  else ::setenv("LD_PRELOAD", rest.c_str(), 1);
}

__attribute__((constructor)) void start_guard() {
  g_accept = reinterpret_cast<AcceptFn>(::dlsym(RTLD_NEXT, "accept"));
  g_accept4 = reinterpret_cast<Accept4Fn>(::dlsym(RTLD_NEXT, "accept4"));
  g_listen = reinterpret_cast<ListenFn>(::dlsym(RTLD_NEXT, "listen"));
  g_user = ::geteuid();
  leave_the_environment();
}

// Whether an accepted connection may reach the driver: anything but TCP
// passes; a TCP peer must be a socket of this user.
bool admitted(int connection) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  if (local.ss_family != AF_INET && local.ss_family != AF_INET6) return true;
  static std::mutex mutex;
  static quenvart::platform::PeerOwners* owners = nullptr;  // kept for the driver's life
  std::lock_guard lock(mutex);
  if (!owners) owners = new quenvart::platform::PeerOwners();
  const std::optional<uid_t> owner = owners->owner_of_peer(connection);
  return owner && *owner == g_user;
}

// Takes connections until one is admitted; the others are closed unread. A
// non-blocking listener with nothing more waiting answers EAGAIN, as it
// would have without the guard, so the driver waits for the next one.
template <class Take>
int take_admitted(socklen_t* length, Take take) {
  const socklen_t room = length ? *length : 0;
  for (;;) {
    if (length) *length = room;
    const int connection = take();
    if (connection < 0) return connection;
    if (admitted(connection)) return connection;
    ::close(connection);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int accept(int listener, sockaddr* address, socklen_t* length) {
  if (!g_accept) {
    errno = ENOSYS;
    return -1;
  }
  return take_admitted(length, [&] { return g_accept(listener, address, length); });
}

__attribute__((visibility("default"))) int accept4(int listener, sockaddr* address, socklen_t* length, int flags) {
  if (!g_accept4) {
    errno = ENOSYS;
    return -1;
  }
  return take_admitted(length, [&] { return g_accept4(listener, address, length, flags); });
}

__attribute__((visibility("default"))) int listen(int socket, int backlog) {
  if (!g_listen) {
    errno = ENOSYS;
    return -1;
  }
  const int result = g_listen(socket, backlog);
  if (result == 0) {
    const int report = g_report.exchange(-1);
    if (report >= 0) {
      const char ready = quenvart::platform::kDriverGuardReady;
      while (::write(report, &ready, 1) < 0 && errno == EINTR) {
      }
      ::close(report);
    }
  }
  return result;
}

}  // extern "C"
