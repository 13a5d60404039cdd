// The driver service slot with Debian's chromedriver: start on the first free
// port, the texts the engine reads, stop, status, address, ensure, a driver
// that exits at once, and the engine's stop used by the window-close hook.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/wait.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <grp.h>
#include <functional>

#include <fmt/format.h>

#include "chrome_manager/commands.hpp"
#include "chrome_manager/service.hpp"
#include "commands.hpp"
#include "logging.hpp"
#include "scrapper/chrome_manager.hpp"
#include "webdriver/webdriver.hpp"
#include "procfs.hpp"
#include "support.hpp"
#include "other_user.hpp"

namespace quenvart::chrome_manager {
namespace {

namespace fs = std::filesystem;
using namespace quenvart::testing;
using M = ChromeDriverManager;

// Holds 127.0.0.1:port (or [::1]:port alone) with a listening socket.
class PortHolder {
 public:
  explicit PortHolder(int port, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // As the service's own probe does: connections of an earlier driver that
    // linger in TIME_WAIT must not keep the port from being held.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      a.sin6_addr = in6addr_loopback;
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
      return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::string error_of(const std::function<std::string()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A start that looks for the driver only at `paths`, in a private network
// where the system gives one (or never, to show what that guards against).
ServiceOptions only(std::vector<fs::path> paths, bool private_network = true) {
  ServiceOptions options;
  options.candidates = [paths] { return paths; };
  options.private_network = private_network;
  return options;
}

int port_of(const std::string& started) { return std::stoi(started.substr(started.rfind(' ') + 1)); }

class Service : public TempHome {
 protected:
  void TearDown() override {
    try {
      M::stop_chromedriver_service();
    } catch (const ServiceError&) {  // a slot the test broke on purpose
    }
    TempHome::TearDown();
  }
};

TEST_F(Service, EmptySlotTexts) {
  EXPECT_EQ(M::stop_chromedriver_service(), "ChromeDriver was not running");
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
  EXPECT_EQ(error_of([] { return M::get_chromedriver_service_url(); }), "ChromeDriver service is not running");
  EXPECT_EQ(call(&commands::get_chromedriver_status), json("ChromeDriver is not running"));
  EXPECT_EQ(rejection(&commands::get_chromedriver_service_url), "ChromeDriver service is not running");
  EXPECT_EQ(call(&commands::stop_chromedriver_service), json("ChromeDriver was not running"));
}

TEST_F(Service, ProductionCandidateList) {
  auto paths = M::driver_candidate_paths();
  ASSERT_EQ(paths.size(), 25u);
  EXPECT_EQ(paths[0], data_ / "com.quenvart" / "chromedriver" / "chromedriver");
  EXPECT_EQ(paths[1], paths[0]);
  EXPECT_EQ(paths[2], data_ / "com.quenvart" / "chromedriver");
  EXPECT_EQ(paths[7], data_ / "com.wkshell.quenvart" / "chromedriver" / "chromedriver");
  EXPECT_EQ(paths[10], data_ / "Wkshell" / "chromedriver");
  EXPECT_EQ(paths[21], "/usr/local/bin/chromedriver");
  EXPECT_EQ(paths[23], "/usr/bin/chromedriver");
  EXPECT_EQ(paths[24], "./chromedriver");
}

TEST_F(Service, FoldersAndNonExecutablesAreNoDriver) {
  // The driver folder exists after any detection; it must not win.
  fs::create_directories(driver_dir());
  write_file(root_ / "plain" / "chromedriver", "not executable");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(error_of([&] {
              return M::start_chromedriver_service(only({"", driver_dir(), root_ / "plain" / "chromedriver"}));
            }),
            "ChromeDriver not found in any expected location. Please ensure Chrome setup is completed.");
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Searching for ChromeDriver in 3 possible locations...\n"), std::string::npos);
  EXPECT_EQ(printed.find("Checking ChromeDriver path: \n"), std::string::npos);  // the empty entry is skipped
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");

  // With the folder first, the system driver is started.
  const std::string started = M::start_chromedriver_service(only({driver_dir(), "/usr/bin/chromedriver"}));
  EXPECT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
}

// The production list without the system's places: only the data folder
// and the working folder can hold a driver.
std::vector<fs::path> without_system_places() {
  auto paths = M::driver_candidate_paths();
  std::erase_if(paths, [](const fs::path& p) {
    return p == "/usr/local/bin/chromedriver" || p == "/opt/homebrew/bin/chromedriver" || p == "/usr/bin/chromedriver";
  });
  return paths;
}

// The driver's log lines of this test's start.
std::string log_text(const fs::path& data) { return read_file(data / "quenvart" / "logs" / "quenvart.log"); }

// The file a process runs.
fs::path executable_of(pid_t pid) { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"); }

std::vector<std::string> command_line(pid_t pid);

// Started from a folder that others may write (sticky, as the system's
// temporary folder is), with no driver installed and none in the system's
// places, the "./chromedriver" that another account put there is never run,
// nor one of ours that sits where others can put theirs; each is named in
// the log with the reason, and the start answers that no driver is found.
// The installed driver of the data folder is started, and so is a relative
// one in a folder of ours alone, made absolute: the file checked is the file
// started.
TEST_F(Service, ADriverThatAnotherAccountCouldPlaceIsNeverStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's file needs root";
  quenvart::Logger::create();  // this test's log file
  const fs::path ran = root_ / "planted-ran";
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path planted = shared / "chromedriver";
  write_file(planted, "#!/bin/sh\ntouch '" + ran.string() + "'\nexec /usr/bin/chromedriver \"$@\"\n");
  fs::permissions(planted, fs::perms(0755));
  const ServiceOptions options = only(without_system_places());
  {
    WorkingFolder here(shared);
    struct Case {
      const char* what;
      uid_t owner;
      std::string why;
    } cases[] = {
        {"another account's", kOtherUser, planted.string() + " belongs to another user (uid 65534)"},
        {"ours, where others can put theirs", ::geteuid(),
         shared.string() + ", the folder that holds chromedriver, can be written by other users"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(::chown(planted.c_str(), c.owner, c.owner), 0);
      ::testing::internal::CaptureStdout();
      const std::string error = error_of([&] { return M::start_chromedriver_service(options); });
      const std::string printed = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(error, "ChromeDriver not found in any expected location. Please ensure Chrome setup is completed.");
      EXPECT_NE(printed.find("Checking ChromeDriver path: ./chromedriver\n"), std::string::npos) << printed;
      const std::string passed = "ChromeDriver at " + planted.string() + " passed over: " + c.why;
      EXPECT_NE(printed.find("⚠️ " + passed + "\n"), std::string::npos) << printed;
      EXPECT_NE(log_text(data_).find("] WARN: " + passed + "\n"), std::string::npos) << log_text(data_);
      EXPECT_FALSE(fs::exists(ran));
      EXPECT_EQ(children_named(::getpid(), "chromedriver"), std::vector<pid_t>{});
      EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
    }

    // The installed driver, found first, is started from where it was checked.
    const fs::path installed = driver_dir() / "chromedriver";
    fs::create_directories(driver_dir());
    fs::copy_file(fs::canonical("/usr/bin/chromedriver"), installed);
    fs::permissions(installed, fs::perms(0755));
    ::testing::internal::CaptureStdout();
    const std::string started = M::start_chromedriver_service(options);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
    EXPECT_NE(printed.find("🚀 Starting ChromeDriver from path: " + installed.string() + " on port "), std::string::npos)
        << printed;
    const auto drivers = children_named(::getpid(), "chromedriver");
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(executable_of(drivers[0]), installed);
    EXPECT_TRUE(comes_up(port_of(started)));
    M::stop_chromedriver_service();
    fs::remove(installed);
  }

  const fs::path mine = root_ / "mine";
  fs::create_directories(mine);
  fs::copy_file(fs::canonical("/usr/bin/chromedriver"), mine / "chromedriver");
  fs::permissions(mine / "chromedriver", fs::perms(0755));
  WorkingFolder here(mine);
  ::testing::internal::CaptureStdout();
  const std::string started = M::start_chromedriver_service(only({"./chromedriver"}));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
  EXPECT_NE(printed.find("✅ Found ChromeDriver at: " + (mine / "chromedriver").string() + "\n"), std::string::npos)
      << printed;
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(command_line(drivers[0])[0], (mine / "chromedriver").string());
  EXPECT_EQ(executable_of(drivers[0]), mine / "chromedriver");
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(Service, PortTakenSoTheNextIsUsedAndTheTextsFollowIt) {
  // The first free port of the range is held; the service must take the next
  // free one. Something else on the machine may hold some of the range.
  std::unique_ptr<PortHolder> hold;
  int held = 9515;
  for (; held < 9599; ++held) {
    hold = std::make_unique<PortHolder>(held);
    if (hold->ok()) break;
  }
  ASSERT_TRUE(hold && hold->ok()) << "no free port in 9515-9598";
  int next = held + 1;
  for (; next <= 9599 && !PortHolder(next).ok(); ++next) {
  }
  ASSERT_LE(next, 9599) << "no free port above " << held;
  const std::string port = std::to_string(next);
  ::testing::internal::CaptureStdout();
  const std::string started = call(&commands::start_chromedriver_service).get<std::string>();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(started, "✅ ChromeDriver started successfully on port " + port);
  EXPECT_NE(printed.find("🚀 Starting ChromeDriver from path: /usr/bin/chromedriver on port " + port + "\n"), std::string::npos)
      << printed;
  // The production walk: 25 entries, the empty data folder's 21 and two
  // missing system paths checked before /usr/bin/chromedriver.
  EXPECT_NE(printed.find("Searching for ChromeDriver in 25 possible locations...\n"), std::string::npos);
  if (!fs::exists("/usr/local/bin/chromedriver") && !fs::exists("/opt/homebrew/bin/chromedriver")) {
    std::size_t checked = 0;
    for (auto at = printed.find("Checking ChromeDriver path: "); at != std::string::npos;
         at = printed.find("Checking ChromeDriver path: ", at + 1))
      ++checked;
    EXPECT_EQ(checked, 24u);
  }
  EXPECT_TRUE(comes_up(next));
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is running on port " + port);
  EXPECT_EQ(M::get_chromedriver_service_url(), "http://127.0.0.1:" + port);
  EXPECT_EQ(call(&commands::get_chromedriver_service_url), json("http://127.0.0.1:" + port));

  // Running: start and ensure answer without starting anything, and give
  // the running service's port beside the text that does not name it.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(M::start_chromedriver_service(only({})), "ChromeDriver is already running");
  EXPECT_EQ(call(&commands::ensure_chromedriver_running), json("ChromeDriver is already running"));
  const ServiceAnswer ensured = M::ensure_chromedriver(only({}));
  EXPECT_EQ(ensured.text, "ChromeDriver is already running");
  EXPECT_EQ(ensured.port, next);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "=== ChromeDriver Service Start Requested ===\nChromeDriver service is already running\n");

  EXPECT_EQ(call(&commands::stop_chromedriver_service), json("ChromeDriver stopped successfully"));
  EXPECT_TRUE(stops_answering(next));
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
}

TEST_F(Service, AllPortsTaken) {
  std::vector<std::unique_ptr<PortHolder>> held;
  for (int p = 9515; p <= 9599; ++p) held.push_back(std::make_unique<PortHolder>(p));
  EXPECT_EQ(error_of([] { return M::start_chromedriver_service(only({"/usr/bin/chromedriver"})); }),
            "No available ports found in range 9515-9600");
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
}

// Another program takes the driver's hidden port, on 127.0.0.1 or on [::1],
// between its choice and the driver's bind: the driver fails at once, and
// the service starts it again on another hidden port behind the same
// service port, saying where the port was taken. (In a private network of
// its own no other program can take its port.)
TEST_F(Service, PortTakenWhileTheDriverStartsSoAnotherIsTried) {
  quenvart::Logger::create();  // this test's log file
  std::vector<bool> families = {false};
  if (has_ipv6_loopback()) families.push_back(true);
  for (const bool ipv6 : families) {
    SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
    const fs::path marker = root_ / "first-start-done";
    const fs::path holder_pid = root_ / "holder.pid";
    const fs::path hidden = root_ / "hidden.port";
    for (const auto& p : {marker, holder_pid, hidden}) fs::remove(p);
    const std::string family = ipv6 ? "socket.AF_INET6" : "socket.AF_INET";
    const std::string address = ipv6 ? "::1" : "127.0.0.1";
    // The first start leaves a listener of its own session on its port (as a
    // stranger would be) and fails; later starts are the real driver.
    const fs::path racing = script("racing-driver",
                                   "port=${1#--port=}\n"
                                   "if [ ! -e '" + marker.string() + "' ]; then\n"
                                   "  touch '" + marker.string() + "'\n"
                                   "  echo $port > '" + hidden.string() + "'\n"
                                   "  setsid -f /usr/bin/python3 -c \"import socket, time, os\n"
                                   "s = socket.socket(" + family + "); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                   "if s.family == socket.AF_INET6: s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                                   "s.bind(('" + address + "', $port)); s.listen()\n"
                                   "open('" + holder_pid.string() + ".tmp', 'w').write(str(os.getpid()))\n"
                                   "os.rename('" + holder_pid.string() + ".tmp', '" + holder_pid.string() + "')\n"
                                   "time.sleep(120)\"\n"
                                   "  while [ ! -e '" + holder_pid.string() + "' ]; do sleep 0.05; done\n"
                                   "  exit 1\n"
                                   "fi\n"
                                   "exec /usr/bin/chromedriver \"$@\"");
    ::testing::internal::CaptureStdout();
    std::string started;
    const std::string error = error_of([&] { return started = M::start_chromedriver_service(only({racing}, false)); });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fs::exists(holder_pid)) << printed;
    const pid_t holder = std::stoi(read_file(holder_pid));
    const int service_port = port_of(printed.substr(0, printed.find("\n⏳")));
    const int taken = std::stoi(read_file(hidden));
    const std::string retried = "ChromeDriver exited at once and its port " + std::to_string(taken) + " is now in use on " +
                                (ipv6 ? "[::1]" : "127.0.0.1") + " by another program; trying another port";
    EXPECT_NE(printed.find("⚠️ " + retried + "\n"), std::string::npos) << printed;
    EXPECT_NE(log_text(data_).find("] WARN: " + retried + "\n"), std::string::npos) << log_text(data_);
    EXPECT_EQ(error, "") << printed;
    EXPECT_EQ(started, "✅ ChromeDriver started successfully on port " + std::to_string(service_port)) << printed;
    EXPECT_TRUE(comes_up(service_port));
    // The stranger is no child of ours (it left with setsid): it is known by
    // the file it names.
    EXPECT_TRUE(signal_if(holder, SIGKILL, [&](const platform::ProcessFacts& f) {
      for (const auto& a : f.args)
        if (a.find(holder_pid.string()) != std::string::npos) return true;
      return false;
    }));
    M::stop_chromedriver_service();
  }
}

// The arguments of a running process.
std::vector<std::string> command_line(pid_t pid) {
  const std::string raw = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < raw.size()) {
    const auto end = raw.find('\0', at);
    args.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

// What a page's script can send: an Origin and the Sec-Fetch headers.
std::string page_like_post(int port, const std::string& path, const std::string& body) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.body = body;
  req.headers = {"Content-Type: text/plain;charset=UTF-8", "Origin: http://127.0.0.2:8000", "Sec-Fetch-Site: cross-site",
                 "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: empty", "Expect:"};
  req.ignore_proxy = true;
  req.timeout = std::chrono::seconds(60);
  const auto resp = platform::http_request(req);
  return std::to_string(resp.status) + " " + resp.body;
}

// A connection to 127.0.0.1:port.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What another account of the machine (uid 65534, from a child) gets for a
// POST of `body` to the service's port: the whole answer as it came.
std::string post_as_other_user(int port, const std::string& path, const std::string& body) {
  return quenvart::testing::as_user(quenvart::testing::kOtherUser, [&]() -> std::string {
    const int fd = connect_loopback(port);
    if (fd < 0) return "<refused>";
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t at = 0; at < request.size();) {
      const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  });
}

// The driver serves only through the service's port: requests that pages
// send are refused there, and the driver's own port answers no plain path.
// In a private network of its own the driver's port is not on our loopback
// at all; without one it answers no plain path there.
// Another account of the machine is refused at the service's port too.
TEST_F(Service, DriverIsReachedOnlyThroughTheServicePort) {
  for (const bool private_network : {true, false}) {
  SCOPED_TRACE(private_network ? "in a private network" : "in our network");
  fs::remove(root_ / "marker-ran");
  const fs::path ran = root_ / "marker-ran";
  const fs::path marker = script("marker", "echo \"$@\" >> '" + ran.string() + "'\nexit 1");
  const std::string caps = R"({"capabilities":{"alwaysMatch":{"goog:chromeOptions":{"binary":")" + marker.string() +
                           R"(","args":["--vector=VECTOR"]}}}})";
  auto with_vector = [&](const std::string& v) {
    std::string c = caps;
    c.replace(c.find("VECTOR"), 6, v);
    return c;
  };

  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"}, private_network)));
  ASSERT_TRUE(comes_up(port));
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  const auto args = command_line(drivers[0]);
  ASSERT_EQ(args.size(), 3u);
  ASSERT_EQ(args[1].rfind("--port=", 0), 0u);
  const int hidden = std::stoi(args[1].substr(7));
  EXPECT_NE(hidden, port);
  EXPECT_EQ(args[2].rfind("--url-base=/", 0), 0u);
  EXPECT_GE(args[2].size(), 12u + 32u);

  // A page's request at the service's port.
  const std::string refused = page_like_post(port, "/session", with_vector("service"));
  EXPECT_EQ(refused.rfind("403 ", 0), 0u) << refused;
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(drivers[0]) + "/ns/net", ec) !=
                fs::read_symlink("/proc/self/ns/net", ec),
            private_network);
  if (private_network) {
    // Nothing of ours, a page or another program, finds the driver's port.
    EXPECT_THROW(page_like_post(hidden, "/session", with_vector("hidden")), platform::HttpError);
  } else {
    // A page that found the driver's own port has no path to send to.
    const std::string hidden_answer = page_like_post(hidden, "/session", with_vector("hidden"));
    EXPECT_EQ(hidden_answer.rfind("400 ", 0), 0u) << hidden_answer;
    EXPECT_EQ(webdriver_status(hidden), json());
  }
  if (::geteuid() == 0) {
    const std::string other = post_as_other_user(port, "/session", with_vector("other-user"));
    EXPECT_EQ(other.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << other;
    EXPECT_NE(other.find("connections from other users of this machine are not accepted"), std::string::npos) << other;
  }

  // The engine's own New Session goes through and reaches the driver (which
  // then starts the marker, as it would start Chrome).
  try {
    webdriver::WebDriverSession::create("http://localhost:" + std::to_string(port),
                                       json::parse(with_vector("engine"))["capabilities"]["alwaysMatch"]);
  } catch (const webdriver::WebDriverError&) {  // the marker is no browser
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(ran); }));
  const std::string ran_with = read_file(ran);
  EXPECT_NE(ran_with.find("--vector=engine"), std::string::npos) << ran_with;
  EXPECT_EQ(ran_with.find("--vector=service"), std::string::npos) << ran_with;
  EXPECT_EQ(ran_with.find("--vector=hidden"), std::string::npos) << ran_with;
  EXPECT_EQ(ran_with.find("--vector=other-user"), std::string::npos) << ran_with;
  M::stop_chromedriver_service();
  }
}

// Runs `exchange` in a child that has taken another account of the machine
// (uid 65534): what it returned, as it came.
std::string as_other_user(const std::function<std::string()>& exchange) {
  return quenvart::testing::as_user(quenvart::testing::kOtherUser, exchange);
}

// Sends `request` on a new connection to 127.0.0.1:port (or [::1]:port) and
// then, when `frame` is given, that WebSocket text message once the request
// was answered: everything that came back until the connection closed, the
// answer was whole (its Content-Length, or the first bytes after the switch
// to WebSocket), or 60 s passed without a byte. "<refused>" when no
// connection could be made.
std::string exchange_with(int port, bool ipv6, const std::string& request, const std::string& frame = "") {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "<refused>";
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof a;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return "<refused>";
  }
  const timeval wait{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  auto send_all = [&](const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  };
  send_all(request);
  std::string answer;
  char buf[4096];
  bool framed = frame.empty();
  std::size_t head_end = std::string::npos;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = answer.find("\r\n\r\n")) != std::string::npos) head_end += 4;
    if (head_end == std::string::npos) continue;
    const bool upgraded = answer.rfind("HTTP/1.1 101", 0) == 0;
    if (upgraded && framed && answer.size() > head_end) break;
    if (!upgraded) {
      // The driver writes "Content-Length:251", the front "Content-Length: 251".
      const auto length = answer.find("Content-Length:");
      if (length != std::string::npos && length < head_end &&
          answer.size() >= head_end + std::stoul(answer.substr(length + 15)))
        break;
    }
    if (!framed) {
      framed = true;
      if (!upgraded) break;
      // One masked text frame (the mask is all zero bytes: the payload
      // goes as it is).
      std::string message = "\x81";
      if (frame.size() < 126) {
        message += static_cast<char>(0x80 | frame.size());
      } else {
        message += static_cast<char>(0x80 | 126);
        message += static_cast<char>((frame.size() >> 8) & 0xff);
        message += static_cast<char>(frame.size() & 0xff);
      }
      message += std::string(4, '\0');
      send_all(message + frame);
    }
  }
  ::close(fd);
  return answer;
}

// Where the driver listens on our own loopback (no private network could be
// made), its connection guard lets only this user's programs in: another
// account that found the driver's port and its secret path (both on the
// driver's command line, which every account can read) starts nothing, not
// through a BiDi WebSocket at /session, not through a classic New Session,
// on 127.0.0.1 or [::1]. The same WebSocket of our own user does start its
// program, which shows what the other account was kept from. The log says
// who can reach the driver.
TEST_F(Service, OnOurLoopbackOnlyThisUsersProgramsReachTheDriver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  quenvart::Logger::create();  // this test's log file
  const fs::path ran = root_ / "marker-ran";
  const fs::path marker = script("marker", "echo \"$@\" >> '" + ran.string() + "'\nexit 1");
  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"}, false)));
  ASSERT_TRUE(comes_up(port));
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  const auto args = command_line(drivers[0]);
  ASSERT_EQ(args.size(), 3u);
  const int hidden = std::stoi(args[1].substr(7));
  const std::string base = args[2].substr(std::string("--url-base=").size());
  EXPECT_NE(log_text(data_).find("INFO: ChromeDriver listens on 127.0.0.1:" + std::to_string(hidden) +
                                 ", a port that browsers refuse to send to; it accepts connections only from "
                                 "programs of this user\n"),
            std::string::npos)
      << log_text(data_);

  auto capabilities = [&](const std::string& vector) {
    return json{{"alwaysMatch", {{"goog:chromeOptions", {{"binary", marker.string()}, {"args", {"--vector=" + vector}}}}}}};
  };
  auto websocket = [&](bool ipv6) {
    return "GET /session HTTP/1.1\r\nHost: " + std::string(ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(hidden) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
  };
  auto session_new = [&](const std::string& vector) {
    return json{{"id", 1}, {"method", "session.new"}, {"params", {{"capabilities", capabilities(vector)}}}}.dump();
  };
  auto new_session = [&](const std::string& vector) {
    const std::string body = json{{"capabilities", capabilities(vector)}}.dump();
    return "POST " + base + "/session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hidden) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };

  std::vector<bool> families = {false};
  if (has_ipv6_loopback()) families.push_back(true);
  for (const bool ipv6 : families) {
    SCOPED_TRACE(ipv6 ? "[::1]" : "127.0.0.1");
    const std::string tag = ipv6 ? "-v6" : "-v4";
    EXPECT_EQ(as_other_user([&] { return exchange_with(hidden, ipv6, websocket(ipv6), session_new("other-bidi" + tag)); }),
              "");
    EXPECT_EQ(as_other_user([&] { return exchange_with(hidden, ipv6, new_session("other-classic" + tag)); }), "");
  }
  const std::string own = exchange_with(hidden, false, websocket(false), session_new("own-bidi"));
  EXPECT_EQ(own.rfind("HTTP/1.1 101", 0), 0u) << own;
  ASSERT_TRUE(eventually([&] { return read_file(ran).find("--vector=own-bidi") != std::string::npos; }))
      << read_file(ran);
  EXPECT_EQ(read_file(ran).find("--vector=other"), std::string::npos) << read_file(ran);
  // The driver goes on serving this user after the refusals.
  EXPECT_NE(webdriver_status(port), json());
}

// A driver that the guard cannot be put into (here a script that starts it,
// which the guard leaves as it found it) still serves, and the log says
// exactly who can reach it.
TEST_F(Service, DriverWithoutItsGuardIsNamedSoInTheLog) {
  quenvart::Logger::create();  // this test's log file
  const fs::path wrapper = script("wrapped-driver", "exec /usr/bin/chromedriver \"$@\"");
  const int port = port_of(M::start_chromedriver_service(only({wrapper}, false)));
  EXPECT_TRUE(comes_up(port));
  const std::string log = log_text(data_);
  EXPECT_NE(log.find(", a port that browsers refuse to send to, without its connection guard (the driver started "
                     "without it): any program of any account of this machine can reach it there and have it start "
                     "programs as this user\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] WARN: ChromeDriver listens on 127.0.0.1:"), std::string::npos) << log;
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  if (::geteuid() == 0) {
    // And so it is: another account is served there.
    const auto args = command_line(drivers[0]);
    const std::string status = "GET " + args[2].substr(std::string("--url-base=").size()) +
                               "/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::string answer =
        as_other_user([&] { return exchange_with(std::stoi(args[1].substr(7)), false, status); });
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  }
}

// When every port that browsers refuse is taken (any account can take them
// all), on 127.0.0.1, on [::1] (the driver binds both), or some on one and
// the rest on the other, a driver on our own loopback is not started on some
// other port, which pages reach: the start fails and says why, the log says
// where each was held, and nothing is left.
TEST_F(Service, EveryRefusedPortTakenFailsTheStartOnOurLoopback) {
  quenvart::Logger::create();  // this test's log file
  const int refused[] = {6665, 6666, 6667, 6668, 6669, 4045, 2049, 3659, 6000, 1719, 1720, 1723, 5060, 5061, 4190, 6679,
                         6697};
  struct Layout {
    const char* what;
    std::function<std::pair<bool, bool>(std::size_t)> held;  // on 127.0.0.1, on [::1], by index
  };
  std::vector<Layout> layouts = {{"on 127.0.0.1", [](std::size_t) { return std::pair{true, false}; }}};
  if (has_ipv6_loopback()) {
    layouts.push_back({"on [::1]", [](std::size_t) { return std::pair{false, true}; }});
    layouts.push_back({"on one or the other", [](std::size_t i) { return std::pair{i % 2 == 0, i % 2 == 1}; }});
    layouts.push_back({"on both", [](std::size_t) { return std::pair{true, true}; }});
  }
  std::vector<std::unique_ptr<PortHolder>> held;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    held.clear();
    std::string where;
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      const auto [v4, v6] = layout.held(i);
      // One that something else holds is taken as well.
      if (v4) held.push_back(std::make_unique<PortHolder>(refused[i]));
      if (v6) held.push_back(std::make_unique<PortHolder>(refused[i], true));
      where += fmt::format("{}{} on {}", where.empty() ? "" : ", ", refused[i],
                           v4 && v6 ? "127.0.0.1 and [::1]" : v4 ? "127.0.0.1" : "[::1]");
    }
    ::testing::internal::CaptureStdout();
    const std::string error =
        error_of([] { return M::start_chromedriver_service(only({"/usr/bin/chromedriver"}, false)); });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error,
              "Failed to start ChromeDriver: every port of 127.0.0.1 that browsers refuse to send to (6665, 6666, 6667, "
              "6668, 6669, 4045, 2049, 3659, 6000, 1719, 1720, 1723, 5060, 5061, 4190, 6679, 6697) is in use, and on "
              "any other port web pages could reach the driver");
    EXPECT_NE(log_text(data_).find("] WARN: Ports that browsers refuse to send to, passed over for ChromeDriver as in "
                                   "use: " + where + "\n"),
              std::string::npos)
        << log_text(data_);
    EXPECT_EQ(printed.find("🚀 Starting ChromeDriver"), std::string::npos) << printed;
    EXPECT_EQ(children_named(::getpid(), "chromedriver"), std::vector<pid_t>{});
    EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
  }
  // With one of them free again on both, the driver starts there.
  held.erase(held.begin(), held.begin() + (held.size() / std::size(refused)));
  const std::string started = M::start_chromedriver_service(only({"/usr/bin/chromedriver"}, false));
  EXPECT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(command_line(drivers[0])[1], "--port=6665");
}

// Connections that are opened and left idle, far more than the front serves
// at once, do not keep the engine's requests from being answered.
TEST_F(Service, IdleConnectionsBeyondTheBoundLeaveTheDriverAnswering) {
  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"})));
  ASSERT_TRUE(comes_up(port));
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  const json status = webdriver_status(port);
  EXPECT_TRUE(status.is_object() && status["value"].value("ready", false)) << status.dump();
  for (int fd : idle) ::close(fd);
}

// 200 connections of our own user whose request heads trickle in (a byte
// every 5 s, never whole) hold every slot of the front only until the head
// limit: the driver answers a real request meanwhile.
TEST_F(Service, TricklingHeadsLeaveTheDriverAnswering) {
  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"})));
  ASSERT_TRUE(comes_up(port));
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    const std::string start = "POST /session HTTP/1.1\r\nHost: localhost\r\nX-Pad: ";
    ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock lock(mutex);
    while (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; }))
      for (int fd : slow) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
  const json status = webdriver_status(port);
  EXPECT_TRUE(status.is_object() && status["value"].value("ready", false)) << status.dump();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_all();
  trickle.join();
  for (int fd : slow) ::close(fd);
}

TEST_F(Service, DriverThatExitsAtOnceOrCannotStart) {
  fs::path quits = script("chromedriver", "exit 3");
  EXPECT_EQ(error_of([&] { return M::ensure_chromedriver_service_running(only({quits})); }),
            "ChromeDriver exited immediately with status: exit status: 3");
  fs::path killed = script("killed-driver", "kill -9 $$");
  EXPECT_EQ(error_of([&] { return M::start_chromedriver_service(only({killed})); }),
            "ChromeDriver exited immediately with status: signal: 9 (SIGKILL)");
  // Executable but not startable: a script with a missing interpreter.
  fs::path broken = root_ / "bin" / "broken";
  write_file(broken, "#!/nonexistent/interpreter\n");
  fs::permissions(broken, fs::perms::owner_all);
  EXPECT_EQ(error_of([&] { return M::start_chromedriver_service(only({broken})); }),
            "Failed to start ChromeDriver: No such file or directory (os error 2)");
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
}

// Kills the chromedriver children of this test process from outside.
void kill_driver_children() {
  for (const pid_t pid : children_named(::getpid(), "chromedriver")) signal_child(pid, "chromedriver", SIGKILL);
}

TEST_F(Service, DriverKilledFromOutsideIsNoticedAndStartedAgain) {
  // Killed from outside; once it has died (it waits to be reaped), ...
  auto kill_and_wait = [] {
    const auto killed = children_named(::getpid(), "chromedriver");
    kill_driver_children();
    for (pid_t pid : killed) {
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
  };
  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"})));
  ASSERT_TRUE(comes_up(port));
  kill_and_wait();
  // ... it is never reported as running: it is reaped and forgotten.
  ::testing::internal::CaptureStdout();
  const std::string status = M::get_chromedriver_service_status();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, "ChromeDriver is not running");
  EXPECT_NE(printed.find("has ended (signal: 9 (SIGKILL))"), std::string::npos) << printed;
  EXPECT_EQ(error_of([] { return M::get_chromedriver_service_url(); }), "ChromeDriver service is not running");
  // Ensure starts a new one that answers.
  const std::string started = M::ensure_chromedriver_service_running(only({"/usr/bin/chromedriver"}));
  ASSERT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
  EXPECT_TRUE(comes_up(port_of(started)));

  // A stop after the driver died finds nothing left to stop.
  kill_and_wait();
  EXPECT_EQ(M::stop_chromedriver_service(), "ChromeDriver was not running");
}

// A driver whose keeper is killed, or stopped so that it never answers, can
// no longer be reached: the service notices (a stopped keeper at the next
// request, which fails within the keeper's short wait), stops that driver
// and takes it out of the slot, and the next ensure starts a new one that
// answers. Nothing of the old one is left, and the keeper was never the
// driver's child to be left a zombie under it.
TEST_F(Service, DriverWhoseKeeperIsGoneIsStoppedAndStartedAfresh) {
  for (const int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(signal == SIGKILL ? "keeper killed" : "keeper stopped");
    const int port = port_of(M::ensure_chromedriver_service_running(only({"/usr/bin/chromedriver"})));
    ASSERT_TRUE(comes_up(port));
    const auto drivers = children_named(::getpid(), "chromedriver");
    ASSERT_EQ(drivers.size(), 1u);
    const pid_t driver = drivers[0];
    const auto kept = keeper_of(driver);
    ASSERT_TRUE(kept) << "no private network here";
    const pid_t keeper = kept->pid;
    ASSERT_GE(stat_fields(keeper).size(), 3u);
    EXPECT_NE(stat_fields(keeper)[1], std::to_string(driver)) << "the keeper is the driver's child";
    EXPECT_EQ(stat_fields(keeper)[2], std::to_string(driver)) << "the keeper is out of the driver's group";

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(signal_same(*kept, signal));
    // A request after it (the front then asks the keeper for a socket).
    webdriver_status(port);
    EXPECT_TRUE(eventually([&] { return M::get_chromedriver_service_status() == "ChromeDriver is not running"; }));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("can no longer be reached"), std::string::npos) << printed;
    EXPECT_TRUE(eventually([&] { return stat_fields(driver).empty() && stat_fields(keeper).empty(); }))
        << "the old driver or its keeper is left (state "
        << (stat_fields(driver).empty() ? "gone" : stat_fields(driver)[0]) << ")";

    const std::string started = M::ensure_chromedriver_service_running(only({"/usr/bin/chromedriver"}));
    ASSERT_EQ(started.rfind("✅ ChromeDriver started successfully on port ", 0), 0u) << started;
    EXPECT_TRUE(comes_up(port_of(started)));
    M::stop_chromedriver_service();
  }
}

// The guard of the driver's group (named as itself) is made again when it is
// killed, and the driver goes on answering.
TEST_F(Service, KilledGuardOfTheDriverIsMadeAgain) {
  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"})));
  ASSERT_TRUE(comes_up(port));
  const auto drivers = children_named(::getpid(), "chromedriver");
  ASSERT_EQ(drivers.size(), 1u);
  auto guards = [&] {
    std::vector<pid_t> out;
    for (pid_t g : children_named(::getpid(), platform::kGuardName))
      if (stat_fields(g).size() > 2 && stat_fields(g)[2] == std::to_string(drivers[0])) out.push_back(g);
    return out;
  };
  const auto first = guards();
  ASSERT_EQ(first.size(), 1u);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(signal_child(first[0], platform::kGuardName, SIGKILL));
  EXPECT_TRUE(eventually([&] {
    const auto now = guards();
    return now.size() == 1 && now[0] != first[0];
  }));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("a new one took its place"), std::string::npos) << printed;
  EXPECT_TRUE(comes_up(port));
  EXPECT_EQ(M::get_chromedriver_service_status(), fmt::format("ChromeDriver is running on port {}", port));
}

TEST_F(Service, EngineStopAsTheCloseHookCallsIt) {
  // Nothing running: nothing printed, no failure.
  ::testing::internal::CaptureStdout();
  scrapper::ChromeManager::stop_chromedriver();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  const int port = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"})));
  ASSERT_TRUE(comes_up(port));
  ::testing::internal::CaptureStdout();
  scrapper::ChromeManager::stop_chromedriver();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ChromeDriver process terminated\n");
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
  EXPECT_TRUE(stops_answering(port));

  // The synchronous command does the same.
  const int port2 = port_of(M::start_chromedriver_service(only({"/usr/bin/chromedriver"})));
  EXPECT_EQ(call(&quenvart::commands::stop_chromedriver, "stop_chromedriver"), json(nullptr));
  EXPECT_TRUE(stops_answering(port2));
  EXPECT_EQ(M::get_chromedriver_service_status(), "ChromeDriver is not running");
}

TEST_F(Service, ConcurrentEnsureStartsOneDriver) {
  std::string a, b;
  std::thread t1([&] { a = M::ensure_chromedriver_service_running(only({"/usr/bin/chromedriver"})); });
  std::thread t2([&] { b = M::ensure_chromedriver_service_running(only({"/usr/bin/chromedriver"})); });
  t1.join();
  t2.join();
  const bool one_started = (a.rfind("✅", 0) == 0) != (b.rfind("✅", 0) == 0);
  EXPECT_TRUE(one_started) << a << " / " << b;
  EXPECT_TRUE(a == "ChromeDriver is already running" || b == "ChromeDriver is already running");
}

TEST_F(Service, BrokenSlotFailsEveryOperation) {
  EXPECT_EQ(error_of([] {
              return M::start_chromedriver_service(
                  ServiceOptions{[]() -> std::vector<fs::path> { throw std::logic_error("boom"); }});
            }),
            "boom");
  const std::string broken = "Failed to acquire lock: poisoned lock: another task failed inside";
  EXPECT_EQ(error_of([] { return M::start_chromedriver_service(only({"/usr/bin/chromedriver"})); }), broken);
  EXPECT_EQ(error_of([] { return M::ensure_chromedriver_service_running(); }), broken);
  EXPECT_EQ(error_of([] { return M::stop_chromedriver_service(); }), broken);
  EXPECT_EQ(error_of([] { return M::get_chromedriver_service_status(); }), broken);
  EXPECT_EQ(error_of([] { return M::get_chromedriver_service_url(); }), broken);
  EXPECT_EQ(rejection(&commands::get_chromedriver_status), broken);
  // The engine's stop ignores it.
  EXPECT_NO_THROW(scrapper::ChromeManager::stop_chromedriver());
}

}  // namespace
}  // namespace quenvart::chrome_manager
