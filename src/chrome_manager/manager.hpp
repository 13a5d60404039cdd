// Driver provisioning: Chrome detection and version, the driver folder with
// its installation record "installation.json", the download and installation
// of the ChromeDriver that matches Chrome (Chrome for Testing list), and the
// local driver service.
//
// Every operation throws ProvisioningError or ServiceError, whose what() is
// the text the caller shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"
#include "app.hpp"
#include "platform/loopback_front.hpp"
#include "chrome_manager/driver_network.hpp"
#include "platform/private_network.hpp"
#include "platform/process.hpp"
#include "record/record.hpp"

namespace quenvart::chrome_manager {

// A failure of detection or installation; what() is the caller's text.
class ProvisioningError : public Error {
 public:
  explicit ProvisioningError(const std::string& what) : Error(what) {}
};

// A failure of a driver-service operation; what() is the caller's text.
class ServiceError : public Error {
 public:
  explicit ServiceError(const std::string& what) : Error(what) {}
};

struct ChromeDetectionResult {
  bool chrome_found = false;
  std::optional<std::string> version;
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> chromedriver_path;
  bool chromedriver_installed = false;
};

// What detect_chrome_installation answers.
struct ChromeInfo {
  std::string version;
  std::string path;
  bool is_installed = false;
};

// What get_chromedriver_installation_info answers.
struct ChromeDriverInstallationInfo {
  bool is_installed = false;
  std::optional<std::string> chromedriver_version;
  std::optional<std::string> chrome_version;
  bool needs_update = false;
};

// The installation record kept in "installation.json".
struct ChromeDriverInstallation {
  std::string chrome_version;
  std::string chromedriver_version;
  std::string chromedriver_path;
  std::string installed_at;
};

// One download item of the Chrome for Testing list.
struct ChromeDriverPlatform {
  std::string platform;
  std::string url;
};

// The driver version chosen from the list for a Chrome version.
struct ChromeDriverChoice {
  std::string version;
  ChromeDriverPlatform download;
  unsigned priority = 0;  // 0 exact, 1 same major.minor.build, 2 same major.minor, 3 same major
};

// One running driver service. Its output goes to /dev/null.
//
// The driver itself listens on a hidden port of 127.0.0.1 and serves only
// under a secret path; `port` is the port of the service, where `front`
// listens and passes on what local programs send, but nothing that a web
// page sends (platform/loopback_front.hpp). Discarding the record closes the
// front.
//
// Where the system allows it, the driver runs in a private network of its
// own (platform/private_network.hpp): nothing outside it can reach the
// driver's port, pages and other accounts included. The front reaches in
// through sockets made there; the driver starts its browsers through the
// `relay`, in the user's own network, and reaches a browser of ours on a
// debugging port through a `bridge` (both chrome_manager/driver_network.hpp). Without a private network (`network`
// null) the driver's port is one that browsers refuse to send to.
struct ChromeDriverProcess {
  platform::Child child;
  std::uint16_t port = 0;
  std::shared_ptr<platform::LoopbackFront> front;
  std::shared_ptr<platform::PrivateNetwork> network;
  std::shared_ptr<BrowserRelay> relay;
  std::vector<std::shared_ptr<PortBridge>> bridges;
};

// Builds the list of places where a driver executable may be; entries may be
// empty (a folder that cannot be determined). Called under the service slot's
// lock at every start.
using DriverCandidates = std::function<std::vector<std::filesystem::path>()>;

// How a start of the driver service goes.
struct ServiceOptions {
  // Where a driver may be; empty: the production list (driver_candidate_paths()).
  DriverCandidates candidates;
  // Whether the driver may run in a private network (tests switch it off to
  // show what it guards against).
  bool private_network = true;
};

// A start's or an ensure's answer: the text, and the service's port, which
// the text names only for a fresh start.
struct ServiceAnswer {
  std::string text;
  std::uint16_t port = 0;
};

// The download platform of this build ("linux64" on x86-64 Linux).
std::string target_platform();

class ChromeDriverManager {
 public:
  // ---- Chrome detection and the installation record ----

  // Fixed places of the Chrome executable, Google Chrome first.
  static std::vector<std::filesystem::path> chrome_candidate_paths();
  // The first candidate at which anything exists; "Chrome not found on system".
  static std::filesystem::path find_chrome_executable(
      const std::vector<std::filesystem::path>& candidates = chrome_candidate_paths());
  // Runs Chrome with --version (time-limited) and reads the version.
  static std::string get_chrome_version(const std::filesystem::path& chrome);
  // <application data folder>/chromedriver, created when missing.
  static std::filesystem::path get_chromedriver_dir(const AppHandle& app);
  static ChromeDriverInstallation get_chromedriver_installation(const AppHandle& app);
  static bool needs_chromedriver_update(const AppHandle& app, const std::string& chrome_version);
  static ChromeDetectionResult detect_chrome(
      const AppHandle& app, const std::vector<std::filesystem::path>& candidates = chrome_candidate_paths());

  // Reads the record's text (an object with the four keys in any order, or an
  // array of the four texts). Throws record::ReadError with the reader's
  // message and its line and column.
  static ChromeDriverInstallation parse_installation(const std::string& text);
  // The record as "installation.json" holds it: two-blank indentation, no
  // final newline.
  static std::string serialize_installation(const ChromeDriverInstallation& record);

  // ---- Download and installation ----

  // The Chrome for Testing endpoint: $QUENVART_CFT_BASE_URL, else the public one.
  static std::string cft_base_url();
  // A download (the list or the archive) fails when no byte has arrived for
  // this long; the archive has no other time limit.
  static constexpr std::chrono::milliseconds kStallLimit{30'000};
  // The archive fails when it comes slower than `bytes_per_second` for
  // `period` on end: a trickle of a byte now and then never trips the stall
  // limit.
  struct SlowLimit {
    long bytes_per_second = 0;
    std::chrono::seconds period{0};
  };
  static constexpr SlowLimit kSlowLimit{1024, std::chrono::seconds(60)};
  // Fetches the list and chooses the driver for the Chrome version.
  static ChromeDriverChoice get_chromedriver_version(const std::string& chrome_version,
                                                     const std::string& base_url = cft_base_url(),
                                                     std::chrono::milliseconds stall_limit = kStallLimit);
  // The matching rules on a list that was read already.
  static ChromeDriverChoice select_chromedriver(const json& list, const std::string& chrome_version,
                                                const std::string& platform = target_platform());
  // The target is written only once the whole body has arrived.
  static void download_file(const std::string& url, const std::filesystem::path& target,
                            std::chrono::milliseconds stall_limit = kStallLimit, SlowLimit slow_limit = kSlowLimit);
  static void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);
  static std::filesystem::path find_file_recursive(const std::filesystem::path& dir, const std::string& name);
  static std::filesystem::path find_chromedriver_executable(const std::filesystem::path& dir);
  static std::string get_chromedriver_filename() { return "chromedriver"; }
  // Checks an unpacked driver before it is installed: an executable of this
  // machine's format whose --version names ChromeDriver and `version`.
  static void verify_chromedriver(const std::filesystem::path& driver, const std::string& version);
  // The whole installation for a Chrome version; returns the written record.
  static ChromeDriverInstallation download_chromedriver(const AppHandle& app, const std::string& chrome_version,
                                                        const std::string& base_url = cft_base_url(),
                                                        std::chrono::milliseconds stall_limit = kStallLimit,
                                                        SlowLimit slow_limit = kSlowLimit);

  // ---- The driver service (the slot CHROMEDRIVER_MANAGER) ----
  //
  // Every operation first looks whether the recorded driver has ended on its
  // own; such a driver is reaped and taken out of the slot, so status and
  // address never report a dead driver and ensure starts a new one. When a
  // recorded driver ends, for whatever reason, the browsers its sessions
  // started are ended too (OwnedBrowsers).

  // "✅ ChromeDriver started successfully on port {}", or
  // "ChromeDriver is already running", with the service's port.
  static ServiceAnswer start_chromedriver(const ServiceOptions& options = {});
  static std::string start_chromedriver_service(const ServiceOptions& options = {});
  // "ChromeDriver stopped successfully" / "ChromeDriver was not running".
  static std::string stop_chromedriver_service();
  // "ChromeDriver is running on port {}" / "ChromeDriver is not running".
  static std::string get_chromedriver_service_status();
  // "http://127.0.0.1:{}"; throws "ChromeDriver service is not running".
  static std::string get_chromedriver_service_url();
  // "ChromeDriver is already running" with the running service's port, or
  // what a start answers.
  static ServiceAnswer ensure_chromedriver(const ServiceOptions& options = {});
  static std::string ensure_chromedriver_service_running(const ServiceOptions& options = {});

  // The driver of the service on `port` has stopped answering (a request
  // and then its status went unanswered): it is stopped and taken out of the
  // slot, as a driver that ended, so status says it is not running and the
  // next start or ensure starts a new one. False when the slot holds no
  // driver on that port (it ended, or a new one took its place).
  static bool end_unanswering(std::uint16_t port, const std::string& why);

  // Takes the recorded driver out of the slot (the slot is empty afterwards)
  // without stopping it; the caller kills it. Throws ServiceError
  // "Failed to acquire lock: {}" when the slot is broken.
  static std::optional<ChromeDriverProcess> take_chromedriver_process();

  // When the running driver is in a private network: the program that it
  // must start as its browser, which then starts `chrome` (now allowed) in
  // our own network. None when the driver runs in ours, or does not run.
  static std::optional<std::filesystem::path> browser_relay(const std::filesystem::path& chrome);
  // Makes `address`, the debugging socket of `browser`, reachable at the
  // same address from the driver's private network (to attach to that
  // browser); nothing to do without one.
  static void bridge_to_driver(const platform::TcpAddress& address, platform::StartedProcess browser);

  // The production candidate list: the installation folder's executable, the
  // sweep of data-folder names, then the fixed system paths.
  static std::vector<std::filesystem::path> driver_candidate_paths();

  // The port range that a start probes, first to last inclusive.
  static constexpr std::uint16_t kFirstPort = 9515;
  static constexpr std::uint16_t kLastPort = 9599;
};

}  // namespace quenvart::chrome_manager

namespace quenvart::record {
template <>
struct SchemaOf<chrome_manager::ChromeInfo> {
  static const Schema<chrome_manager::ChromeInfo>& get();
};
template <>
struct SchemaOf<chrome_manager::ChromeDriverInstallationInfo> {
  static const Schema<chrome_manager::ChromeDriverInstallationInfo>& get();
};
template <>
struct SchemaOf<chrome_manager::ChromeDriverInstallation> {
  static const Schema<chrome_manager::ChromeDriverInstallation>& get();
};
}  // namespace quenvart::record
