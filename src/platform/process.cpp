#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/process_checks.hpp"

extern char** environ;

namespace quenvart::platform {

namespace {

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

void wait_quietly(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

// Closing the guard's pipe ends the guarded group; then the guard is reaped.
void end_guard(int fd, pid_t guard) {
  if (fd >= 0) ::close(fd);
  if (guard > 0) wait_quietly(guard);
}

// Waits for a child on a detached thread, so that it never stays a zombie;
// its group's guard is released once it has ended.
void reap_in_background(pid_t pid, int guard_fd, pid_t guard_pid) {
  std::thread([pid, guard_fd, guard_pid] {
    wait_quietly(pid);
    end_guard(guard_fd, guard_pid);
  }).detach();
}

// Both ends of a pipe, each closed with its holder.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe; throws ProcessError with the system's text.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessError(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's file actions and attributes, destroyed with their holder.
struct SpawnPlan {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

// Where this program's command line lies in its memory ([start, end) of
// /proc/self/stat), so that a forked guard can write its own name over it;
// {nullptr, 0} when it cannot be told.
std::pair<char*, std::size_t> command_line_area() {
  static const std::pair<char*, std::size_t> area = [] {
    const std::string stat = read_proc_file("/proc/self/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::pair<char*, std::size_t>{nullptr, 0};
    // Fields after the name, from the state (field 3); arg_start and
    // arg_end are fields 48 and 49.
    std::istringstream fields(stat.substr(close + 1));
    std::string skip;
    for (int field = 3; field < 48; ++field) fields >> skip;
    unsigned long long start = 0, end = 0;
    fields >> start >> end;
    if (!fields || start == 0 || end <= start) return std::pair<char*, std::size_t>{nullptr, 0};
    return std::pair<char*, std::size_t>{reinterpret_cast<char*>(start), static_cast<std::size_t>(end - start)};
  }();
  return area;
}

// Starts the guard of the process group `group`: a forked copy of this
// program that joins the group, waits until the pipe's write end is closed
// (by release_guard, or by the kernel when this program ends) and then kills
// the group, itself included. It goes by a name of its own (kGuardName, as
// its short name and its command line), so that nobody takes it for a second
// copy of the program. Between fork and its end it only makes
// async-signal-safe system calls.
std::pair<int, pid_t> start_guard(pid_t group) {
  const auto [area, area_size] = command_line_area();
  Pipe pipe = make_pipe();
  const pid_t guard = fork();
  if (guard < 0) throw ProcessError(std::strerror(errno));
  if (guard == 0) {
    ::prctl(PR_SET_NAME, kGuardName);
    if (area && area_size > 0) {
      const std::size_t name_size = std::min(area_size - 1, std::strlen(kGuardName));
      std::memset(area, 0, area_size);
      std::memcpy(area, kGuardName, name_size);
    }
    // Keep only the read end (as fd 0): a copy of any other guard's write end
    // would keep that guard waiting.
    if (::dup2(pipe.read.get(), 0) < 0) ::_exit(127);
    ::syscall(SYS_close_range, 1u, ~0u, 0u);
    // Only SIGKILL ends the guard before it has done its work.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    // The group is gone already when the child has ended and been reaped.
    if (::setpgid(0, group) != 0) ::_exit(0);
    char c;
    for (;;) {
      const ssize_t n = ::read(0, &c, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::kill(-group, SIGKILL);
    ::_exit(0);
  }
  return {pipe.write.release(), guard};
}


}  // namespace

std::string ExitStatus::text() const {
  if (signal) {
    const char* name = sigabbrev_np(signal);
    return name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
  }
  return fmt::format("exit status: {}", code);
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    pid_ = o.pid_;
    out_fd_ = o.out_fd_;
    err_fd_ = o.err_fd_;
    status_ = o.status_;
    guard_fd_ = o.guard_fd_;
    guard_pid_ = o.guard_pid_;
    o.pid_ = -1;
    o.out_fd_ = o.err_fd_ = -1;
    o.guard_fd_ = -1;
    o.guard_pid_ = -1;
    o.status_.reset();
  }
  return *this;
}

Child::~Child() {
  close_fds();
  if (pid_ > 0 && !status_) {
    reap_in_background(pid_, guard_fd_, guard_pid_);
  } else {
    release_guard();
  }
  guard_fd_ = -1;
  guard_pid_ = -1;
  pid_ = -1;
}

bool Child::renew_guard() {
  if (guard_pid_ <= 0 || pid_ <= 0 || status_) return false;
  int raw = 0;
  pid_t r;
  while ((r = waitpid(guard_pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return false;  // it still stands
  ::close(guard_fd_);
  guard_fd_ = -1;
  guard_pid_ = -1;
  // The group still exists: its leader, the child, has not been reaped.
  std::tie(guard_fd_, guard_pid_) = start_guard(pid_);
  return true;
}

void Child::release_guard() {
  end_guard(guard_fd_, guard_pid_);
  guard_fd_ = -1;
  guard_pid_ = -1;
}

void Child::close_fds() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = decode(raw);
    release_guard();
  } else if (r < 0 && errno != EINTR) {
    throw ProcessError(std::strerror(errno));
  }
  return status_;
}

ExitStatus Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) throw ProcessError("no child process");
  int raw = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    throw ProcessError(std::strerror(errno));
  }
  status_ = decode(raw);
  release_guard();
  return *status_;
}

void Child::kill() {
  if (pid_ <= 0 || status_) return;
  // The guard keeps the group's id taken until it is released, so the group
  // is still ours.
  ::kill(guard_pid_ > 0 ? -pid_ : pid_, SIGKILL);
}

void Child::terminate() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
}

Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw ProcessError("empty command");
  SpawnPlan plan;
  sigset_t def, none;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&plan.attributes, &def);
  posix_spawnattr_setsigmask(&plan.attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.end_with_parent || options.join_group > 0) {
    posix_spawnattr_setpgroup(&plan.attributes, options.end_with_parent ? 0 : options.join_group);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&plan.attributes, flags);

  // Every descriptor made here is held until the child has its copies: a
  // failure on the way closes them all.
  Pipe out_pipe, err_pipe;
  auto setup = [&](Output mode, int target, Pipe& p) {
    if (mode == Output::Null) {
      posix_spawn_file_actions_addopen(&plan.actions, target, "/dev/null", O_WRONLY, 0);
    } else if (mode == Output::Pipe) {
      p = make_pipe();
      posix_spawn_file_actions_adddup2(&plan.actions, p.write.get(), target);
    }
  };
  auto passed = [&](int target) {
    for (const auto& [to, from] : options.pass_fds)
      if (to == target) return true;
    return false;
  };
  // Each passed descriptor is copied above every target number first, so
  // that no dup2 overwrites a descriptor that a later one still reads.
  std::vector<UniqueFd> copies;
  int first_closed = 3;
  if (!passed(0)) posix_spawn_file_actions_addopen(&plan.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!passed(1)) setup(options.out, 1, out_pipe);
  if (!passed(2)) setup(options.err, 2, err_pipe);
  for (const auto& [to, from] : options.pass_fds) {
    UniqueFd copy(::fcntl(from, F_DUPFD_CLOEXEC, 64));
    if (!copy) throw ProcessError(std::strerror(errno));
    posix_spawn_file_actions_adddup2(&plan.actions, copy.get(), to);
    copies.push_back(std::move(copy));
    first_closed = std::max(first_closed, to + 1);
  }
  posix_spawn_file_actions_addclosefrom_np(&plan.actions, first_closed);

  std::vector<std::string> env_store;
  // An extra entry takes the place of the current one of its name.
  auto replaced = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& extra : options.extra_env)
      if (extra.size() > name.size() && extra.compare(0, name.size(), name) == 0 && extra[name.size()] == '=')
        return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!replaced(*e)) env_store.emplace_back(*e);
  for (const auto& extra : options.extra_env) env_store.push_back(extra);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = retry_on_text_busy(
      [&] { return posix_spawn(&pid, cargv[0], &plan.actions, &plan.attributes, cargv.data(), envp.data()); });
  // The child has its own copies now (or never came).
  out_pipe.write.reset();
  err_pipe.write.reset();
  copies.clear();
  if (rc != 0) throw ProcessError(os_error_text(rc));
  Child child;
  child.pid_ = pid;
  child.out_fd_ = out_pipe.read.release();
  child.err_fd_ = err_pipe.read.release();
  if (options.end_with_parent) {
    try {
      std::tie(child.guard_fd_, child.guard_pid_) = start_guard(pid);
    } catch (const ProcessError&) {
      ::kill(-pid, SIGKILL);
      child.wait();
      throw;
    }
  }
  return child;
}

void spawn_detached(const std::vector<std::string>& argv) {
  Child c = spawn(argv, {});
  // The destructor hands the child to the background reaper.
}

RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  SpawnOptions opts;
  opts.out = Output::Pipe;
  opts.err = Output::Pipe;
  Child child = spawn(argv, opts);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2] = {child.stdout_fd(), child.stderr_fd()};
  bool open[2] = {true, true};
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (open[0] || open[1]) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      child.kill();
      break;
    }
    pollfd p[2];
    int n = 0;
    int map[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    int r = poll(p, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::string& into = map[k] == 0 ? result.out : result.err;
      char buf[8192];
      ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) into.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) open[map[k]] = false;
    }
  }
  if (!result.timed_out) {
    // The pipes closed; the child may still be running (a daemonised
    // grandchild holds nothing). Wait for it within the limit.
    while (!child.try_wait()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        child.kill();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  result.status = child.wait();
  return result;
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool running_as_root() { return geteuid() == 0; }

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace quenvart::platform
