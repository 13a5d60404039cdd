// Looking at other processes through /proc from tests; each of them may end
// at any moment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_checks.hpp"

namespace quenvart::testing {

// A /proc file's bytes; empty when the process has gone meanwhile.
using platform::read_proc_file;

// The running processes whose short name (comm) is `name` and whose parent is
// `parent`.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file(it->path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
      continue;
    const std::string rest = stat.substr(close + 2);  // "S 1234 ..."
    if (rest.size() < 3 || rest[0] == 'Z') continue;
    if (std::stol(rest.substr(2)) == parent) out.push_back(std::stoi(pid));
  }
  return out;
}

// Ends browsers that outlived a test: every process whose command line names a
// profile folder below `root` (a browser whose driver was killed, or whose quit
// was still under way when the test ended).
inline void kill_browsers_under(const std::filesystem::path& root) {
  const std::string needle = "--user-data-dir=" + root.string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_proc_file(it->path() / "cmdline").find(needle) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
  }
}

}  // namespace quenvart::testing
