/*
 * Gives a driver about to be spawned a preload library and the write end of a pipe, then waits on
 * the read end for the byte that shows the library at work. The order is prepare, the spawn,
 * spawned, loaded. The guard must outlive the spawn, because the options hold only the number of
 * its descriptor. After a refusal there is no read end, so loaded answers false at once and the
 * reason stays.
 */
#include "platform/driver_guard.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/private_network.hpp"
#include "platform/process.hpp"

namespace quenvart::platform {

namespace {
constexpr int kReportFd = 3;
}

DriverGuard DriverGuard::prepare(SpawnOptions& options) {
  DriverGuard guard;
  const auto library = helper_program(kDriverGuardLibrary);
  if (!library) {
    guard.refused_ = fmt::format("the library {} is not installed", kDriverGuardLibrary);
    return guard;
  }
  const std::string path = library->string();
  // The loader splits LD_PRELOAD at blanks and colons.
  if (path.find_first_of(" :") != std::string::npos) {
    guard.refused_ = fmt::format("its path {} holds a blank or a colon, which LD_PRELOAD cannot carry", path);
    return guard;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
  // write end would keep the pipe from closing.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    guard.refused_ = fmt::format("pipe: {}", os_error_text(errno));
    return guard;
  }
  guard.read_.reset(fds[0]);
  guard.write_.reset(fds[1]);
  // What else the user preloads stays preloaded, after the guard.
  const char* earlier = std::getenv("LD_PRELOAD");
  const std::string preload = earlier && *earlier ? path + " " + earlier : path;
  options.extra_env.push_back("LD_PRELOAD=" + preload);
  options.extra_env.push_back(fmt::format("{}={}", kDriverGuardFdVariable, kReportFd));
  options.pass_fds.emplace_back(kReportFd, guard.write_.get());
  return guard;
}

bool DriverGuard::loaded(std::chrono::milliseconds limit) {
  if (!read_) return false;
  // Harmless when spawned has already closed it. With this copy open, a driver that dies would
  // cause no end of file, and the wait would last the full limit.
  write_.reset();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{read_.get(), POLLIN, 0};
    // The deadline is fixed, so a retry after a signal waits only for what remains. A negative
    // timeout would make poll wait without end, hence the floor of 0.
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      refused_ = "the driver did not report it in time";
      break;
    }
    char byte = 0;
    const long n = read_some(read_.get(), &byte, 1);
    // A result of 0 means that the last write end closed without the byte.
    if (n == 1 && byte == kDriverGuardReady) {
      read_.reset();
      return true;
    }
    refused_ = "the driver started without it";
    break;
  }
  read_.reset();
  return false;
}

}  // namespace quenvart::platform
