#include "platform/process_checks.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

constexpr std::chrono::milliseconds kPoll{50};
constexpr std::chrono::milliseconds kAfterKill{2000};

// The fields of a /proc file whose entries end with a NUL byte (cmdline,
// environ).
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < text.size();) {
    auto end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

}  // namespace

std::string read_proc_file(const std::filesystem::path& path) {
  std::string out;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<ProcessFacts> process_facts(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = read_proc_file(dir + "/stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessFacts f;
  f.pid = pid;
  f.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state >> f.ppid;
  std::string skip;
  for (int i = 0; i < 17; ++i) fields >> skip;  // pgrp … itrealvalue
  fields >> f.start_time;
  if (!fields || state == "Z" || state == "X") return std::nullopt;
  f.args = nul_separated(read_proc_file(dir + "/cmdline"));
  return f;
}

std::vector<std::string> process_environment(pid_t pid) {
  return nul_separated(read_proc_file("/proc/" + std::to_string(pid) + "/environ"));
}

bool same_process(pid_t pid, unsigned long long start_time) {
  const auto facts = process_facts(pid);
  return facts && facts->start_time == start_time;
}

std::vector<StartedProcess> descendants(pid_t pid) {
  std::vector<ProcessFacts> all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    if (auto facts = process_facts(static_cast<pid_t>(std::stol(name)))) all.push_back(std::move(*facts));
  }
  std::vector<StartedProcess> found;
  std::vector<pid_t> parents{pid};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& p : all) {
      if (p.ppid != parent || p.pid == pid) continue;
      found.push_back({p.pid, p.start_time});
      parents.push_back(p.pid);
    }
  }
  return found;
}

void end_processes(std::vector<StartedProcess> left, std::chrono::milliseconds patience,
                   std::chrono::milliseconds grace) {
  auto wait_gone = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::erase_if(left, [](const StartedProcess& p) { return !same_process(p.pid, p.start_time); });
      if (left.empty() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(kPoll);
    }
  };
  wait_gone(patience);
  for (const auto& p : left) ::kill(p.pid, SIGTERM);
  wait_gone(grace);
  for (const auto& p : left) ::kill(p.pid, SIGKILL);
  wait_gone(kAfterKill);
}

void end_process(pid_t pid, unsigned long long start_time, std::chrono::milliseconds grace) {
  end_processes({StartedProcess{pid, start_time}}, std::chrono::milliseconds(0), grace);
}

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
