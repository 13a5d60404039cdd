// Child processes, started with posix_spawn and an argument vector (never a
// shell). File descriptors above 2 are closed in the child and SIGPIPE is back
// to its default. Output that nobody reads goes to /dev/null.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "error.hpp"

namespace quenvart::platform {

class ProcessError : public Error {
 public:
  explicit ProcessError(const std::string& what) : Error(what) {}
};

enum class Output { Null, Pipe, Inherit };

struct SpawnOptions {
  Output out = Output::Null;
  Output err = Output::Null;
  // Extra environment entries ("NAME=value") on top of the current environment;
  // each replaces the current entry of its name.
  std::vector<std::string> extra_env;
  // The child leads a process group of its own, and that group (the child and
  // whatever it starts, such as a driver's browsers) does not outlive it: the
  // group is ended when the child is killed or has ended, and when this
  // program ends in any way, a crash or SIGKILL included. A small guard
  // process that joins the group ends it once the guard's pipe closes.
  bool end_with_parent = false;
  // Otherwise, a process group that the child joins (one of ours that is
  // guarded, say), so that it ends with that group; 0 for none.
  pid_t join_group = 0;
  // Descriptors handed to the child, as {its number there, ours}. A number
  // from 0 to 2 given here takes the place of /dev/null or the pipe.
  std::vector<std::pair<int, int>> pass_fds;
};

// How a finished child ended.
struct ExitStatus {
  int code = 0;       // exit code when it exited
  int signal = 0;     // signal number when it was killed
  bool success() const { return signal == 0 && code == 0; }
  std::string text() const;  // "exit status: 1" or "signal: 9 (SIGKILL)"
};

// A running child. Destroying a Child that was not waited for hands it to the
// background reaper, so no child is ever left a zombie.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }
  // Non-blocking: the status when the child has ended.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // SIGKILL (to the whole group with `end_with_parent`); harmless when it has
  // ended already.
  void kill();
  // SIGTERM to the child alone, which may then end in its own way; harmless
  // when it has ended already.
  void terminate();
  // With `end_with_parent`: the guard of the child's group (-1 without one).
  pid_t guard_pid() const { return guard_pid_; }
  // When the guard has ended (someone killed it) while the child runs:
  // reaps it and starts a new one, so that the group still ends with this
  // program. False when there was nothing to renew; throws ProcessError when
  // no new guard can be started.
  bool renew_guard();
  // Reads what is left on the piped standard output / error (after exit).
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

 private:
  friend Child spawn(const std::vector<std::string>&, const SpawnOptions&);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
  // With `end_with_parent`: the write end of the guard's pipe and the guard.
  int guard_fd_ = -1;
  pid_t guard_pid_ = -1;
  void close_fds();
  void release_guard();
};

// The name a group's guard goes by (its short name and its command line).
inline constexpr const char* kGuardName = "quenvart-guard";

// Starting a program that was written a moment ago can fail with ETXTBSY
// ("Text file busy") although its file was closed: a child that another
// thread forks at that moment holds a copy of the descriptor the file was
// written through until it execs or exits (close-on-exec does not help in
// between). That copy goes within moments, so such a start is tried again
// for a bounded time. Every start of a program made here goes through this.
inline constexpr std::chrono::milliseconds kTextBusyRetryTime{2000};
inline constexpr std::chrono::milliseconds kTextBusyFirstPause{5};
inline constexpr std::chrono::milliseconds kTextBusyLongestPause{100};

inline bool is_text_busy(int err) { return err == ETXTBSY; }

// Calls `start` (returns 0 or an error number, as posix_spawn does) until it
// gives anything but ETXTBSY or `limit` has passed, with short pauses that
// grow; returns the last result.
template <class Start>
int retry_on_text_busy(Start&& start, std::chrono::milliseconds limit = kTextBusyRetryTime) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pause = kTextBusyFirstPause;
  for (;;) {
    const int rc = start();
    if (!is_text_busy(rc) || std::chrono::steady_clock::now() >= until) return rc;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kTextBusyLongestPause);
  }
}

// Throws ProcessError with the system's error text when the program cannot be
// started (for instance when it does not exist). A start that meets ETXTBSY
// is tried again (retry_on_text_busy).
Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts a program that we neither keep nor wait for; it is reaped in the
// background when it ends.
void spawn_detached(const std::vector<std::string>& argv);

struct RunResult {
  ExitStatus status;
  bool timed_out = false;  // the child was killed at the deadline
  std::string out;
  std::string err;
};

// Runs a program to its end (or kills it at `limit`) and collects its output.
RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Looks a program name up on $PATH; an executable regular file.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Whether the path names an executable regular file (a folder is not one).
bool is_executable_file(const std::filesystem::path& p);

bool running_as_root();

// Raises this process's soft limit of open descriptors to its hard limit (a
// desktop program's default soft limit, 1,024, is small beside what the
// hard limit allows). Returns the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit();

}  // namespace quenvart::platform
