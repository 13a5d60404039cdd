// What another account of the machine (uid and gid 65534, "nobody") can do
// with a file of ours, asked from a child that takes that account. Only root
// can take another account: callers skip where they are not root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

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

// A file's permission bits.
inline unsigned mode_bits(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
}

}  // namespace quenvart::testing
