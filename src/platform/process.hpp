// Child processes, started with posix_spawn and an argument vector (never a
// shell). File descriptors above 2 are closed in the child and SIGPIPE is back
// to its default. Output that nobody reads goes to /dev/null.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quenvart::platform {

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Output { Null, Pipe, Inherit };

struct SpawnOptions {
  Output out = Output::Null;
  Output err = Output::Null;
  // Extra environment entries ("NAME=value") on top of the current environment.
  std::vector<std::string> extra_env;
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
  // SIGKILL; harmless when it has ended already.
  void kill();
  // Reads what is left on the piped standard output / error (after exit).
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }

 private:
  friend Child spawn(const std::vector<std::string>&, const SpawnOptions&);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
  void close_fds();
};

// Throws ProcessError with the system's error text when the program cannot be
// started (for instance when it does not exist).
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

}  // namespace quenvart::platform
