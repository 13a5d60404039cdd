// What another account of the machine (uid and gid 65534, "nobody") can do
// with a file of ours, or hold, asked from a child that takes that account.
// Only root can take another account: callers skip where they are not root.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quenvart::testing {

inline constexpr uid_t kOtherUser = 65534;

// Whether that account opens `path` for reading (a folder: for listing).
// Nothing when the child could not take the account.
inline std::optional<bool> other_user_can_read(const std::filesystem::path& path) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// What `exchange` returns when run in a child that has taken the account
// `user`; a text in angle brackets when the child could not be had or could
// not take the account.
inline std::string as_user(uid_t user, const std::function<std::string()>& exchange) {
  int out[2];
  if (::pipe(out) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child < 0) return "<no child>";
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(3);
    const std::string answer = exchange();
    for (std::size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(out[1], answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return answer;
}

// A TCP listener of the account `user` on the loopback (127.0.0.1, or ::1
// alone when `ipv6`) at `port`, held by a child until this ends. ok() tells
// whether the child took the account and listens.
class ListenerOfUser {
 public:
  ListenerOfUser(uid_t user, std::uint16_t port, bool ipv6) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ < 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    if (child_ == 0) {
      ::close(ready[0]);
      char answer = 0;
      if (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0) {
        const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage at{};
        socklen_t length = 0;
        if (ipv6) {
          ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
          auto& a = reinterpret_cast<sockaddr_in6&>(at);
          a.sin6_family = AF_INET6;
          a.sin6_port = htons(port);
          a.sin6_addr = in6addr_loopback;
          length = sizeof a;
        } else {
          auto& a = reinterpret_cast<sockaddr_in&>(at);
          a.sin_family = AF_INET;
          a.sin_port = htons(port);
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          length = sizeof a;
        }
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), length) == 0 && ::listen(fd, 1) == 0) answer = 1;
      }
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();  // killed by the parent
    }
    ::close(ready[1]);
    char answer = 0;
    ok_ = ::read(ready[0], &answer, 1) == 1 && answer == 1;
    ::close(ready[0]);
  }
  ~ListenerOfUser() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  ListenerOfUser(const ListenerOfUser&) = delete;
  ListenerOfUser& operator=(const ListenerOfUser&) = delete;
  bool ok() const { return ok_; }

 private:
  pid_t child_ = -1;
  bool ok_ = false;
};

// A file's permission bits.
inline unsigned mode_bits(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
}

}  // namespace quenvart::testing
