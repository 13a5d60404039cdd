// Chrome detection and the installation record states, with Debian's
// chromium for the commands and small scripts standing in for odd Chromes.
#include <gtest/gtest.h>

#include "chrome_manager/commands.hpp"
#include "chrome_manager/manager.hpp"
#include "logging.hpp"
#include "support.hpp"

namespace quenvart::chrome_manager {
namespace {

namespace fs = std::filesystem;
using namespace quenvart::testing;

// Checks how a Chrome version is read from a browser's output, which browser path is chosen, and
// what the commands report about the installed driver. Some tests call ChromeDriverManager
// directly with scripts as browsers; others run a command and compare its answer or its rejection
// text. They share the driver folder, where the chromedriver file and installation.json together
// decide the reported state. Several tests rewrite these two files step by step, so the order of
// their steps matters. Expected versions are read from /usr/bin/chromium at run time, which ties
// the tests to no particular release but needs that browser on the machine.
class Detection : public TempHome {
 protected:
  HeadlessAppHandle app;

  // A record as an installation writes it.
  void write_record(const std::string& chrome_version, const fs::path& driver) {
    // Chrome and the driver get the same version text. It goes through the manager's own
    // serializer, so the record has the layout the manager reads.
    write_file(driver_dir() / "installation.json",
               ChromeDriverManager::serialize_installation(
                   {chrome_version, chrome_version, driver.string(), "2025-03-01T09:30:12+00:00"}));
  }
  std::string chromium_version() {
    return ChromeDriverManager::get_chrome_version("/usr/bin/chromium");
  }
};

TEST_F(Detection, ChromeVersionFromItsOutput) {
  struct Case {
    std::string body;
    std::string result;  // the version, or the failure text
  } cases[] = {
      {"printf 'Google Chrome 120.0.6099.109 \\n'", "120.0.6099.109"},
      {"echo 'Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)'", "156.0.8078.149"},
      {"echo '   '", "Empty version output from Chrome"},
      {"printf 'Chrome \\377\\376 1.2.3\\n'", "Failed to parse Chrome version output: invalid utf-8 sequence in the output"},
      // the exit status and standard error are not looked at
      {"echo 'Google Chrome 99.0.1.2'; echo 'warning' >&2; exit 3", "99.0.1.2"},
      // the arguments are those of a headless version query
      {"[ \"$*\" = '--version --no-sandbox --disable-gpu --headless' ] && echo 'Chrome 1.2.3.4' || echo 'Chrome 0.0'",
       "1.2.3.4"},
  };
  // Gives each case a script of its own: chrome0, chrome1 and so on.
  int n = 0;
  for (const auto& c : cases) {
    fs::path chrome = script("chrome" + std::to_string(n++), c.body);
    // Holds either the version or the failure text, so one comparison serves both kinds of case.
    std::string got;
    try {
      got = ChromeDriverManager::get_chrome_version(chrome);
    } catch (const ProvisioningError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.body;
  }
  try {
    ChromeDriverManager::get_chrome_version(root_ / "missing-chrome");
    ADD_FAILURE();
  } catch (const ProvisioningError& e) {
    // rfind from position 0 is a prefix test; whatever follows the system's message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to get Chrome version: No such file or directory", 0), 0u) << e.what();
  }
}

TEST_F(Detection, ChromeThatNeverAnswersIsStoppedAtTheTimeLimit) {
  // exec replaces the shell with sleep, so the process started for the query is the sleeping one
  // and no child is left behind when it is stopped.
  fs::path chrome = script("hanging-chrome", "exec sleep 120");
  // A steady clock is not moved by changes of the system time. The bound of 100 s below leaves 80
  // s of slack for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  try {
    ChromeDriverManager::get_chrome_version(chrome);
    ADD_FAILURE();
  } catch (const ProvisioningError& e) {
    EXPECT_STREQ(e.what(), "Failed to get Chrome version: no answer within 20 seconds");
  }
  // Ended by the 20 s limit, not by the script's own end after 120 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
}

TEST_F(Detection, GoogleChromeBeforeChromiumAndNotFound) {
  fs::path google = script("google-chrome", "echo 'Google Chrome 120.0.6099.109'");
  fs::path chromium = script("chromium", "echo 'Chromium 119.0.1.1'");
  // Candidates are tried in the order given; a missing path is skipped and the next one is taken.
  EXPECT_EQ(ChromeDriverManager::find_chrome_executable({google, chromium}), google);
  EXPECT_EQ(ChromeDriverManager::find_chrome_executable({root_ / "none", chromium}), chromium);
  // A browser that another account could have put there is passed over.
  const fs::path shared = root_ / "shared";
  fs::create_directories(shared);
  // Opens the folder to writing by every account. The file copied into it is the script accepted
  // above, so its place is what rules it out.
  fs::permissions(shared, fs::perms::all);
  const fs::path planted = shared / "google-chrome";
  fs::copy_file(google, planted);
  EXPECT_EQ(ChromeDriverManager::find_chrome_executable({planted, chromium}), chromium);
  try {
    // Finding no browser is thrown as an error, not returned as a result with chrome_found false.
    ChromeDriverManager::detect_chrome(app, {root_ / "none"});
    ADD_FAILURE();
  } catch (const ProvisioningError& e) {
    EXPECT_STREQ(e.what(), "Chrome not found on system");
  }
  auto result = ChromeDriverManager::detect_chrome(app, {google, chromium});
  EXPECT_TRUE(result.chrome_found);
  EXPECT_EQ(result.version, "120.0.6099.109");
  EXPECT_EQ(result.path, google);
  EXPECT_FALSE(result.chromedriver_installed);
  // any detection creates the driver folder
  EXPECT_TRUE(fs::is_directory(driver_dir()));
}

TEST_F(Detection, InstallationInfoStates) {
  const std::string version = chromium_version();
  ASSERT_FALSE(version.empty());
  auto info = [&] { return call(&commands::get_chromedriver_installation_info); };
  // Compares the whole answer as text; the label tells which step of the sequence failed.
  auto expect = [&](const char* what, json expected) {
    EXPECT_EQ(info().dump(), expected.dump()) << what;
  };
  fs::path driver = driver_dir() / "chromedriver";

  expect("no record, no driver",
         {{"is_installed", false}, {"chromedriver_version", nullptr}, {"chrome_version", version}, {"needs_update", true}});

  write_file(driver, "binary");
  // The version of a driver is known only from the record, so without one it is "unknown" and an
  // update is due.
  expect("driver without record",
         {{"is_installed", true}, {"chromedriver_version", "unknown"}, {"chrome_version", version}, {"needs_update", true}});

  // The versions now agree, but the file was written as plain text without permission to execute,
  // which alone keeps needs_update true.
  write_record(version, driver);
  expect("record of this Chrome, its driver not executable",
         {{"is_installed", true}, {"chromedriver_version", version}, {"chrome_version", version}, {"needs_update", true}});
  // Adds the execute permission, the only difference between the state above and the next one.
  fs::permissions(driver, fs::perms::owner_all);
  expect("record of this Chrome",
         {{"is_installed", true}, {"chromedriver_version", version}, {"chrome_version", version}, {"needs_update", false}});
  EXPECT_EQ(call(&commands::check_chromedriver_needs_update), json(false));

  // same major.minor.build is still an update: the texts differ
  std::string other = version.substr(0, version.rfind('.') + 1) + "1";
  // A version already ending in .1 would come out unchanged, so it gets a 0 and ends in .10.
  if (other == version) other += "0";
  write_record(other, driver);
  expect("record of another Chrome",
         {{"is_installed", true}, {"chromedriver_version", other}, {"chrome_version", version}, {"needs_update", true}});
  EXPECT_EQ(call(&commands::check_chromedriver_needs_update), json(true));

  // The driver in the usual folder is still there and executable, yet is_installed is false: the
  // path in the record decides.
  write_record(version, root_ / "gone" / "chromedriver");
  expect("record whose driver is gone",
         {{"is_installed", false}, {"chromedriver_version", version}, {"chrome_version", version}, {"needs_update", true}});

  // a broken record counts as none
  write_file(driver_dir() / "installation.json", "{\"chrome_version\": \"1\"");
  // The record lacks its closing brace. The answer is the one for a driver without a record, even
  // though the driver is executable by now.
  expect("broken record",
         {{"is_installed", true}, {"chromedriver_version", "unknown"}, {"chrome_version", version}, {"needs_update", true}});
}

TEST_F(Detection, DetectChromeInstallationAnswersChromeInfo) {
  auto info = call(&commands::detect_chrome_installation);
  // The path is fixed, so the test needs a machine on which detection settles on
  // /usr/bin/chromium.
  EXPECT_EQ(info.dump(), json({{"version", chromium_version()}, {"path", "/usr/bin/chromium"}, {"is_installed", true}}).dump());
}

TEST_F(Detection, InstallationPathTexts) {
  EXPECT_EQ(rejection(&commands::get_chromedriver_installation_path),
            "ChromeDriver installation not found: ChromeDriver not installed");
  // The object is 93 characters long, and column 93 is its closing brace, where it ends without
  // the missing field.
  write_file(driver_dir() / "installation.json",
             R"({"chrome_version":"1","chromedriver_version":"2","chromedriver_path":"/nowhere/chromedriver"})");
  EXPECT_EQ(rejection(&commands::get_chromedriver_installation_path),
            "ChromeDriver installation not found: Failed to parse installation file: missing field `installed_at` at "
            "line 1 column 93");
  // These two bytes cannot occur in UTF-8, so the failure is reported as one of reading, before
  // any parsing.
  write_file(driver_dir() / "installation.json", "\xff\xfe{}");
  EXPECT_EQ(rejection(&commands::get_chromedriver_installation_path),
            "ChromeDriver installation not found: Failed to read installation file: stream did not contain valid UTF-8");
  fs::remove(driver_dir() / "installation.json");
  // A folder under the record's name makes reading fail with a system error. The file has to be
  // removed first, since a folder cannot be created over it.
  fs::create_directories(driver_dir() / "installation.json");
  EXPECT_EQ(rejection(&commands::get_chromedriver_installation_path).rfind(
                "ChromeDriver installation not found: Failed to read installation file: Is a directory", 0),
            0u);
  // The folder is empty, so a plain remove clears the name for the file written next.
  fs::remove(driver_dir() / "installation.json");
  write_file(driver_dir() / "chromedriver", "x");
  // The versions play no part in this answer, which gives only the recorded path and whether a
  // file is there.
  write_file(driver_dir() / "installation.json",
             ChromeDriverManager::serialize_installation({"1", "2", (driver_dir() / "chromedriver").string(), "t"}));
  EXPECT_EQ(call(&commands::get_chromedriver_installation_path),
            json("ChromeDriver path: " + (driver_dir() / "chromedriver").string() + ", exists: true"));
}

TEST_F(Detection, DriverFolderThatCannotBeCreated) {
  // A file where the application data folder should be.
  write_file(data_ / "com.quenvart", "not a folder");
  // Only the start of the text is fixed; the reason behind it comes from the system. The update
  // check below is rejected in the same way.
  const std::string text = rejection(&commands::get_chromedriver_installation_info);
  EXPECT_EQ(text.rfind("Failed to create chromedriver directory: ", 0), 0u) << text;
  EXPECT_EQ(rejection(&commands::check_chromedriver_needs_update).rfind("Failed to create chromedriver directory: ", 0), 0u);
}

TEST_F(Detection, DebugAppDataPaths) {
  write_file(driver_dir() / "chromedriver", "x");
  // Hides the fixture's app handle within this test.
  const std::string app = (data_ / "com.quenvart").string();
  const std::string driver = app + "/chromedriver/chromedriver";
  // The local and the roaming folder are both data_ here, so the two possible paths are the same,
  // and the single file written above makes all three entries exist.
  EXPECT_EQ(call(&commands::debug_app_data_paths),
            json("Wkshell app data dir: " + app + "\nChromeDriver dir: " + app + "/chromedriver\nChromeDriver path: " +
                 driver + " (exists: true)\nLocal data dir: " + data_.string() + "\nRoaming data dir: " + data_.string() +
                 "\nPossible path 1: " + driver + " (exists: true)\nPossible path 2: " + driver + " (exists: true)"));
}

}  // namespace
}  // namespace quenvart::chrome_manager
