// The driver-provisioning commands: detection and the installation record,
// the installation, and the driver service.
#include "chrome_manager/commands.hpp"


#include <fmt/format.h>

#include "chrome_manager/internal.hpp"
#include "chrome_manager/manager.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace quenvart::chrome_manager::commands {

namespace {

using detail::debug_optional;
using detail::debug_quote;

using platform::console::out;

std::string debug_form(const ChromeInfo& i) {
  // Doubled braces are fmt's escape for literal ones; single braces take the arguments.
  return fmt::format("ChromeInfo {{ version: {}, path: {}, is_installed: {} }}", debug_quote(i.version),
                     debug_quote(i.path), i.is_installed);
}

std::string debug_form(const ChromeDriverInstallation& r) {
  return fmt::format(
      "ChromeDriverInstallation {{ chrome_version: {}, chromedriver_version: {}, chromedriver_path: {}, "
      "installed_at: {} }}",
      debug_quote(r.chrome_version), debug_quote(r.chromedriver_version), debug_quote(r.chromedriver_path),
      debug_quote(r.installed_at));
}

// Keeps an absent path absent, so that the log line can tell it from an empty one.
std::optional<std::string> path_text(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return platform::path_utf8(*p);
}

}  // namespace

// When the search finds no usable browser, it throws, and the caller gets a CommandError. The "no
// Chrome found" reply is left for a browser file that vanishes between the search and
// detect_chrome's second look at it.
json detect_chrome_installation(CommandCall& call) {
  out("Starting Chrome installation detection command...\n");
  ChromeDetectionResult result;
  try {
    result = ChromeDriverManager::detect_chrome(call.app_handle());
  } catch (const ProvisioningError& e) {
    out(fmt::format("Chrome detection error: {}\n", e.what()));
    throw CommandError(e.what());
  }
  out(fmt::format("Chrome detection result: chrome_found={}, version={}, path={}\n", result.chrome_found,
                  debug_optional(result.version), debug_optional(path_text(result.path))));
  ChromeInfo info;
  if (result.chrome_found) {
    // detect_chrome fills in version and path before it sets chrome_found, so the fallbacks matter
    // only if that order changes.
    info.version = result.version.value_or("unknown");
    info.path = result.path ? platform::path_utf8(*result.path) : std::string();
    info.is_installed = true;
    out(fmt::format("Returning Chrome info: {}\n", debug_form(info)));
  } else {
    out(fmt::format("Returning no Chrome found: {}\n", debug_form(info)));
  }
  return record::write(info);
}

// Answers from the best evidence at hand: first the installation record, then a bare executable in
// the driver folder, then neither. Failing to detect the browser is an error, but a missing or
// unreadable record is not.
json get_chromedriver_installation_info(CommandCall& call) {
  const AppHandle& app = call.app_handle();
  out("Getting ChromeDriver installation info...\n");
  ChromeDetectionResult result;
  try {
    result = ChromeDriverManager::detect_chrome(app);
  } catch (const ProvisioningError& e) {
    out(fmt::format("Error detecting Chrome: {}\n", e.what()));
    throw CommandError(e.what());
  }
  ChromeDriverInstallationInfo info;
  if (!result.chrome_found) {
    out("Chrome not found during installation info check\n");
    // Without a browser there is no version to match a driver against, so the driver fields keep
    // their defaults.
    info.needs_update = true;
    return record::write(info);
  }
  out(fmt::format("Chrome version for installation info: {}\n", debug_optional(result.version)));
  info.chrome_version = result.version;
  const std::string chrome_version = result.version.value_or("");
  // Catches its own failures. If one escaped inside the try below, the outer handler would take it
  // for a missing record and drop the record just read.
  auto needs_update = [&] {
    try {
      return ChromeDriverManager::needs_chromedriver_update(app, chrome_version);
    } catch (const ProvisioningError&) {
      return true;
    }
  };
  try {
    // Throws alike for a record that is missing, unreadable or malformed; each case goes on to the
    // bare executable below.
    const ChromeDriverInstallation record = ChromeDriverManager::get_chromedriver_installation(app);
    out(fmt::format("Found ChromeDriver installation: {}\n", debug_form(record)));
    info.needs_update = needs_update();
    out(fmt::format("ChromeDriver needs update: {}\n", info.needs_update));
    // Asks for presence, while needs_update also asks whether the file may be executed. A driver
    // that lost its execute permission is therefore reported as installed and in need of an
    // update.
    info.is_installed = detail::path_present(record.chromedriver_path);
    info.chromedriver_version = record.chromedriver_version;
    return record::write(info);
  } catch (const ProvisioningError& e) {
    out(fmt::format("No ChromeDriver installation found: {}\n", e.what()));
  }
  // This call is outside the try, so a driver folder that cannot be located or created leaves the
  // handler as a ProvisioningError.
  const fs::path direct = ChromeDriverManager::get_chromedriver_dir(app) / "chromedriver";
  if (!detail::path_present(direct)) {
    info.needs_update = true;
    return record::write(info);
  }
  out(fmt::format("Found ChromeDriver executable without installation record at: {}\n", direct.string()));
  info.is_installed = true;
  info.chromedriver_version = "unknown";
  // With no readable record the check answers true, because nothing tells which Chrome version
  // this executable was installed for.
  info.needs_update = needs_update();
  return record::write(info);
}

// Fails only when the record cannot be had. A record whose driver file is gone still gives a
// normal reply, ending in "exists: false".
json get_chromedriver_installation_path(CommandCall& call) {
  try {
    const auto record = ChromeDriverManager::get_chromedriver_installation(call.app_handle());
    return fmt::format("ChromeDriver path: {}, exists: {}", record.chromedriver_path,
                       detail::path_present(record.chromedriver_path));  // read from JSON: valid UTF-8
  } catch (const ProvisioningError& e) {
    throw CommandError(fmt::format("ChromeDriver installation not found: {}", e.what()));
  }
}

// Unlike the two handlers above that detect Chrome, this one does not convert a ProvisioningError
// from detection or from the check; it passes to the caller as it is.
json check_chromedriver_needs_update(CommandCall& call) {
  const auto result = ChromeDriverManager::detect_chrome(call.app_handle());
  if (!result.chrome_found) return true;
  return ChromeDriverManager::needs_chromedriver_update(call.app_handle(), result.version.value_or(""));
}

// Joins the driver paths by hand instead of calling get_chromedriver_dir, which would create the
// folder and so change what is being reported.
json debug_app_data_paths(CommandCall& call) {
  const auto app_dir = call.app_handle().app_data_dir();
  if (!app_dir) throw CommandError("Failed to get app data directory: no home folder or data folder is set");
  const fs::path driver_dir = *app_dir / "chromedriver";
  const fs::path driver = driver_dir / "chromedriver";
  const auto local = platform::local_data_dir();
  const auto data = platform::user_data_dir();
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Wkshell app data dir: {}", app_dir->string()));
  lines.push_back(fmt::format("ChromeDriver dir: {}", driver_dir.string()));
  lines.push_back(fmt::format("ChromeDriver path: {} (exists: {})", driver.string(), detail::path_present(driver)));
  lines.push_back(fmt::format("Local data dir: {}", local ? local->string() : std::string("Not found")));
  lines.push_back(fmt::format("Roaming data dir: {}", data ? data->string() : std::string("Not found")));
  // The labels 1 and 2 belong to the two kinds of folder and are not a running count: without a
  // local folder the list starts at "Possible path 2".
  if (local) {
    const fs::path p = *local / "com.quenvart" / "chromedriver" / "chromedriver";
    lines.push_back(fmt::format("Possible path {}: {} (exists: {})", 1, p.string(), detail::path_present(p)));
  }
  if (data) {
    const fs::path p = *data / "com.quenvart" / "chromedriver" / "chromedriver";
    lines.push_back(fmt::format("Possible path {}: {} (exists: {})", 2, p.string(), detail::path_present(p)));
  }
  // File names are bytes and need not be UTF-8, but a JSON string must be, so the joined text is
  // converted before it becomes the reply.
  return detail::lossy_utf8(fmt::format("{}", fmt::join(lines, "\n")));
}

// Detects Chrome afresh, so the driver is fetched for the browser present now and not for a
// recorded version. A failure is always an exception: the reply is true or there is none.
json download_chromedriver_for_chrome(CommandCall& call) {
  const auto result = ChromeDriverManager::detect_chrome(call.app_handle());
  if (!result.chrome_found) throw ProvisioningError("Chrome not installed");
  // Must come before the dereference below, which is undefined on an empty optional.
  if (!result.version) throw ProvisioningError("Could not determine Chrome version");
  ChromeDriverManager::download_chromedriver(call.app_handle(), *result.version);
  return true;
}

// The service functions take no application handle, so the call is unused here and in the four
// handlers that follow. Their results become the JSON reply unchanged, and their exceptions pass
// through.
json start_chromedriver_service(CommandCall&) {
  return ChromeDriverManager::start_chromedriver_service();
}

json stop_chromedriver_service(CommandCall&) {
  return ChromeDriverManager::stop_chromedriver_service();
}

json get_chromedriver_status(CommandCall&) {
  return ChromeDriverManager::get_chromedriver_service_status();
}

json get_chromedriver_service_url(CommandCall&) {
  return ChromeDriverManager::get_chromedriver_service_url();
}

json ensure_chromedriver_running(CommandCall&) {
  return ChromeDriverManager::ensure_chromedriver_service_running();
}

}  // namespace quenvart::chrome_manager::commands
