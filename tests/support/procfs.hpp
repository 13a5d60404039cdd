// Looking at other processes through /proc from tests, and signalling the
// ones that are ours; each of them may end at any moment, and its id may then
// be another program's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/process_checks.hpp"

namespace quenvart::testing {

// A /proc file's bytes; empty when the process has gone meanwhile.
using platform::read_proc_file;

// The stat fields after the name of process `pid`: state, ppid, pgrp, ...;
// empty when it is gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// The ids of the processes that /proc lists now.
inline std::vector<pid_t> all_processes() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The running processes whose short name (comm) is `name` and whose parent is
// `parent`.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const pid_t pid : all_processes()) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
      continue;
    const std::string rest = stat.substr(close + 2);  // "S 1234 ..."
    if (rest.size() < 3 || rest[0] == 'Z') continue;
    if (std::stol(rest.substr(2)) == parent) out.push_back(pid);
  }
  return out;
}

// Whether a process runs under this program's own user (it owns the
// process's /proc folder).
inline bool of_our_user(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Sends `signal` to process `pid` only while it is of our user and `ours`
// holds for it. The process is pinned first by a handle (a pidfd, which no
// later process of that id answers to) and only then looked at, so that a
// process that ended after it was picked, and whatever took its id, gets
// nothing. Whether the signal went out.
inline bool signal_if(pid_t pid, int signal, const std::function<bool(const platform::ProcessFacts&)>& ours) {
  const platform::UniqueFd handle = platform::process_handle(pid);
  if (!handle) return false;
  const auto facts = platform::process_facts(pid);
  if (!facts || !of_our_user(pid) || !ours(*facts)) return false;
  return ::syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0u) == 0;
}

// The same for a process picked earlier: only while its id still names the
// process that started then.
inline bool signal_same(const platform::StartedProcess& p, int signal) {
  return signal_if(p.pid, signal, [&](const platform::ProcessFacts& f) { return f.start_time == p.start_time; });
}

// A child of ours by its name, while it is one.
inline bool signal_child(pid_t pid, const std::string& name, int signal) {
  return signal_if(pid, signal, [&](const platform::ProcessFacts& f) { return f.ppid == ::getpid() && f.name == name; });
}

// Whether the process's command line names a browser profile (its
// --user-data-dir) that is `root` or lies below it.
inline bool names_profile_under(const platform::ProcessFacts& f, const std::filesystem::path& root) {
  const std::string flag = "--user-data-dir=";
  const std::string top = root.lexically_normal().string();
  for (const auto& a : f.args) {
    if (a.rfind(flag, 0) != 0) continue;
    const std::string dir = std::filesystem::path(a.substr(flag.size())).lexically_normal().string();
    if (dir == top || dir.rfind(top + "/", 0) == 0) return true;
  }
  return false;
}

// Ends browsers that outlived a test: the processes of our user whose
// command line names a profile folder below `root` (a browser whose driver
// was killed, or whose quit was still under way when the test ended).
inline void kill_browsers_under(const std::filesystem::path& root) {
  for (const pid_t pid : all_processes())
    signal_if(pid, SIGKILL, [&](const platform::ProcessFacts& f) { return names_profile_under(f, root); });
}

// The network namespace of a process ("" when it is gone).
inline std::string network_of(pid_t pid) {
  std::error_code ec;
  const auto net = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec);
  return ec ? std::string() : net.string();
}

// The keeper of the private network that the driver `driver` runs in, with
// its start time: the process of that name in the driver's network, when
// that network is one of its own (without one the driver shares this
// machine's with everything else). Nothing when there is none.
inline std::optional<platform::StartedProcess> keeper_of(pid_t driver) {
  const std::string net = network_of(driver);
  if (net.empty() || net == network_of(::getpid())) return std::nullopt;
  for (const pid_t pid : all_processes()) {
    const auto f = platform::process_facts(pid);
    if (f && f->name == "quenvart-privat" && network_of(pid) == net && of_our_user(pid))
      return platform::StartedProcess{pid, f->start_time};
  }
  return std::nullopt;
}

}  // namespace quenvart::testing
