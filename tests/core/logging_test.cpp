#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logging.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "support/other_user.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LogFile, TimestampFormat) {
  using namespace std::chrono;
  // 2025-01-02 09:05:03.007 UTC
  quenvart::platform::SystemTime t{duration_cast<nanoseconds>(seconds(1735808703) + milliseconds(7))};
  EXPECT_EQ(quenvart::platform::log_timestamp(t), "2025-01-02 09:05:03.007");
  EXPECT_EQ(quenvart::platform::rfc3339(t), "2025-01-02T09:05:03.007+00:00");
  quenvart::platform::SystemTime whole{duration_cast<nanoseconds>(seconds(1735808703))};
  EXPECT_EQ(quenvart::platform::rfc3339(whole), "2025-01-02T09:05:03+00:00");
  quenvart::platform::SystemTime micro{duration_cast<nanoseconds>(seconds(1735808703) + microseconds(1500))};
  EXPECT_EQ(quenvart::platform::rfc3339(micro), "2025-01-02T09:05:03.001500+00:00");
  quenvart::platform::SystemTime nano{seconds(1735808703) + nanoseconds(5)};
  EXPECT_EQ(quenvart::platform::rfc3339(nano), "2025-01-02T09:05:03.000000005+00:00");
}

TEST(LogFile, LineFormatUpperCasesTheLevel) {
  const std::string line = quenvart::format_log_line("warn", "x\ny");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] WARN: x\ny\n)")))
      << line;
}

// One test walks the process-wide slots through their life: a folder that
// cannot be created, then a writable one, appending and concurrent writers.
TEST(LogFile, SilentWhileUnwritableThenAppendsWholeLines) {
  fs::path root = fs::temp_directory_path() / ("quenvart-log-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // A regular file where the "quenvart" folder should go.
  std::ofstream(root / "quenvart") << "not a folder";
  setenv("XDG_DATA_HOME", root.c_str(), 1);

  EXPECT_THROW(quenvart::Logger::create(), std::runtime_error);
  quenvart::log_info("lost");  // must return normally

  fs::remove(root / "quenvart");
  fs::create_directories(root / "quenvart" / "logs");
  const fs::path file = root / "quenvart" / "logs" / "quenvart.log";
  std::ofstream(file) << "earlier content\n";

  quenvart::Logger::create();  // start-up's own open keeps what is there
  quenvart::log_info("first");
  quenvart::log_error("second");

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) quenvart::log_warn(std::string(200, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();

  const std::string content = read_file(file);
  EXPECT_EQ(content.rfind("earlier content\n", 0), 0u);
  EXPECT_EQ(content.find("lost"), std::string::npos);
  EXPECT_NE(content.find("] INFO: first\n"), std::string::npos);
  EXPECT_NE(content.find("] ERROR: second\n"), std::string::npos);
  std::istringstream lines(content);
  std::string line;
  int warn_lines = 0;
  while (std::getline(lines, line)) {
    if (line.find("] WARN: ") == std::string::npos) continue;
    ++warn_lines;
    const std::string body = line.substr(line.find("] WARN: ") + 8);
    EXPECT_EQ(body, std::string(200, body[0]));  // never interleaved
  }
  EXPECT_EQ(warn_lines, 200);
  fs::remove_all(root);
}

// The log names the sites and files of the user's runs: its folder and the
// file are the user's alone, for a new install and for one whose log an
// earlier version left open to everyone (its lines kept). The data folder is
// one that others may enter.
TEST(LogFile, TheLogIsPrivateToItsUser) {
  using quenvart::testing::mode_bits;
  using quenvart::testing::other_user_can_read;
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "left open by an earlier version" : "new install");
    const fs::path root = fs::temp_directory_path() / ("quenvart-log-private-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::permissions(root, fs::perms(0755));
    const fs::path folder = root / "quenvart" / "logs";
    const fs::path file = folder / "quenvart.log";
    if (earlier) {
      fs::create_directories(folder);
      std::ofstream(file) << "earlier line\n";
      fs::permissions(folder, fs::perms(0755));
      fs::permissions(file, fs::perms(0644));
    }
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    quenvart::Logger::create();
    quenvart::log_info("private");

    EXPECT_EQ(mode_bits(folder), 0700u);
    EXPECT_EQ(mode_bits(file), 0600u);
    const std::string content = read_file(file);
    EXPECT_EQ(content.rfind(earlier ? "earlier line\n" : "[", 0), 0u) << content;
    EXPECT_NE(content.find("] INFO: private\n"), std::string::npos) << content;
    if (::geteuid() == 0) {
      EXPECT_EQ(other_user_can_read(root), std::optional<bool>(true));
      EXPECT_EQ(other_user_can_read(file), std::optional<bool>(false));
      EXPECT_EQ(other_user_can_read(folder), std::optional<bool>(false));
    }
    fs::remove_all(root);
  }
}

// A log file left by another account (here root's, open to everyone) cannot
// be made private by the user: the lines still go to it, and the log and
// standard error say that its mode could not be set, once however often
// the log is opened.
TEST(LogFile, AModeThatCannotBeSetIsSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  const fs::path root = fs::temp_directory_path() / ("quenvart-log-unset-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "quenvart" / "logs";
  const fs::path file = folder / "quenvart.log";
  fs::create_directories(folder);
  std::ofstream(file) << "earlier line\n";
  fs::permissions(root, fs::perms(0755));
  fs::permissions(root / "quenvart", fs::perms(0755));
  fs::permissions(file, fs::perms(0666));
  const uid_t user = quenvart::testing::kOtherUser;
  ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
  setenv("XDG_DATA_HOME", root.c_str(), 1);

  const std::string console = quenvart::testing::as_user(user, [] {
    std::ostringstream out, err;
    quenvart::platform::console::Capture capture(out, err);
    try {
      quenvart::Logger::create();  // start-up's open
      quenvart::Logger::create();  // and the first log call's
      quenvart::log_info("still written");
    } catch (const std::exception& e) {
      return std::string("<failed: ") + e.what() + ">";
    }
    return err.str();
  });
  const std::string said =
      "Failed to make " + file.string() + " private to its user: Operation not permitted (os error 1)";
  EXPECT_EQ(console, said + "\n");
  const std::string content = read_file(file);
  EXPECT_EQ(content.rfind("earlier line\n", 0), 0u) << content;
  EXPECT_NE(content.find("] WARN: " + said + "\n"), std::string::npos) << content;
  EXPECT_EQ(content.find(said), content.rfind(said)) << "said more than once: " << content;
  EXPECT_NE(content.find("] INFO: still written\n"), std::string::npos) << content;
  EXPECT_EQ(quenvart::testing::mode_bits(folder), 0700u);  // the folder is the account's own
  fs::remove_all(root);
}

}  // namespace
