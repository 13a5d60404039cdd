#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "platform/open_url.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_checks.hpp"
#include "platform/runtime.hpp"
#include "platform/shared_library.hpp"
#include "platform/trust.hpp"
#include "platform/utf8.hpp"
#include "platform/zip_library.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

namespace {

namespace console = quenvart::platform::console;
namespace fs = std::filesystem;

TEST(Console, CaptureTakesWholeTextsFromEveryThreadAndEndsWithItsScope) {
  std::ostringstream out, err;
  {
    console::Capture capture(out, err);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) console::print("line {} of {}\n", i, t);
      });
    for (auto& th : threads) th.join();
    console::eprint("warning: {}\n", 7);
  }
  // Every line arrived whole.
  std::istringstream lines(out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.rfind("line ", 0), 0u) << line;
  EXPECT_EQ(count, 200);
  EXPECT_EQ(err.str(), "warning: 7\n");

  std::ostringstream later_out, later_err;
  {
    console::Capture outer(later_out, later_err);
    {
      std::ostringstream inner_out, inner_err;
      console::Capture inner(inner_out, inner_err);
      console::out("inner\n");
    }
    console::out("outer\n");  // the outer capture is back in place
  }
  EXPECT_EQ(later_out.str(), "outer\n");
}

TEST(Paths, PresentNeverThrowsAndFollowsLinks) {
  const fs::path dir = fs::temp_directory_path() / ("quenvart-present-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(quenvart::platform::path_present(dir / "file"));
  EXPECT_TRUE(quenvart::platform::path_present(dir));
  EXPECT_FALSE(quenvart::platform::path_present(dir / "dangling"));
  EXPECT_FALSE(quenvart::platform::path_present(dir / "file" / "below-a-file"));
  EXPECT_FALSE(quenvart::platform::path_present(""));
  EXPECT_EQ(quenvart::platform::path_utf8(fs::path("a\xff" "b")), "a\xEF\xBF\xBD" "b");
  fs::remove_all(dir);
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenvart-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(Files, AtomicWritesReplaceAppendAndKeepTheModeOrSetIt) {
  namespace p = quenvart::platform;
  const fs::path file = dir_ / "out.csv";
  p::write_file_atomic(file, "a\n");
  EXPECT_EQ(p::read_file(file), "a\n");
  ::chmod(file.c_str(), 0600);
  p::write_file_atomic(file, "b\n", {.append = true});
  EXPECT_EQ(p::read_file(file), "a\nb\n");
  EXPECT_EQ(mode_of(file), 0600u);  // a replaced file keeps its bits
  p::write_file_atomic(file, "c\n", {.mode = 0644});
  EXPECT_EQ(p::read_file(file), "c\n");
  EXPECT_EQ(mode_of(file), 0644u);
  p::write_file_atomic(dir_ / "new.txt", "x", {.append = true});  // nothing to append to
  EXPECT_EQ(p::read_file(dir_ / "new.txt"), "x");
  EXPECT_EQ(names(), (std::vector<std::string>{"new.txt", "out.csv"}));  // no staged file left
}

// A descriptor has one owner: a move hands it on, release() gives it up
// unclosed, and the last owner closes it once.
TEST(UniqueFd, TheLastOwnerClosesOnce) {
  namespace p = quenvart::platform;
  const auto open_now = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int raw = -1;
  {
    p::UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a);
    raw = a.get();
    p::UniqueFd b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    p::UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(open_now(raw));
  }
  EXPECT_FALSE(open_now(raw));

  p::UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = d.release();
  EXPECT_FALSE(d);
  EXPECT_TRUE(open_now(raw));
  d.reset(raw);
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(open_now(raw));
  EXPECT_EQ(d.close(), 0);  // nothing held: nothing closed
}

// A lock file is held by one descriptor at a time and is free again when
// that one closes; a file that cannot be opened leaves errno set.
TEST_F(Files, AnExclusiveLockIsHeldUntilItsDescriptorCloses) {
  namespace p = quenvart::platform;
  const fs::path lock = dir_ / "lock";
  p::UniqueFd first = p::open_file(lock, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(lock), 0600u);
  EXPECT_TRUE(p::try_lock_exclusive(first.get()));
  const p::UniqueFd second = p::open_file(lock, O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(second);
  EXPECT_FALSE(p::try_lock_exclusive(second.get()));
  first.reset();
  EXPECT_TRUE(p::try_lock_exclusive(second.get()));

  errno = 0;
  EXPECT_FALSE(p::open_file(dir_ / "missing", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(errno, ENOENT);
  char byte = 0;
  EXPECT_EQ(p::read_some(second.get(), &byte, 1), 0);  // empty file: end at once
  EXPECT_TRUE(p::set_file_mode(lock, 0640));
  EXPECT_EQ(mode_of(lock), 0640u);
  EXPECT_FALSE(p::set_file_mode(dir_ / "missing", 0640));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Files, FailuresNameTheSystemErrorAndLeaveNothingBehind) {
  namespace p = quenvart::platform;
  fs::create_directories(dir_ / "folder");
  std::ofstream(dir_ / "keep") << "old";
  struct Case {
    const char* what;
    std::function<void()> run;
    p::FileError::Step step;
    int code;
  };
  const std::vector<Case> cases = {
      {"a folder in the way", [&] { p::write_file_atomic(dir_ / "folder", "x"); }, p::FileError::Step::Rename, EISDIR},
      {"appending to a folder", [&] { p::write_file_atomic(dir_ / "folder", "x", {.append = true}); },
       p::FileError::Step::Read, EISDIR},
      {"a missing parent", [&] { p::write_file_atomic(dir_ / "no" / "f", "x"); }, p::FileError::Step::Open, ENOENT},
      {"a file below a file", [&] { p::write_file(dir_ / "keep" / "f", "x"); }, p::FileError::Step::Open, ENOTDIR},
      {"reading nothing", [&] { p::read_file(dir_ / "absent"); }, p::FileError::Step::Open, ENOENT},
      {"copying nothing", [&] { p::copy_file_atomic(dir_ / "absent", dir_ / "copy"); }, p::FileError::Step::Open,
       ENOENT},
      {"copying over a file that appeared", [&] { p::copy_file_atomic(dir_ / "keep", dir_ / "keep", {.no_replace = true}); },
       p::FileError::Step::Rename, EEXIST},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const p::FileError& e) {
      EXPECT_EQ(e.step(), c.step) << c.what;
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(std::string(e.what()), p::os_error_text(c.code)) << c.what;
      EXPECT_EQ(e.reason(), std::strerror(c.code)) << c.what;
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "keep"})) << "a staged file was left behind";
  EXPECT_EQ(p::read_file(dir_ / "keep"), "old");
  EXPECT_EQ(p::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(p::os_error_text(std::make_error_code(std::errc::not_a_directory)), "Not a directory (os error 20)");

  p::copy_file_atomic(dir_ / "keep", dir_ / "copy", {.mode = 0644, .no_replace = true, .sync_folder = true});
  EXPECT_EQ(p::read_file(dir_ / "copy"), "old");
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHostAndNothingThatReadsAsAnArgument) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.org/templates", true}, {"HTTP://example.org", true}, {"http://127.0.0.1:8080/a?b=c", true},
      {"https://", false},                     {"https:///path", false},     {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},          {"--help", false},            {"https://a b", false},
      {"https://a\nb", false},                 {"ftp://example.org", false}, {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(quenvart::platform::is_web_address(url), ok) << url;
  EXPECT_THROW(quenvart::platform::open_url("file:///etc/passwd"), quenvart::platform::ProcessError);
}

// libcurl and libzip are not linked: the process maps each only when it is
// first used. (CTest runs every test in a process of its own; run together
// with other tests, a library may already be loaded.)
TEST(SharedLibrary, CurlAndZipAreLoadedOnFirstUse) {
  namespace p = quenvart::platform;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {QUENVART_CURL_SONAME, [] { EXPECT_TRUE(p::is_loopback_url("http://127.0.0.1:9515/status")); }},
      {QUENVART_ZIP_SONAME, [] { EXPECT_NE(p::zip().open, nullptr); }},
  };
  for (const auto& [soname, use] : cases) {
    if (void* already = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD)) {
      ::dlclose(already);
      GTEST_SKIP() << soname << " is loaded already: run this test alone";
    }
  }
  for (const auto& [soname, use] : cases) {
    use();
    void* loaded = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr) << soname;
    if (loaded) ::dlclose(loaded);
  }
}

// A worker still inside libcurl when the program ends (a session quitting
// in the background, say) must not have the library unloaded under it: the
// process ends cleanly. The server trickles an answer that never ends, so
// the worker runs libcurl's code all the while the program exits.
TEST(SharedLibrary, AWorkerInATransferWhenTheProgramEndsKeepsItsLibrary) {
  namespace p = quenvart::platform;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
          std::_Exit(3);
        std::atomic<bool> flowing{false};
        std::thread([listener, &flowing] {
          const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n";
          if (c < 0 || ::send(c, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
          const std::string chunk(512, 'x');
          for (;;) {
            if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
            flowing = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }).detach();
        const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/endless";
        p::TaskRuntime::get().spawn([url] {
          p::HttpRequest req;
          req.url = url;
          req.ignore_proxy = true;
          req.timeout = std::chrono::minutes(10);
          try {
            p::http_request(req);
          } catch (const std::exception&) {
          }
        });
        while (!flowing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAClearError) {
  namespace p = quenvart::platform;
  try {
    p::SharedLibrary missing("libquenvart-no-such-library.so.9", "testing");
    ADD_FAILURE() << "a missing library was loaded";
  } catch (const p::LibraryError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("cannot load libquenvart-no-such-library.so.9, needed for testing: ", 0), 0u) << what;
    EXPECT_NE(what.find("No such file"), std::string::npos) << what;
  }
  p::SharedLibrary libc("libc.so.6", "testing");
  std::size_t (*length)(const char*) = nullptr;
  libc.bind(length, "strlen");
  EXPECT_EQ(length("four"), 4u);
  try {
    libc.symbol("quenvart_no_such_function");
    ADD_FAILURE() << "a missing function was found";
  } catch (const p::LibraryError& e) {
    EXPECT_STREQ(e.what(), "libc.so.6 has no function quenvart_no_such_function");
  }
}

using quenvart::platform::UniqueFd;

// A listener on [::1] alone at a port of ours; empty when there is no [::1].
UniqueFd listen_on_ipv6(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 1) != 0) fd.reset();
  return fd;
}

// A port is free only where a listener can have it on both loopbacks, as a
// program that listens on "localhost" needs; where the system has no ::1 (a
// network of its own whose loopback has IPv6 off), on 127.0.0.1 alone.
TEST(Net, APortHeldOnEitherLoopbackIsNotFree) {
  namespace p = quenvart::platform;
  quenvart::testing::LoopbackListener listener;
  const std::uint16_t port = listener.port();
  EXPECT_FALSE(p::loopback_port_free(port));
  EXPECT_TRUE(p::loopback_port_use(port).ipv4);
  EXPECT_FALSE(p::loopback_port_use(port).ipv6);
  listener.close();
  EXPECT_TRUE(p::loopback_port_free(port));
  if (UniqueFd v6 = listen_on_ipv6(port)) {
    EXPECT_FALSE(p::loopback_port_free(port));
    EXPECT_FALSE(p::loopback_port_use(port).ipv4);
    EXPECT_TRUE(p::loopback_port_use(port).ipv6);
  }
  const auto unused = p::unused_loopback_port();
  ASSERT_TRUE(unused);
  EXPECT_NE(*unused, 0);

  // No ::1: in a child with a network of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
    const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (::ioctl(control.get(), SIOCGIFFLAGS, &lo) != 0) ::_exit(11);
    lo.ifr_flags |= IFF_UP;
    if (::ioctl(control.get(), SIOCSIFFLAGS, &lo) != 0) ::_exit(11);
    const UniqueFd off(::open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY | O_CLOEXEC));
    if (off && ::write(off.get(), "1", 1) != 1) ::_exit(11);
    if (listen_on_ipv6(port)) ::_exit(12);  // ::1 is still there
    if (!p::loopback_port_free(port)) ::_exit(1);
    quenvart::testing::LoopbackListener held;
    if (p::loopback_port_free(held.port())) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 10) GTEST_SKIP() << "no network of its own could be made here (" << WEXITSTATUS(status) << ")";
  EXPECT_NE(WEXITSTATUS(status), 1) << "with no ::1, a port free on 127.0.0.1 is not free";
  EXPECT_NE(WEXITSTATUS(status), 2) << "with no ::1, a port held on 127.0.0.1 is free";
}

// A program is ours alone only when it and everything on the way to it
// belong to us or root and nobody else can change them; a folder above that
// everyone may write is fine when it is sticky, the folder that holds the
// program (or a link on the way) never.
TEST(Trust, ProgramsThatOthersOwnOrCanChangeAreNotOursAlone) {
  namespace p = quenvart::platform;
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another account needs root";
  quenvart::testing::TempUserFolders home("trust");
  const fs::path above = home.root() / "above";
  const fs::path dir = above / "dir";
  const fs::path program = dir / "program";
  const fs::path link = dir / "link";              // to "program", beside it
  const fs::path shared = home.root() / "shared";  // sticky, everyone's
  const fs::path shared_link = shared / "link";    // to the program
  struct Case {
    const char* what;
    fs::path checked;
    fs::path changed;  // changed ...
    fs::perms add;     // ... by these bits
    bool other_owner;  // ... or handed to another account
    std::string why;   // a part of the reason; empty: ours alone
  };
  const std::string other = " belongs to another user (uid 65534)";
  const Case cases[] = {
      {"ours alone", program, {}, fs::perms::none, false, ""},
      {"a program of another account", program, program, fs::perms::none, true, program.string() + other},
      {"a program the group may write", program, program, fs::perms::group_write, false,
       program.string() + " can be written by other users"},
      {"a program others may write", program, program, fs::perms::others_write, false,
       program.string() + " can be written by other users"},
      {"its folder others may write", program, dir, fs::perms::others_write, false,
       dir.string() + " is a folder that other users can write"},
      {"its folder sticky and everyone's, as /tmp", program, dir, fs::perms::all | fs::perms::sticky_bit, false,
       dir.string() + ", the folder that holds program, can be written by other users"},
      {"a folder above others may write", program, above, fs::perms::others_write, false,
       above.string() + " is a folder that other users can write"},
      {"a folder above sticky and everyone's", program, above, fs::perms::all | fs::perms::sticky_bit, false, ""},
      {"a folder above of another account", program, above, fs::perms::none, true, above.string() + other},
      {"a link of ours to it", link, {}, fs::perms::none, false, ""},
      {"a link to a program of another account", link, program, fs::perms::none, true, program.string() + other},
      {"a link of another account", link, link, fs::perms::none, true, link.string() + other},
      {"a link in a sticky folder that everyone may write", shared_link, {}, fs::perms::none, false,
       shared.string() + ", the folder that holds link, can be written by other users"},
      {"Debian's driver, a link into /usr/lib", "/usr/bin/chromedriver", {}, fs::perms::none, false, ""},
      {"a folder in place of the program", dir, {}, fs::perms::none, false, dir.string() + " is not a regular file"},
      {"a name below the program", program / "more", {}, fs::perms::none, false, program.string() + " is not a folder"},
      {"a missing program", dir / "missing", {}, fs::perms::none, false, (dir / "missing").string() + " cannot be read"},
      {"a relative path", "dir/program", {}, fs::perms::none, false, "dir/program is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(above);
    fs::remove_all(shared);
    fs::create_directories(dir);
    fs::create_directories(shared);
    fs::permissions(above, fs::perms(0755));
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    { std::ofstream(program) << "#!/bin/sh\n"; }
    fs::permissions(program, fs::perms(0755));
    fs::create_symlink("program", link);
    fs::create_symlink(program, shared_link);
    if (c.add != fs::perms::none) fs::permissions(c.changed, c.add, fs::perm_options::add);
    if (c.other_owner) {
      ASSERT_EQ(::lchown(c.changed.c_str(), 65534, 65534), 0);
    }
    const auto why = p::why_untrusted(c.checked);
    if (c.why.empty()) {
      EXPECT_EQ(why, std::nullopt) << *why;
      EXPECT_TRUE(p::ours_alone(c.checked));
    } else {
      ASSERT_TRUE(why) << "taken as ours alone";
      EXPECT_EQ(why->rfind(c.why, 0), 0u) << *why;
    }
  }
  // The working folder's "./program", made absolute once.
  const auto absolute = p::absolute_once("./program");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, fs::current_path() / "program");
}

// The owner of a connection's far end, for both loopback families, by the
// kernel's socket diagnostics and by /proc/net/tcp{,6}; a peer that closed
// its socket has none.
TEST(Net, PeerOwnersNameTheUserOfTheFarEnd) {
  namespace p = quenvart::platform;
  p::PeerOwners owners;
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage at{};
    socklen_t len;
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(at);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(at);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      len = sizeof a;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0) {
      ::close(listener);
      ASSERT_EQ(family, AF_INET6) << "no 127.0.0.1";
      continue;  // a machine without IPv6 loopback
    }
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), len), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(owners.owner_of_peer(accepted), ::geteuid());
    EXPECT_EQ(p::PeerOwners::owner_of_peer_from_proc(accepted), ::geteuid());
    // The peer's own view of the connection names this side's socket, also ours.
    EXPECT_EQ(owners.owner_of_peer(client), ::geteuid());
    ::close(client);
    EXPECT_EQ(owners.owner_of_peer(accepted), std::nullopt);
    EXPECT_EQ(p::PeerOwners::owner_of_peer_from_proc(accepted), std::nullopt);
    ::close(accepted);
    ::close(listener);
  }
  // Not a connected socket.
  const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(owners.owner_of_peer(unconnected), std::nullopt);
  EXPECT_EQ(owners.owner_of_peer(-1), std::nullopt);
  ::close(unconnected);
}

// Across the families: a dual-stack IPv6 client reaching an IPv4 listener
// at ::ffff:127.0.0.1 (its socket is in /proc/net/tcp6, the peer the
// listener sees is IPv4), and an IPv4 client reaching a dual-stack IPv6
// listener (the other way round). The /proc lookup finds the owner both
// ways, as the kernel's diagnostics do, and none once the client has closed.
TEST(Net, PeerOwnersAcrossTheFamiliesOfADualStackSocket) {
  namespace p = quenvart::platform;
  struct Case {
    const char* what;
    int listener_family, client_family;
  };
  const Case cases[] = {
      {"an IPv6 client to ::ffff:127.0.0.1", AF_INET, AF_INET6},
      {"an IPv4 client to a dual-stack listener", AF_INET6, AF_INET},
  };
  p::PeerOwners owners;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const p::UniqueFd listener(::socket(c.listener_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int zero = 0;
    sockaddr_storage at{};
    socklen_t len;
    if (c.listener_family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(at);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    } else {
      ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      auto& a = reinterpret_cast<sockaddr_in6&>(at);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      len = sizeof a;
    }
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), len) != 0) {
      ASSERT_EQ(c.listener_family, AF_INET6) << "no 127.0.0.1";
      continue;  // a machine without IPv6
    }
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len), 0);
    std::uint16_t port = c.listener_family == AF_INET ? reinterpret_cast<sockaddr_in&>(at).sin_port
                                                      : reinterpret_cast<sockaddr_in6&>(at).sin6_port;
    p::UniqueFd client(::socket(c.client_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage to{};
    if (c.client_family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(to);
      a.sin_family = AF_INET;
      a.sin_port = port;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    } else {
      ::setsockopt(client.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      auto& a = reinterpret_cast<sockaddr_in6&>(to);
      a.sin6_family = AF_INET6;
      a.sin6_port = port;
      ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr), 1);
      len = sizeof a;
    }
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), len), 0);
    const p::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(p::PeerOwners::owner_of_peer_from_proc(accepted.get()), ::geteuid());
    EXPECT_EQ(p::PeerOwners::owner_of_peer_from_proc(client.get()), ::geteuid());
    EXPECT_EQ(owners.owner_of_peer(accepted.get()), ::geteuid());
    client.reset();
    EXPECT_EQ(p::PeerOwners::owner_of_peer_from_proc(accepted.get()), std::nullopt);
  }
}

// The soft descriptor limit is raised to the hard one (in a child, so the
// test process keeps its own).
TEST(Process, DescriptorLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 64) GTEST_SKIP() << "hard limit " << before.rlim_max;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low = before;
    low.rlim_cur = 32;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    const std::uint64_t raised = quenvart::platform::raise_descriptor_limit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::_exit(after.rlim_cur == before.rlim_max && raised == after.rlim_cur ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A socket listening at host:port (port 0: any), with SO_REUSEPORT when
// asked; -1 when it cannot be had.
int listen_at(const std::string& host, std::uint16_t port, bool reuse_port = false) {
  namespace p = quenvart::platform;
  sockaddr_storage a;
  socklen_t length = 0;
  if (!p::socket_address(p::TcpAddress{host, port}, a, length)) return -1;
  const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (reuse_port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t port_of_socket(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                      : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
}

TEST(ProcessChecks, AListenerIsSeenWithItsAddressInItsOwnProcessOnly) {
  namespace p = quenvart::platform;
  quenvart::testing::LoopbackListener listener;
  const std::uint16_t port = listener.port();
  const p::TcpAddress at{"127.0.0.1", port};
  const auto listeners = p::tcp_listeners(port);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0].local, at);
  EXPECT_EQ(listeners[0].owner, ::geteuid());
  const auto ours = p::socket_inodes(::getpid());
  EXPECT_NE(std::find(ours.begin(), ours.end(), listeners[0].inode), ours.end());
  const auto parents = p::socket_inodes(::getppid());
  EXPECT_EQ(std::find(parents.begin(), parents.end(), listeners[0].inode), parents.end());

  EXPECT_TRUE(p::only_process_listens_at(::getpid(), at));
  EXPECT_FALSE(p::only_process_listens_at(::getppid(), at));
  EXPECT_FALSE(p::only_process_listens_at(999999999, at));  // no such process
  EXPECT_FALSE(p::only_process_listens_at(::getpid(), p::TcpAddress{"::1", port}));  // nothing of ours there
  EXPECT_FALSE(p::only_process_listens_at(::getpid(), p::TcpAddress{"127.0.0.1", static_cast<std::uint16_t>(port + 1)}));
  listener.close();
  EXPECT_FALSE(p::only_process_listens_at(::getpid(), at));

  // On ::1, the address as IPv6 writes it.
  const int v6 = listen_at("::1", 0);
  if (v6 < 0) GTEST_SKIP() << "no IPv6 loopback";
  const p::TcpAddress at6{"::1", port_of_socket(v6)};
  const auto six = p::tcp_listeners(at6.port);
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(six[0].local, at6);
  EXPECT_EQ(at6.text(), "[::1]:" + std::to_string(at6.port));
  EXPECT_TRUE(p::only_process_listens_at(::getpid(), at6));
  EXPECT_FALSE(p::only_process_listens_at(::getpid(), p::TcpAddress{"127.0.0.1", at6.port}));
  ::close(v6);
}

// Another process that listens at the same address (SO_REUSEPORT shares
// it: the system hands each connection to one of them) or at the any-address
// that covers it: the address no longer reaches our process alone.
TEST(ProcessChecks, AnotherListenerThatCouldTakeTheConnectionIsSeen) {
  namespace p = quenvart::platform;
  const int ours = listen_at("127.0.0.1", 0, true);
  ASSERT_GE(ours, 0);
  const p::TcpAddress at{"127.0.0.1", port_of_socket(ours)};
  ASSERT_TRUE(p::only_process_listens_at(::getpid(), at));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ours);  // the child's copy: only its own socket is left there
    const int theirs = listen_at("127.0.0.1", at.port, true);
    const char c = theirs >= 0 ? 'y' : 'n';
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(p::tcp_listeners(at.port).size(), 2u);
  EXPECT_FALSE(p::only_process_listens_at(::getpid(), at));
  EXPECT_FALSE(p::only_process_listens_at(child, at));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(p::only_process_listens_at(::getpid(), at));
  ::close(ours);

  struct Case {
    const char* listener;
    const char* to;
    bool takes;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},  {"0.0.0.0", "127.0.0.1", true},    {"::", "127.0.0.1", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true}, {"::ffff:0.0.0.0", "127.0.0.1", true}, {"::1", "127.0.0.1", false},
      {"127.0.0.2", "127.0.0.1", false}, {"::1", "::1", true},              {"::", "::1", true},
      {"0.0.0.0", "::1", false},         {"127.0.0.1", "::1", false},
  };
  for (const auto& k : cases) {
    const p::TcpListener listener{p::TcpAddress{k.listener, 9222}, 0, 1};
    EXPECT_EQ(p::takes_connections_to(listener, p::TcpAddress{k.to, 9222}), k.takes) << k.listener << " " << k.to;
    EXPECT_FALSE(p::takes_connections_to(listener, p::TcpAddress{k.to, 9223})) << k.listener << " " << k.to;
  }
}

}  // namespace

namespace {

// The worker pool's shutdown: what runs and what is queued (also by a running
// task) is finished and the workers are joined; a worker stuck past the bound
// is reported and left; the pool then takes tasks again.
TEST(WorkerPool, ShutdownFinishesTheTasksJoinsTheWorkersAndStopsAtItsBound) {
  using namespace std::chrono_literals;
  quenvart::platform::WorkerPool pool;
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  std::atomic<int> done{0};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> captured = held;
  for (int i = 0; i < 3; ++i)
    pool.spawn([&, gate, held] {
      gate.wait();
      pool.spawn([&] { ++done; });  // queued while the pool may already be ending
      ++done;
    });
  held.reset();
  EXPECT_EQ(pool.workers(), 3);
  // Stuck: the bound passes with every worker still busy.
  EXPECT_FALSE(pool.shutdown(50ms));
  EXPECT_EQ(pool.workers(), 3);
  opened.set_value();
  // The limit only stops a test that would hang.
  EXPECT_TRUE(pool.shutdown(std::chrono::minutes(2)));
  EXPECT_EQ(done, 6);
  EXPECT_EQ(pool.workers(), 0);
  EXPECT_TRUE(captured.expired()) << "a task's captures outlived the shutdown";

  std::promise<int> again;
  pool.spawn([&] { again.set_value(7); });
  EXPECT_EQ(again.get_future().get(), 7);
  EXPECT_TRUE(pool.shutdown(std::chrono::minutes(2)));
  EXPECT_EQ(pool.workers(), 0);
}

}  // namespace
