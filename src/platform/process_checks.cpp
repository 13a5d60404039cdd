/*
 * Answers questions about processes by reading /proc (who they are, what they started, which
 * sockets they hold, who listens at a port), and also ends processes and waits for them. Nothing
 * is cached: every call reads the system afresh. The kernel hands process ids out again, so a
 * process is identified by id plus start time; descendants yields such pairs and end_processes
 * takes them. The check of who listens at an address joins two views by inode number: the kernel's
 * TCP tables and the descriptors of one process. A /proc read that fails gives an empty result
 * instead of an exception.
 */
#include "platform/process_checks.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quenvart::platform {

namespace {

// An address of /proc/net/tcp{,6}: the address's 32-bit words in the
// machine's order, in hexadecimal (the port apart).
std::optional<std::string> host_of_proc_form(std::string_view hex) {
  // Eight hex digits make one word, so 8 digits are IPv4 and 32 are IPv6; refusing any other
  // length also keeps the copies below within `bytes`.
  const std::size_t words = hex.size() / 8;
  if ((words != 1 && words != 4) || hex.size() % 8 != 0) return std::nullopt;
  unsigned char bytes[16];
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    for (char c : hex.substr(w * 8, 8)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      word = word << 4 | static_cast<std::uint32_t>(digit);
    }
    // The kernel prints each word as a number in host order, so copying the word's memory restores
    // network order. On a little-endian machine 0100007F becomes the bytes 7F 00 00 01, which is
    // 127.0.0.1.
    std::memcpy(bytes + w * 4, &word, 4);
  }
  char text[INET6_ADDRSTRLEN] = {0};
  if (!::inet_ntop(words == 1 ? AF_INET : AF_INET6, bytes, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

// True only when the whole text is a number that fits `Number`: empty text, a trailing character
// or an overflow gives false. In base 16, "1F90" read into a 16-bit port gives 8080.
template <class Number>
bool read_number(const std::string& text, int base, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

constexpr std::chrono::milliseconds kPoll{50};
constexpr std::chrono::milliseconds kAfterKill{2000};

// The fields of a /proc file whose entries end with a NUL byte (cmdline,
// environ).
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < text.size();) {
    auto end = text.find('\0', begin);
    // A last field without its NUL still counts, while a closing NUL adds no empty field after it.
    // Empty fields in between are kept, so argument positions hold.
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
    // The size of a /proc file is not known beforehand, so it is read until nothing more comes; an
    // error ends the loop too and keeps what was read before it.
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
  // The name may itself hold spaces and parentheses, so it runs from the first "(" to the last
  // ")": "12 (a) b) S 1" gives the name "a) b". Splitting the whole line at spaces would shift
  // every later field.
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessFacts f;
  f.pid = pid;
  f.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state >> f.ppid;
  std::string skip;
  // State and ppid were fields 3 and 4; passing over fields 5 to 21 leaves field 22, the start
  // time, next.
  for (int i = 0; i < 17; ++i) fields >> skip;  // pgrp … itrealvalue
  fields >> f.start_time;
  // A zombie counts as gone. same_process relies on this, so end_processes does not wait for
  // somebody else to reap what it ended.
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
    // Only the numeric entries are processes; at most nine digits always fit a pid_t, so the
    // conversion cannot overflow.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    if (auto facts = process_facts(static_cast<pid_t>(std::stol(name)))) all.push_back(std::move(*facts));
  }
  std::vector<StartedProcess> found;
  // Walks the tree over the one snapshot taken above: each process found becomes a parent to look
  // for in turn. `pid` itself is never part of the result.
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
  // Each process is pinned by a handle before it is checked: a signal sent
  // through the handle reaches that process or nothing, never a later one
  // that got its id. Without handles (an old kernel) the id is checked again
  // right before each signal.
  struct Pinned {
    StartedProcess process;
    UniqueFd handle;
  };
  std::vector<Pinned> pinned;
  for (const auto& p : left) {
    // The handle must be opened before the check. If the start time still matches afterwards, the
    // handle can only belong to that process; the other way round, the id could change hands in
    // between.
    UniqueFd handle = process_handle(p.pid);
    if (same_process(p.pid, p.start_time)) pinned.push_back({p, std::move(handle)});
  }
  auto wait_gone = [&](std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Processes that are gone are dropped before the time is looked at, so a limit of zero still
      // prunes once and returns without sleeping.
      std::erase_if(pinned, [](const Pinned& p) { return !same_process(p.process.pid, p.process.start_time); });
      if (pinned.empty() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(kPoll);
    }
  };
  auto signal_all = [&](int sig) {
    for (const auto& p : pinned) {
      if (p.handle) ::syscall(SYS_pidfd_send_signal, p.handle.get(), sig, nullptr, 0u);
      else if (same_process(p.process.pid, p.process.start_time)) ::kill(p.process.pid, sig);
    }
  };
  wait_gone(patience);
  signal_all(SIGTERM);
  wait_gone(grace);
  signal_all(SIGKILL);
  wait_gone(kAfterKill);
}

void end_process(pid_t pid, unsigned long long start_time, std::chrono::milliseconds grace) {
  // With no patience the first wait only checks that the process is still the one meant, and
  // SIGTERM follows at once.
  end_processes({StartedProcess{pid, start_time}}, std::chrono::milliseconds(0), grace);
}

bool TcpListener::of_this_user() const { return owner == ::geteuid() || owner == 0; }

std::vector<TcpListener> tcp_listeners(std::uint16_t port) {
  std::vector<TcpListener> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // A table that cannot be read, such as tcp6 on a system without IPv6, gives empty text and
    // adds no listeners.
    std::istringstream lines(read_proc_file(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      std::uint16_t local_port = 0;
      TcpListener listener;
      // State 0A is a listening socket. The port is in hexadecimal, but uid and inode are decimal;
      // a line that does not parse is skipped.
      if (state != "0A" || colon == std::string::npos || !read_number(local.substr(colon + 1), 16, local_port) ||
          local_port != port || !read_number(uid, 10, listener.owner) || !read_number(inode, 10, listener.inode))
        continue;
      const auto host = host_of_proc_form(std::string_view(local).substr(0, colon));
      if (!host) continue;
      listener.local = TcpAddress{*host, port};
      out.push_back(std::move(listener));
    }
  }
  return out;
}

bool takes_connections_to(const TcpListener& listener, const TcpAddress& to) {
  if (listener.local.port != to.port) return false;
  const std::string& host = listener.local.host;
  // Hosts are compared as text, so `to.host` must be in the numeric form inet_ntop writes: "::1"
  // matches, a longer spelling of it does not.
  if (host == to.host) return true;
  if (to.ipv6()) return host == "::";
  return host == "0.0.0.0" || host == "::" || host == "::ffff:0.0.0.0" || host == "::ffff:" + to.host;
}

std::vector<std::uint64_t> socket_inodes(pid_t pid) {
  std::vector<std::uint64_t> out;
  // The process may end while its descriptors are listed: every step takes an
  // error code instead of throwing.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
    std::uint64_t inode = 0;
    // "socket:[12345]" has 14 characters: 8 of prefix and the closing bracket leave 5 for the
    // inode. Other files and pipes fail the prefix test.
    if (lec || target.rfind("socket:[", 0) != 0 || target.back() != ']' ||
        !read_number(target.substr(8, target.size() - 9), 10, inode))
      continue;
    out.push_back(inode);
  }
  return out;
}

bool only_process_listens_at(pid_t pid, const TcpAddress& to) {
  if (pid <= 0) return false;
  // Read before the listeners: a socket opened in between is then missing here and turns the
  // answer to false, not to true.
  const auto held = socket_inodes(pid);
  bool its_own = false;
  for (const auto& listener : tcp_listeners(to.port)) {
    if (!takes_connections_to(listener, to)) continue;
    const bool ours = listener.owner == ::geteuid() || listener.owner == 0;
    if (!ours || std::find(held.begin(), held.end(), listener.inode) == held.end()) return false;
    its_own = its_own || listener.local == to;
  }
  return its_own;
}

void wait_for_child_end(int pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped. Only an interrupted wait is repeated; any other error,
  // such as no such child, ends the loop.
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
    // poll passes over negative descriptors and reports nothing for them, so places stay aligned
    // with `what`. There is no timeout: at least one descriptor must be real for this to return.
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
      // A process handle becomes readable when its process ends. For a socket, readable data alone
      // does not count, only a hang-up or an error.
      if (what[i].kind == Awaited::ProcessEnd) happened[i] = (r & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
      else happened[i] = (r & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
      any = any || happened[i];
    }
    if (any) return happened;
  }
}

}  // namespace quenvart::platform
