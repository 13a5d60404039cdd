// Child processes that end with their parent: the whole process group of a
// child started with end_with_parent goes when the child is killed or reaped,
// and when the program that started it is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/procfs.hpp"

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

// Without the option the child stays in our group and its children are its
// own affair.
TEST(ProcessGroup, PlainChildStaysInOurGroup) {
  Child child = platform::spawn(kOrphanMaker, piped(false));
  const pid_t sleeper = std::stoi(first_line(child));
  EXPECT_EQ(::getpgid(child.pid()), ::getpgrp());
  child.kill();
  child.wait();
  EXPECT_TRUE(alive(sleeper));
  ::kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace quenvart::testing
