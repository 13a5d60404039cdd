// What the system tells about other processes' sockets. The check answers
// "no" rather than failing when the process ends while it is looked at.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/fd.hpp"
#include "platform/net.hpp"

namespace quenvart::platform {

// One process as /proc shows it. Processes may end at any moment: every read
// tolerates that.
struct ProcessFacts {
  pid_t pid = 0;
  pid_t ppid = 0;
  unsigned long long start_time = 0;  // in clock ticks since boot
  std::string name;                   // the kernel's short name (comm)
  std::vector<std::string> args;      // the command line
};

// None when the process is gone or has ended and waits to be reaped.
std::optional<ProcessFacts> process_facts(pid_t pid);

// A /proc file's bytes; empty when the process has gone meanwhile (an
// ifstream throws from its read when the process ends under it).
std::string read_proc_file(const std::filesystem::path& path);

// The entries of a process's environment ("NAME=value"); none when it is
// gone or not ours to read.
std::vector<std::string> process_environment(pid_t pid);

// Whether `pid` still names the process that started at `start_time`.
bool same_process(pid_t pid, unsigned long long start_time);

// A process by its id and start time, which no later process of that id has.
struct StartedProcess {
  pid_t pid;
  unsigned long long start_time;
};

// The processes that `pid` started, and theirs, as they run now (each with
// its start time, so that a later process of the same id is never taken for
// one of them).
std::vector<StartedProcess> descendants(pid_t pid);

// Ends several processes at once: they get `patience` to end by themselves,
// then SIGTERM and one grace period for all of them, then SIGKILL; returns
// when all are gone, or after a further two seconds.
void end_processes(std::vector<StartedProcess> left, std::chrono::milliseconds patience,
                   std::chrono::milliseconds grace);

// Ends a process: SIGTERM (a browser then shuts down cleanly and lets go of
// its profile), SIGKILL once `grace` has passed. Returns when it is gone, or
// after a further two seconds. Does nothing when `pid` no longer names the
// process that started at `start_time`.
void end_process(pid_t pid, unsigned long long start_time, std::chrono::milliseconds grace);

// A TCP socket of our network that listens, as /proc/net/tcp and
// /proc/net/tcp6 list it.
struct TcpListener {
  TcpAddress local;  // in numeric form: "127.0.0.1", "::1", "0.0.0.0", "::", "::ffff:127.0.0.1"
  uid_t owner = 0;   // the user that made it
  std::uint64_t inode = 0;
  // Made by this user or root.
  bool of_this_user() const;
};

// Every socket that listens at `port`, IPv4 and IPv6.
std::vector<TcpListener> tcp_listeners(std::uint16_t port);

// Whether a connection made to `to` can be taken by `listener`: it listens
// at that address, or at an any-address that covers it (0.0.0.0; :: and
// ::ffff:0.0.0.0, which may take IPv4 connections as well; the IPv4-mapped
// form of an IPv4 address).
bool takes_connections_to(const TcpListener& listener, const TcpAddress& to);

// The inodes of the sockets that process `pid` holds; none when it is gone.
std::vector<std::uint64_t> socket_inodes(pid_t pid);

// Whether a connection made to `to` reaches process `pid` and nothing else:
// a socket that it holds listens there, made by this user or root, and no
// other socket could take the connection.
bool only_process_listens_at(pid_t pid, const TcpAddress& to);

// Waits until our child `pid` has ended, without reaping it (its reaper can
// still read how it ended). Returns at once when it is no child of ours (it
// was reaped meanwhile).
void wait_for_child_end(int pid);

// A handle of a running process (a pidfd) that names it and no later
// process that gets its id; empty when the process is gone (or the system
// has no such handles).
UniqueFd process_handle(pid_t pid);

// Something to wait for: the end of a process (by its handle) or the hang-up
// of a socket (its peer is gone, or it was shut down).
struct Awaited {
  enum Kind { ProcessEnd, HangUp } kind;
  int fd;  // -1: nothing to wait for in this place
};

// Waits until at least one of `what` has happened; tells which have.
std::vector<bool> wait_for_any(const std::vector<Awaited>& what);

}  // namespace quenvart::platform
