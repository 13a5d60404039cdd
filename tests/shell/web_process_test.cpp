// The malloc tunables the web process starts with, and the user's own
// GLIBC_TUNABLES back in place once it is launched.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "shell/web_process.hpp"

namespace qs = quenvart::shell;

namespace {

TEST(WebProcessTunables, TheTrimThresholdJoinsTheUsersOwnUnlessTheUserSetOne) {
  const struct {
    const char* user;
    std::string tunables;
  } cases[] = {
      {nullptr, "glibc.malloc.trim_threshold=131072"},
      {"", "glibc.malloc.trim_threshold=131072"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=131072"},
      {"glibc.malloc.trim_threshold=0", "glibc.malloc.trim_threshold=0"},
      {"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=4096:glibc.malloc.tcache_count=0",
       "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=4096:glibc.malloc.tcache_count=0"},
      // A longer name that merely starts like it is another tunable.
      {"glibc.malloc.trim_threshold_x=1", "glibc.malloc.trim_threshold_x=1:glibc.malloc.trim_threshold=131072"},
  };
  for (const auto& c : cases) EXPECT_EQ(qs::web_process_tunables(c.user), c.tunables) << (c.user ? c.user : "unset");
}

// Both steps act once per process: each case runs in a child of its own.
TEST(WebProcessTunables, SetForTheLaunchThenTheUsersValueIsBack) {
  const char* const users[] = {"glibc.malloc.arena_max=4", nullptr};
  for (const char* user : users) {
    EXPECT_EXIT(
        {
          if (user) ::setenv("GLIBC_TUNABLES", user, 1);
          else ::unsetenv("GLIBC_TUNABLES");
          auto now = [] { return std::string(std::getenv("GLIBC_TUNABLES") ? std::getenv("GLIBC_TUNABLES") : "(unset)"); };
          const std::string before = now();
          qs::restore_user_environment();  // nothing prepared yet: nothing to restore
          if (now() != before) std::_Exit(1);
          qs::prepare_web_process_environment();
          const std::string prepared = now();
          if (prepared != qs::web_process_tunables(user)) std::_Exit(2);
          qs::prepare_web_process_environment();  // once: not added twice
          if (now() != prepared) std::_Exit(3);
          qs::restore_user_environment();
          if (now() != before) std::_Exit(4);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << (user ? user : "unset");
  }
}

}  // namespace
