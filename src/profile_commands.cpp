// Chrome diagnostics, the persistent browser profile and the templates page.
#include <cstdlib>

#include <fmt/format.h>

#include "commands.hpp"
#include "platform/chrome_flags.hpp"
#include "platform/open_url.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "scrapper/chrome_manager.hpp"
#include "scrapper/debugging_port.hpp"
#include "scrapper/profile.hpp"

namespace fs = std::filesystem;

namespace quenvart::commands {

constexpr const char* kDefaultTemplatesUrl = "https://quenvart.com/templates";

namespace {

using scrapper::ChromeManager;
using platform::lossy_utf8;
using platform::path_utf8;

}  // namespace

json open_templates_url(CommandCall&) {
  // The maker's templates page, unless QUENVART_TEMPLATES_URL names another.
  const char* configured = std::getenv("QUENVART_TEMPLATES_URL");
  // An empty variable counts as unset. The null test has to come first, because getenv returns
  // null for a variable that does not exist.
  const std::string url = configured && *configured ? configured : kDefaultTemplatesUrl;
  try {
    platform::open_url(url);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("Failed to open URL: {}", e.what()));
  }
  return "Templates URL opened successfully";
}

// Each lookup has its own try block, so one failure doesn't hide the other results: a missing
// driver gives chromedriver_error beside a filled chrome_path. The command itself doesn't fail for
// a lookup that throws a std::exception; the caller tells success from failure by which key of
// each pair is present.
json get_chrome_info(CommandCall&) {
  json report = json::object();
  try {
    report["chrome_path"] = path_utf8(ChromeManager::detect_chrome_binary());
  } catch (const std::exception& e) {
    report["chrome_error"] = lossy_utf8(e.what());
  }
  try {
    report["chrome_version"] = ChromeManager::get_chrome_version();
  } catch (const std::exception& e) {
    report["version_error"] = lossy_utf8(e.what());
  }
  try {
    report["chromedriver_path"] = path_utf8(ChromeManager::get_chromedriver_path());
  } catch (const std::exception& e) {
    report["chromedriver_error"] = lossy_utf8(e.what());
  }
  return report;
}

// The checks that can refuse the launch come before anything is changed: with no browser found, or
// with the port held by another program, the profile folder is not touched. Every std::exception
// from the lookup or the launch reaches the caller as a CommandError.
json open_browser_session(CommandCall&) {
  fs::path chrome;
  try {
    chrome = ChromeManager::detect_chrome_binary();
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  const fs::path profile = scrapper::browser_session_user_data_dir();
  // Chrome would take ::1 instead, and the program on 127.0.0.1 would sit in
  // the way of everything that looks for the browser there.
  if (const auto other = scrapper::another_program_at_loopback(profile, scrapper::kDebuggingPort))
    throw CommandError(fmt::format(
        "Failed to launch browser: another program is listening on {}, the port the browser needs for its "
        "remote debugging; close that program and try again",
        platform::TcpAddress{"127.0.0.1", scrapper::kDebuggingPort}.text()));
  std::error_code ec;
  scrapper::make_private_profile_folder(profile, ec);
  if (ec) throw CommandError(ec.message());
  // The profile directory named here is the "Default" folder that get_browser_session_info looks
  // into; change both together. The debugging port is the one checked above.
  std::vector<std::string> argv = {chrome.string(),
                                   fmt::format("--user-data-dir={}", profile.string()),
                                   "--profile-directory=Default",
                                   fmt::format("--remote-debugging-port={}", scrapper::kDebuggingPort),
                                   "--disable-features=VizDisplayCompositor",
                                   "--no-first-run",
                                   "--new-window"};
  // Changes argv in place, so it has to run before spawn is given the list.
  platform::add_root_chrome_flags(argv);
  try {
    // Nobody reads the browser's output: it goes to /dev/null. Neither kept
    // nor waited for: the browser lives on its own (it is the user's window)
    // and is reaped in the background when it ends.
    platform::SpawnOptions options;
    options.out = platform::Output::Null;
    options.err = platform::Output::Null;
    platform::Child child = platform::spawn(argv, options);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("Failed to launch browser: {}", e.what()));
  }
  // Says only that the process was started; a browser that exits right afterwards is not noticed
  // here.
  return "Browser session opened with persistent profile";
}

// Leaves an empty profile folder behind when there was one, and creates none when there was
// nothing to clear. Clearing twice is therefore no error.
json clear_browser_session(CommandCall&) {
  const fs::path profile = scrapper::browser_session_user_data_dir();
  if (!platform::path_present(profile)) return "Browser session cleared successfully";
  std::error_code ec;
  // Deletion is not all or nothing: when it fails midway, what was already removed stays removed,
  // and the command ends before the folder is made again.
  fs::remove_all(profile, ec);
  if (ec) throw CommandError(fmt::format("Failed to clear browser session: {}", ec.message()));
  // ec can be used again here because the check above has ruled out an error left from the
  // removal.
  scrapper::make_private_profile_folder(profile, ec);
  if (ec) throw CommandError(fmt::format("Failed to recreate browser session directory: {}", ec.message()));
  return "Browser session cleared successfully";
}

// The flags are the strings "true" and "false", not JSON booleans. The three has_ keys are left
// out altogether when there is no profile, so a reader must not count on them.
json get_browser_session_info(CommandCall&) {
  const fs::path profile = scrapper::browser_session_user_data_dir();
  json report = json::object();
  report["user_data_path"] = path_utf8(profile);
  const bool exists = platform::path_present(profile);
  report["profile_exists"] = exists ? "true" : "false";
  if (exists) {
    const fs::path def = profile / "Default";
    // These tests look only at whether the file is there, not at what it holds: a history file
    // without a single entry still gives "true".
    report["has_bookmarks"] = platform::path_present(def / "Bookmarks") ? "true" : "false";
    report["has_cookies"] = platform::path_present(def / "Cookies") ? "true" : "false";
    report["has_history"] = platform::path_present(def / "History") ? "true" : "false";
  }
  return report;
}

}  // namespace quenvart::commands
