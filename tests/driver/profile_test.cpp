// The engine's Chrome manager, the persistent profile folder and the profile
// and diagnostics commands.
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include "commands.hpp"
#include "logging.hpp"
#include "other_user.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/profile.hpp"
#include "support.hpp"

namespace quenvart::scrapper {
namespace {

namespace fs = std::filesystem;
using namespace quenvart::testing;
using K = ExecutableCandidate::Kind;

// Setenv changes the environment of the whole test process, so the fixture keeps the PATH it found
// and puts it back after each test. Otherwise a test that narrows PATH to its script folder would
// hide the system's programs from the tests after it.
class Profile : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a std::string must not be built from null. An
    // unset PATH is therefore kept as "" and comes back as an empty variable.
    saved_path_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    TempHome::TearDown();
  }
  // PATH holds only our script folder.
  void path_only_scripts() {
    // With the system's folders off PATH, a lookup by name can find only what the test wrote with
    // script(); Debian's programs are then reachable by fixed path alone. Scripts run under this
    // PATH must use shell builtins or absolute paths such as /bin/mv.
    fs::create_directories(root_ / "bin");
    setenv("PATH", (root_ / "bin").c_str(), 1);
  }
  // Spelled out from data_ instead of asking browser_session_user_data_dir(), so that the tests
  // compare that function with an independent value.
  fs::path profile() const { return data_ / "quenvart" / "browser_sessions" / "default_profile"; }

  std::string saved_path_;
};

TEST_F(Profile, ProfileFolderUnderTheDataFolderElseHome) {
  EXPECT_EQ(browser_session_user_data_dir(), profile());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(browser_session_user_data_dir(), home_ / ".local" / "share" / "quenvart" / "browser_sessions" / "default_profile");
  EXPECT_FALSE(fs::exists(profile()));  // never created here
}

TEST_F(Profile, ChromeBinaryPathLookupFirstThenFixedPaths) {
  path_only_scripts();
  fs::path chromium = script("chromium", "echo 'Chromium 126.0.6478.127'");
  fs::path fixed = script("fixed-chrome", "echo 'Google Chrome 1.2.3.4'");
  // No google-chrome script exists, so the first entry misses and chromium answers. Removing the
  // found file moves the answer down the list: chromium, then the fixed path, then the exception.
  const std::vector<ExecutableCandidate> list = {{K::PathLookup, "google-chrome"},
                                                 {K::PathLookup, "chromium"},
                                                 {K::FixedPath, fixed.string()}};
  EXPECT_EQ(ChromeManager::detect_chrome_binary(list), chromium);
  fs::remove(chromium);
  EXPECT_EQ(ChromeManager::detect_chrome_binary(list), fixed);
  fs::remove(fixed);
  try {
    ChromeManager::detect_chrome_binary(list);
    ADD_FAILURE();
  } catch (const ChromeManagerError& e) {
    EXPECT_STREQ(e.what(), "Chrome binary not found on system. Please install Google Chrome or Chromium.");
  }
  // A folder named like Chrome on PATH is no executable.
  fs::create_directories(root_ / "bin" / "chrome");
  // A folder normally carries execute bits too, so a check of permissions alone would accept it.
  EXPECT_THROW(ChromeManager::detect_chrome_binary({{K::PathLookup, "chrome"}}), ChromeManagerError);
}

TEST_F(Profile, ChromeVersionOutputs) {
  path_only_scripts();
  // The body is what the fake chromium runs, the version what must be read from its output. The
  // Debian line shows that the number is taken from after the name and not from the end of the
  // line, which would give "(bookworm)". Blank output gives "unknown", a failing exit status does
  // not discard the version, and "build" shows that the text need not be numeric. The last
  // expected literal is split because "b" is a hex digit and would be read as part of \xBD.
  struct Case {
    std::string body;
    std::string version;
  } cases[] = {
      {"printf 'Google Chrome 126.0.6478.127\\n'", "126.0.6478.127"},
      {"echo '  '", "unknown"},
      {"echo 'Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)'", "156.0.8078.149"},
      {"echo 'Google Chrome 120.0.6099.109'; exit 1", "120.0.6099.109"},
      {"[ \"$*\" = '--version' ] && echo 'Chrome 7.7.7.7'", "7.7.7.7"},
      // invalid bytes are replaced, never an error
      {"printf 'Chrome \\377build\\n'", "\xEF\xBF\xBD" "build"},
  };
  for (const auto& c : cases) {
    script("chromium", c.body);
    EXPECT_EQ(ChromeManager::get_chrome_version({{K::PathLookup, "chromium"}}), c.version) << c.body;
  }
}

TEST_F(Profile, ChromedriverPathOnPathBeforeFixedPaths) {
  path_only_scripts();
  fs::path mine = script("chromedriver", "exit 0");
  EXPECT_EQ(ChromeManager::get_chromedriver_path(), mine);
  fs::remove(mine);
  // PATH holds only the script folder, so this answer can come only from a fixed path of the
  // default list. It needs Debian's chromedriver to be installed.
  EXPECT_EQ(ChromeManager::get_chromedriver_path(), "/usr/bin/chromedriver");
  try {
    // The default list would still find the installed driver, so the failure needs a list in which
    // both entries miss.
    ChromeManager::get_chromedriver_path({{K::PathLookup, "chromedriver"}, {K::FixedPath, "/nowhere/chromedriver"}});
    ADD_FAILURE();
  } catch (const ChromeManagerError& e) {
    EXPECT_STREQ(e.what(), "ChromeDriver not found. Please install ChromeDriver or ensure it's in your PATH.");
  }
}

// A driver on PATH or in the working folder that another account could
// have put there (it owns the file, or can write the folder that holds it)
// is passed over, and named in the log with the reason; one of ours alone
// in the working folder is answered as an absolute path.
TEST_F(Profile, ProgramsThatAnotherAccountCouldPlaceArePassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's file needs root";
  quenvart::Logger::create();  // this test's log file
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  // Mode 1777: anyone may add a file here, while the sticky bit keeps them from removing the files
  // of others. Owning the program is therefore not enough to vouch for it.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  setenv("PATH", shared.c_str(), 1);
  const std::string log = (data_ / "quenvart" / "logs" / "quenvart.log").string();
  struct Program {
    std::string file;    // its name on PATH and in the working folder
    std::string label;   // as the log names it
    // The lambdas give both lookups one signature, so the same checks run for the driver and for
    // the browser.
    std::function<fs::path(const std::vector<ExecutableCandidate>&)> lookup;
    fs::path installed;  // what the production list finds here
    std::string not_found;
  };
  const Program programs[] = {
      {"chromedriver", "ChromeDriver", [](const auto& c) { return ChromeManager::get_chromedriver_path(c); },
       "/usr/bin/chromedriver", "ChromeDriver not found. Please install ChromeDriver or ensure it's in your PATH."},
      {"chromium", "Chrome", [](const auto& c) { return ChromeManager::detect_chrome_binary(c); }, "/usr/bin/chromium",
       "Chrome binary not found on system. Please install Google Chrome or Chromium."},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.file);
    const fs::path planted = shared / program.file;
    write_file(planted, "#!/bin/sh\nexit 0\n");
    // The planted file is executable, so it can be refused only for its owner or its folder, not
    // for missing permissions.
    fs::permissions(planted, fs::perms(0755));
    // Both entries lead to the same planted file, once through PATH and once through the working
    // folder, and each way must refuse it.
    const std::vector<ExecutableCandidate> here_only = {{K::PathLookup, program.file},
                                                        {K::FixedPath, "./" + program.file}};
    const auto production = program.file == "chromedriver" ? ChromeManager::chromedriver_candidates()
                                                          : ChromeManager::chrome_candidates();
    for (const uid_t owner : {kOtherUser, ::geteuid()}) {
      SCOPED_TRACE(owner == kOtherUser ? "another account's" : "ours, where others can put theirs");
      ASSERT_EQ(::chown(planted.c_str(), owner, owner), 0);
      // PATH points at the shared folder, so the production list meets the planted file there and
      // must go on to the installed program instead of failing.
      EXPECT_EQ(program.lookup(production), program.installed);
      WorkingFolder here(shared);
      try {
        program.lookup(here_only);
        ADD_FAILURE() << "the planted program was taken";
      } catch (const ChromeManagerError& e) {
        EXPECT_EQ(e.what(), program.not_found);
      }
      EXPECT_NE(read_file(log).find("] WARN: " + program.label + " at " + planted.string() + " passed over: "),
                std::string::npos)
          << read_file(log);
    }
    const fs::path mine = root_ / "mine";
    write_file(mine / program.file, "#!/bin/sh\nexit 0\n");
    fs::permissions(mine / program.file, fs::perms(0755));
    WorkingFolder here(mine);
    // PATH still names the shared folder, whose planted file is refused again. The answer
    // therefore comes from the "./" entry, made absolute: "./chromedriver" becomes the path under
    // "mine".
    EXPECT_EQ(program.lookup(here_only), mine / program.file);
  }
}

TEST_F(Profile, ChromeInfoWithDebianChromium) {
  auto report = call(&quenvart::commands::get_chrome_info);
  ASSERT_EQ(report.size(), 3u) << report.dump();
  EXPECT_EQ(report["chrome_path"], "/usr/bin/chromium");
  // The number depends on the installed package, so only a dot is required; the fallback "unknown"
  // has none and would fail here.
  EXPECT_EQ(report["chrome_version"].get<std::string>().find('.') != std::string::npos, true) << report.dump();
  EXPECT_EQ(report["chromedriver_path"], "/usr/bin/chromedriver");
}

TEST_F(Profile, SessionInfoAndClear) {
  using quenvart::commands::clear_browser_session;
  using quenvart::commands::get_browser_session_info;
  // Without a profile folder the report has just these two keys. The flags are the strings "true"
  // and "false", not JSON booleans.
  EXPECT_EQ(call(&get_browser_session_info).dump(),
            json({{"user_data_path", profile().string()}, {"profile_exists", "false"}}).dump());
  // Clearing a profile that does not exist succeeds and does not create it.
  EXPECT_EQ(call(&clear_browser_session), json("Browser session cleared successfully"));
  EXPECT_FALSE(fs::exists(profile()));

  // Bookmarks is left out on purpose, so the report has to show one "false" beside two "true".
  write_file(profile() / "Default" / "Cookies", "c");
  write_file(profile() / "Default" / "History", "h");
  EXPECT_EQ(call(&get_browser_session_info).dump(),
            json({{"user_data_path", profile().string()},
                  {"profile_exists", "true"},
                  {"has_bookmarks", "false"},
                  {"has_cookies", "true"},
                  {"has_history", "true"}})
                .dump());
  EXPECT_EQ(call(&clear_browser_session), json("Browser session cleared successfully"));
  // Clearing empties the folder but keeps it. This is an ASSERT because is_empty would throw on a
  // missing folder.
  ASSERT_TRUE(fs::is_directory(profile()));
  EXPECT_TRUE(fs::is_empty(profile()));
}

TEST_F(Profile, TemplatesPageThroughXdgOpen) {
  using quenvart::commands::open_templates_url;
  path_only_scripts();
  const fs::path args = root_ / "opened.txt";
  // The rename makes the file appear whole, so a reader that waits for it never sees half a line.
  // /bin/mv is absolute because PATH no longer holds the system's folders.
  script("xdg-open", "echo \"$@\" > '" + args.string() + ".part' && /bin/mv '" + args.string() + ".part' '" +
                         args.string() + "'");
  // Each address breaks the rule differently: two other schemes, a text that xdg-open could take
  // as an option, an empty host, and a space in the host.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "--help", "https:///x", "http://a b"}) {
    setenv("QUENVART_TEMPLATES_URL", bad, 1);
    EXPECT_EQ(rejection(&open_templates_url), std::string("Failed to open URL: ") + bad + " is not an http or https address");
  }
  EXPECT_FALSE(fs::exists(args));
  auto opened = [&](const std::string& expected) {
    EXPECT_EQ(call(&open_templates_url), json("Templates URL opened successfully"));
    EXPECT_TRUE(eventually([&] { return fs::exists(args); }));
    EXPECT_EQ(read_file(args), expected + "\n");
    // Removed so that the next call waits for its own file and does not read this one.
    fs::remove(args);
  };
  setenv("QUENVART_TEMPLATES_URL", "https://templates.example.test/gallery?x=1", 1);
  opened("https://templates.example.test/gallery?x=1");
  unsetenv("QUENVART_TEMPLATES_URL");  // the maker's page by default
  opened("https://quenvart.com/templates");
  // PATH has no other folder, so removing the script leaves no xdg-open to find.
  fs::remove(root_ / "bin" / "xdg-open");
  EXPECT_EQ(rejection(&open_templates_url), "Failed to open URL: xdg-open was not found on PATH");
}

}  // namespace
}  // namespace quenvart::scrapper
