// Child processes that end with their parent: the whole process group of a
// child started with end_with_parent goes when the child is killed or reaped,
// and when the program that started it is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/other_user.hpp"
#include "support/procfs.hpp"
#include "support/temp_home.hpp"

namespace quenvart::testing {
namespace {

using platform::Child;
using platform::Output;
using platform::SpawnOptions;

// A shell that starts a long sleep in the background and prints its pid.
const std::vector<std::string> kOrphanMaker = {"/bin/sh", "-c", "sleep 300 & echo $!; wait"};
const std::vector<std::string> kQuickOrphanMaker = {"/bin/sh", "-c", "sleep 300 & echo $!"};

// Alive and not a zombie waiting to be reaped.
bool alive(pid_t pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

// The first line a child prints, read from its piped output.
std::string first_line(const Child& child) {
  std::string line;
  char c;
  while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

SpawnOptions piped(bool end_with_parent) {
  SpawnOptions o;
  o.out = Output::Pipe;
  o.end_with_parent = end_with_parent;
  return o;
}

// An extra environment entry takes the place of the inherited one of its
// name (a second entry would leave which one counts to each reader); other
// entries, and names that merely begin alike, are inherited as they are.
TEST(Spawn, ExtraEnvironmentReplacesTheInheritedEntryOfItsName) {
  ::setenv("QUENVART_TEST_REPLACED", "inherited", 1);
  ::setenv("QUENVART_TEST_REPLACED_TOO", "kept", 1);
  SpawnOptions o = piped(false);
  o.extra_env = {"QUENVART_TEST_REPLACED=extra"};
  Child child = platform::spawn({"/bin/sh", "-c", "env | grep '^QUENVART_TEST_REPLACED' | sort | tr '\\n' ' '"}, o);
  EXPECT_EQ(first_line(child), "QUENVART_TEST_REPLACED=extra QUENVART_TEST_REPLACED_TOO=kept ");
  EXPECT_TRUE(child.wait().success());
  ::unsetenv("QUENVART_TEST_REPLACED");
  ::unsetenv("QUENVART_TEST_REPLACED_TOO");
}

// The descriptors this process has open (the entries of /proc/self/fd).
std::size_t open_descriptors() {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A start that fails while it makes the child's descriptors (a passed
// descriptor that is not open; no room left for the error pipe once the
// output pipe is made; a program that does not exist) leaves none of them
// open. Each case runs in a child process of its own, which may lower its
// own descriptor limit, and reports its count before and after.
TEST(Spawn, AStartThatFailsLeavesNoDescriptorOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    SpawnOptions options;
    bool room_for_one_pipe_only;
  };
  SpawnOptions passes_closed = piped(false);
  passes_closed.pass_fds = {{3, 1000}};  // nothing is open at 1000 there
  SpawnOptions both_piped = piped(false);
  both_piped.err = Output::Pipe;
  const Case cases[] = {{"a passed descriptor that is not open", {"/bin/true"}, passes_closed, false},
                        {"no room for the error pipe", {"/bin/true"}, both_piped, true},
                        {"a program that does not exist", {"/nonexistent/program"}, both_piped, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only the report pipe (as 3) beside the standard three.
      ::dup2(report[1], 3);
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      const std::size_t before = open_descriptors();
      rlimit saved{};
      ::getrlimit(RLIMIT_NOFILE, &saved);
      if (c.room_for_one_pipe_only) {
        rlimit low = saved;
        low.rlim_cur = 6;  // 4 and 5 for the output pipe, then no more
        ::setrlimit(RLIMIT_NOFILE, &low);
      }
      bool failed = false;
      try {
        platform::spawn(c.argv, c.options);
      } catch (const platform::ProcessError&) {
        failed = true;
      }
      ::setrlimit(RLIMIT_NOFILE, &saved);
      const std::string line = std::to_string(failed) + " " + std::to_string(before) + " " +
                               std::to_string(open_descriptors());
      [[maybe_unused]] auto written = ::write(3, line.data(), line.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string line;
    char buf[64];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    int failed = 0;
    std::size_t before = 0, after = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %zu %zu", &failed, &before, &after), 3) << line;
    EXPECT_TRUE(failed) << "the start did not fail";
    EXPECT_EQ(after, before);
  }
}

TEST(ProcessGroup, KillEndsWhatTheChildStarted) {
  Child child = platform::spawn(kOrphanMaker, piped(true));
  const pid_t sleeper = std::stoi(first_line(child));
  ASSERT_TRUE(alive(sleeper));
  child.kill();
  EXPECT_EQ(child.wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(sleeper); }));
}

// A child that ended on its own leaves nothing behind once reaped, and one
// guard never keeps another's group alive.
TEST(ProcessGroup, ReapingEndsTheLeftoversOfThatChildOnly) {
  Child first = platform::spawn(kQuickOrphanMaker, piped(true));
  Child second = platform::spawn(kQuickOrphanMaker, piped(true));
  const pid_t first_sleeper = std::stoi(first_line(first));
  const pid_t second_sleeper = std::stoi(first_line(second));
  EXPECT_TRUE(first.wait().success());
  EXPECT_TRUE(eventually([&] { return !alive(first_sleeper); }));
  EXPECT_TRUE(alive(second_sleeper));
  EXPECT_TRUE(second.wait().success());
  EXPECT_TRUE(eventually([&] { return !alive(second_sleeper); }));
}

// The program that started the child is killed outright (no destructor, no
// handler runs): its child and the child's own children end all the same.
TEST(ProcessGroup, KilledParentTakesTheGroupAlong) {
  std::vector<std::string> argv = {SPAWN_HOLDER};
  argv.insert(argv.end(), kOrphanMaker.begin(), kOrphanMaker.end());
  Child holder = platform::spawn(argv, piped(false));
  // The sleeper's pid and the holder's "ready" (its child's group guarded),
  // in either order: a kill before "ready" would test nothing.
  pid_t sleeper = 0;
  bool ready = false;
  while (!ready || !sleeper) {
    const std::string line = first_line(holder);
    ASSERT_FALSE(line.empty()) << "the holder ended early";
    if (line == "ready")
      ready = true;
    else
      sleeper = std::stoi(line);
  }
  ASSERT_TRUE(alive(sleeper));
  ::kill(holder.pid(), SIGKILL);
  holder.wait();
  EXPECT_TRUE(eventually([&] { return !alive(sleeper); }));
}

// The guard goes by a name of its own, not as a second copy of the program;
// a guard that was killed is made again and does the first one's work: the
// child dies alone (its group is not killed with it), and once it is reaped
// the new guard ends what it left behind.
TEST(ProcessGroup, AKilledGuardIsMadeAgainUnderItsOwnName) {
  Child child = platform::spawn(kOrphanMaker, piped(true));
  const pid_t sleeper = std::stoi(first_line(child));
  const pid_t first = child.guard_pid();
  ASSERT_GT(first, 0);
  auto named = [](pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // The command line is the name over the program's own, the rest blank.
    std::string cmdline = read_proc_file(dir + "/cmdline");
    cmdline.erase(cmdline.find_last_not_of('\0') + 1);
    return read_proc_file(dir + "/comm") == std::string(platform::kGuardName) + "\n" &&
           cmdline == platform::kGuardName;
  };
  EXPECT_TRUE(eventually([&] { return named(first); }));
  EXPECT_FALSE(child.renew_guard()) << "a guard that stands is kept";
  EXPECT_EQ(child.guard_pid(), first);

  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return !alive(first); }));
  ASSERT_TRUE(child.renew_guard());
  const pid_t second = child.guard_pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(eventually([&] { return named(second); }));
  EXPECT_TRUE(children_named(::getpid(), platform::kGuardName) == std::vector<pid_t>{second});

  ::kill(child.pid(), SIGKILL);  // the child alone
  EXPECT_EQ(child.wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(sleeper); }));
  EXPECT_TRUE(eventually([&] { return !alive(second); }));
  EXPECT_FALSE(child.renew_guard()) << "nothing to guard once the child has ended";
}

// Without the option the child stays in our group and its children are its
// own affair.
TEST(ProcessGroup, PlainChildStaysInOurGroup) {
  Child child = platform::spawn(kOrphanMaker, piped(false));
  const pid_t sleeper = std::stoi(first_line(child));
  // Known as ours while the child is its parent; once orphaned, only by its
  // start time.
  const auto facts = platform::process_facts(sleeper);
  ASSERT_TRUE(facts && facts->ppid == child.pid());
  EXPECT_EQ(::getpgid(child.pid()), ::getpgrp());
  child.kill();
  child.wait();
  EXPECT_TRUE(alive(sleeper));
  signal_same({sleeper, facts->start_time}, SIGKILL);
}

// The tests' clean-up of leftover browsers ends only processes of our own
// user on a profile below the folder: not one on a sibling folder whose name
// begins alike, nor another account's process that names the folder.
TEST(LeftoverBrowsers, OnlyOurUsersOnAProfileBelowTheFolderAreEnded) {
  TempUserFolders home("leftovers");
  const std::string root = home.root().string();
  auto on_profile = [](const std::string& profile, std::vector<std::string> argv) {
    for (const std::string& a : {std::string("/usr/bin/python3"), std::string("-c"),
                                 std::string("import time; time.sleep(300)"), "--user-data-dir=" + profile})
      argv.push_back(a);
    Child child = platform::spawn(argv);
    // Once it runs python with its profile (setpriv execs it).
    EXPECT_TRUE(eventually([&] {
      const auto f = platform::process_facts(child.pid());
      return f && !f->args.empty() && f->args[0] == "/usr/bin/python3";
    }));
    return child;
  };
  Child ours = on_profile(root + "/profile", {});
  Child sibling = on_profile(root + "-sibling/profile", {});
  std::optional<Child> other;
  if (::geteuid() == 0)
    other = on_profile(root + "/profile", {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUser),
                                           "--regid=" + std::to_string(kOtherUser), "--clear-groups"});

  kill_browsers_under(home.root());
  EXPECT_EQ(ours.wait().signal, SIGKILL);
  // A signal sent to them would have ended them by now, or within a moment.
  bool sibling_ended = false, other_ended = false;
  eventually([&] {
    sibling_ended = sibling_ended || sibling.try_wait();
    other_ended = other_ended || (other && other->try_wait());
    return sibling_ended && (!other || other_ended);
  }, std::chrono::seconds(1));
  EXPECT_FALSE(sibling_ended) << "a profile beside the folder";
  EXPECT_FALSE(other_ended) << "another account's process";
  sibling.kill();
  if (other) other->kill();
}

// A program written a moment ago whose file another process still holds
// open for writing, as a child forked between the write and the start does
// until it execs: the start waits for it to let go, within a bound.
class TextBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_ / "fresh-program";
    std::ofstream(program_) << "#!/bin/sh\necho started\n";
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
  }
  void TearDown() override {
    if (writer_ > 0) {
      ::kill(writer_, SIGKILL);
      ::waitpid(writer_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // A forked child opens the program for writing and keeps it open for
  // `hold_ms` (0: until it is killed); returns once it holds the file.
  void hold_for_writing(int hold_ms) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    writer_ = ::fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      const int fd = ::open(program_.c_str(), O_WRONLY | O_CLOEXEC);
      const char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      if (hold_ms > 0) {
        const timespec pause{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
        ::_exit(0);
      }
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y') << "the writer could not open the program";
  }

  std::filesystem::path dir_ = make_temp_dir("quenvart-text-busy");
  std::filesystem::path program_;
  pid_t writer_ = -1;
};

TEST_F(TextBusy, StartSucceedsOnceTheWriterLetsGo) {
  hold_for_writing(400);
  const auto run = platform::run_capture({program_.string()}, std::chrono::seconds(60));
  EXPECT_TRUE(run.status.success()) << run.status.text() << " " << run.err;
  EXPECT_EQ(run.out, "started\n");
}

// A writer that never lets go: the start gives up after its bound with the
// system's text.
TEST_F(TextBusy, AWriterThatHoldsOnFailsTheStartWithTheSystemsText) {
  hold_for_writing(0);
  try {
    platform::spawn({program_.string()});
    ADD_FAILURE() << "the program started while held open for writing";
  } catch (const platform::ProcessError& e) {
    EXPECT_STREQ(e.what(), "Text file busy (os error 26)");
  }
}

// The retry itself: only ETXTBSY is tried again, other results come back at
// once, and a lasting ETXTBSY is given back once the bound has passed.
TEST(TextBusyRetry, RetriesOnlyTextBusyWithinTheBound) {
  struct Case {
    std::vector<int> results;  // what the start gives, call by call (the last repeats)
    int expected;
    std::size_t calls;  // 0: more than one, as many as the bound allows
  } cases[] = {
      {{0}, 0, 1},
      {{ENOENT}, ENOENT, 1},
      {{ETXTBSY, ETXTBSY, 0}, 0, 3},
      {{ETXTBSY, EACCES}, EACCES, 2},
      {{ETXTBSY}, ETXTBSY, 0},
  };
  for (const auto& c : cases) {
    std::size_t calls = 0;
    const int rc = platform::retry_on_text_busy(
        [&] { return c.results[std::min(calls++, c.results.size() - 1)]; }, std::chrono::milliseconds(200));
    EXPECT_EQ(rc, c.expected) << c.results.size();
    if (c.calls) EXPECT_EQ(calls, c.calls) << c.results.size();
    else EXPECT_GT(calls, 1u);
  }
}

}  // namespace
}  // namespace quenvart::testing
