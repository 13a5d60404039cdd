// The local ChromeDriver service: one process-wide slot (CHROMEDRIVER_MANAGER)
// holding at most one running driver, started on the first free port from
// 9515 to 9599 on 127.0.0.1.
//
// Every operation answers with a short text or throws std::runtime_error with
// the failure's text. The texts are read by the engine: a fresh start ends
// with "port " and the port number; the service address is
// "http://127.0.0.1:" and the port, nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quenvart::chrome_manager {

// A failure of a driver-service operation; what() is the text for the caller.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One running driver service. Its output goes to /dev/null.
struct ChromeDriverProcess {
  platform::Child child;
  std::uint16_t port = 0;
};

// Builds the list of places where a driver executable may be; entries may be
// empty (a folder that cannot be determined). Called under the slot's lock at
// every start.
using DriverCandidates = std::function<std::vector<std::filesystem::path>()>;

class ChromeDriverManager {
 public:
  // "✅ ChromeDriver started successfully on port {}", or
  // "ChromeDriver is already running". An empty `candidates` means the
  // production list (driver_candidate_paths()).
  static std::string start_chromedriver_service(const DriverCandidates& candidates = {});
  // "ChromeDriver stopped successfully" / "ChromeDriver was not running".
  static std::string stop_chromedriver_service();
  // "ChromeDriver is running on port {}" / "ChromeDriver is not running".
  static std::string get_chromedriver_service_status();
  // "http://127.0.0.1:{}"; throws "ChromeDriver service is not running".
  static std::string get_chromedriver_service_url();
  // "ChromeDriver is already running", or what a start answers.
  static std::string ensure_chromedriver_service_running(const DriverCandidates& candidates = {});

  // Short names of the same operations.
  static std::string start_service(const DriverCandidates& candidates = {}) {
    return start_chromedriver_service(candidates);
  }
  static std::string stop_service() { return stop_chromedriver_service(); }
  static std::string get_status() { return get_chromedriver_service_status(); }
  static std::string get_service_url() { return get_chromedriver_service_url(); }
  static std::string ensure_running(const DriverCandidates& candidates = {}) {
    return ensure_chromedriver_service_running(candidates);
  }

  // Takes the recorded driver out of the slot (the slot is empty afterwards)
  // without stopping it; the caller kills it. Throws ServiceError
  // "Failed to acquire lock: {}" when the slot is broken.
  static std::optional<ChromeDriverProcess> take_chromedriver_process();

  // The production candidate list: the installation folder's executable, the
  // sweep of data-folder names, then the fixed system paths.
  static std::vector<std::filesystem::path> driver_candidate_paths();

  // The port range that a start probes, first to last inclusive.
  static constexpr std::uint16_t kFirstPort = 9515;
  static constexpr std::uint16_t kLastPort = 9599;
};

}  // namespace quenvart::chrome_manager
