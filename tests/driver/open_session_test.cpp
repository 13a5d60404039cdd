// "Open Browser Session": Chrome on the persistent profile with the
// remote-debugging port 9222, which is not started while another program
// holds that port on 127.0.0.1. These look at the real port 9222: one at a
// time, beside no other suite's browser on it.
#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands.hpp"
#include "other_user.hpp"
#include "passing_relay.hpp"
#include "platform/fd.hpp"
#include "scrapper/profile.hpp"
#include "support.hpp"

namespace quenvart::scrapper {
namespace {

namespace fs = std::filesystem;
using namespace quenvart::testing;

class Profile : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // PATH holds only our script folder.
    fs::create_directories(root_ / "bin");
    setenv("PATH", (root_ / "bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    TempHome::TearDown();
  }
  fs::path profile() const { return data_ / "quenvart" / "browser_sessions" / "default_profile"; }

  std::string saved_path_;
};

TEST_F(Profile, OpenBrowserSessionStartsChromeOnTheProfile) {
  const fs::path args = root_ / "args.txt";
  // Written aside and moved in place, so the file is whole once it is there.
  script("google-chrome",
         "for a in \"$@\"; do echo \"$a\"; done > '" + args.string() + ".part' && /bin/mv '" + args.string() + ".part' '" +
             args.string() + "'");
  EXPECT_EQ(call(&quenvart::commands::open_browser_session), json("Browser session opened with persistent profile"));
  EXPECT_TRUE(fs::is_directory(profile()));
  ASSERT_TRUE(eventually([&] { return fs::exists(args); }));
  std::string expected = "--user-data-dir=" + profile().string() +
                         "\n--profile-directory=Default\n--remote-debugging-port=9222\n"
                         "--disable-features=VizDisplayCompositor\n--no-first-run\n--new-window\n";
  if (geteuid() == 0) expected += "--no-sandbox\n";
  EXPECT_EQ(read_file(args), expected);

  // A profile folder that cannot be created: the system's text, no prefix.
  fs::remove_all(data_ / "quenvart");
  write_file(data_ / "quenvart", "a file");
  const std::string text = rejection(&quenvart::commands::open_browser_session);
  EXPECT_EQ(text, "Not a directory") << text;
}

// A listener of this process on 127.0.0.1:9222 (a program of our own user
// that is not the profile's browser).
platform::UniqueFd listen_on_9222() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(9222);
  const int one = 1;  // past connections of other suites may linger there
  if (fd) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 4) != 0)
    return platform::UniqueFd();
  return fd;
}

// Chrome would listen on [::1]:9222 instead, with the other program in the
// way on 127.0.0.1: the command says so, names the port, and starts nothing.
// Once the port is free again, Chrome starts.
TEST_F(Profile, OpenBrowserSessionIsRefusedWhileAnotherProgramHoldsTheDebuggingPort) {
  const fs::path starts = root_ / "starts.txt";
  script("google-chrome", "echo started >> '" + starts.string() + "'");
  const std::string refused =
      "Failed to launch browser: another program is listening on 127.0.0.1:9222, the port the browser needs for its "
      "remote debugging; close that program and try again";
  {
    SCOPED_TRACE("a program of ours");
    const auto ours = listen_on_9222();
    ASSERT_TRUE(ours) << "127.0.0.1:9222 is taken";
    EXPECT_EQ(rejection(&quenvart::commands::open_browser_session), refused);
    EXPECT_FALSE(fs::exists(profile()));
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("another account's");
    PassingRelay other(PASSING_RELAY_PROGRAM, "127.0.0.1", 9222, "::1", 9222);
    ASSERT_EQ(other.first_line(), "listening 65534");
    EXPECT_EQ(rejection(&quenvart::commands::open_browser_session), refused);
    EXPECT_FALSE(fs::exists(profile()));
    EXPECT_EQ(other.finish().connections, 0u);  // looked at, never connected to
  }

  EXPECT_EQ(call(&quenvart::commands::open_browser_session), json("Browser session opened with persistent profile"));
  ASSERT_TRUE(eventually([&] { return fs::exists(starts); }));
  EXPECT_EQ(read_file(starts), "started\n");  // this start only
}

// Chrome writes its log, its state and the user's logins into the profile:
// every way the profile folder comes to be makes it the user's alone (0700,
// as Chrome makes its own), with the folders made above it. One that an
// earlier version left readable by others is narrowed at use, with
// "browser_sessions" above it; the folders above those stay as they are.
TEST_F(Profile, ProfileFoldersAreTheUsersAlone) {
  using quenvart::commands::clear_browser_session;
  using quenvart::commands::open_browser_session;
  script("google-chrome", "exit 0");
  const fs::path sessions = profile().parent_path();
  const fs::path base = data_ / "quenvart";
  fs::permissions(data_, fs::perms(0755));
  struct Case {
    const char* what;
    bool earlier;  // the folders are there, open to everyone
    std::function<void()> use;
  };
  const Case cases[] = {
      {"open the browser session, new install", false, [] { call(&open_browser_session); }},
      {"open the browser session", true, [] { call(&open_browser_session); }},
      {"clear the browser session", true, [] { call(&clear_browser_session); }},
      {"a run's new browser, new install", false, [&] { ProfileLease::acquire(profile())->finish(); }},
      {"a run's new browser", true, [&] { ProfileLease::acquire(profile())->finish(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base);
    if (c.earlier) {
      write_file(profile() / "Default" / "Preferences", "{}");
      for (const fs::path& p : {base, sessions, profile()}) fs::permissions(p, fs::perms(0755));
    }
    c.use();
    EXPECT_EQ(mode_bits(profile()), 0700u);
    EXPECT_EQ(mode_bits(sessions), 0700u);
    EXPECT_EQ(mode_bits(base), c.earlier ? 0755u : 0700u);
    EXPECT_EQ(mode_bits(data_), 0755u);
    if (::geteuid() == 0) {
      EXPECT_EQ(other_user_can_read(profile()), std::optional<bool>(false));
    }
  }

  // A run whose persistent profile is in use gets a temporary one, as private.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "temporary profiles left open by an earlier version" : "the first temporary profile");
    fs::remove_all(base);
    if (earlier) {
      fs::create_directories(sessions / "temporary_profiles");
      for (const fs::path& p : {base, sessions, sessions / "temporary_profiles"}) fs::permissions(p, fs::perms(0755));
    }
    const auto held = ProfileLease::acquire(profile());
    const auto other = ProfileLease::acquire(profile());
    ASSERT_TRUE(other->temporary());
    EXPECT_EQ(mode_bits(other->folder()), 0700u);
    EXPECT_EQ(mode_bits(sessions / "temporary_profiles"), 0700u);
    EXPECT_EQ(mode_bits(sessions), 0700u);
    other->finish();
    held->finish();
  }
}

}  // namespace
}  // namespace quenvart::scrapper
