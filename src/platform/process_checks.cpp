#include "platform/process_checks.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quenvart::platform {

namespace {

// Socket inodes listening on a loopback (or any) address at `port`.
std::vector<std::string> listening_inodes(std::uint16_t port) {
  std::vector<std::string> out;
  const std::string hex_port = fmt::format("{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || local.substr(colon + 1) != hex_port) continue;
      out.push_back(inode);
    }
  }
  return out;
}

}  // namespace

bool process_listens_on(int pid, std::uint16_t port) {
  const auto inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  // The process may end while its descriptors are listed: every step takes an
  // error code instead of throwing.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
    if (lec || target.rfind("socket:[", 0) != 0) continue;
    const std::string inode = target.substr(8, target.size() - 9);
    for (const auto& i : inodes)
      if (i == inode) return true;
  }
  return false;
}

void wait_for_child_end(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

UniqueFd process_handle(pid_t pid) {
  if (pid <= 0) return UniqueFd();
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

std::vector<bool> wait_for_any(const std::vector<Awaited>& what) {
  std::vector<pollfd> p;
  for (const auto& w : what)
    p.push_back({w.fd, static_cast<short>(w.kind == Awaited::ProcessEnd ? POLLIN : POLLRDHUP), 0});
  std::vector<bool> happened(what.size(), false);
  for (;;) {
    const int n = ::poll(p.data(), p.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Nothing can be waited for: count every watched thing as happened
      // rather than spin.
      for (std::size_t i = 0; i < what.size(); ++i) happened[i] = what[i].fd >= 0;
      return happened;
    }
    bool any = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const short r = p[i].revents;
      if (what[i].kind == Awaited::ProcessEnd) happened[i] = (r & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
      else happened[i] = (r & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
      any = any || happened[i];
    }
    if (any) return happened;
  }
}

}  // namespace quenvart::platform
