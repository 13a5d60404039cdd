// "Open Browser Session": Chrome on the persistent profile with the
// remote-debugging port 9222, which is not started while another program
// holds that port on 127.0.0.1. These look at the real port 9222: one at a
// time, beside no other suite's browser on it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands.hpp"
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

}  // namespace
}  // namespace quenvart::scrapper
