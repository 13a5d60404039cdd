// The engine's view of Chrome and ChromeDriver: where the Chrome executable
// is, which version it is, where a ChromeDriver executable is installed, and
// the stop of the running driver service.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "error.hpp"

namespace quenvart::scrapper {

class ChromeManagerError : public Error {
 public:
  explicit ChromeManagerError(const std::string& what) : Error(what) {}
};

// One place where an executable may be: a name looked up on PATH, or a path
// that counts when anything exists there (for a driver, only when it is
// ours alone).
struct ExecutableCandidate {
  enum class Kind { PathLookup, FixedPath } kind;
  std::string value;
};

class ChromeManager {
 public:
  // google-chrome, google-chrome-stable, chromium and chrome on PATH, then the
  // fixed application paths.
  static std::vector<ExecutableCandidate> chrome_candidates();
  // chromedriver on PATH, then the fixed system paths.
  static std::vector<ExecutableCandidate> chromedriver_candidates();

  // Throws "Chrome binary not found on system. Please install Google Chrome or Chromium."
  static std::filesystem::path detect_chrome_binary(
      const std::vector<ExecutableCandidate>& candidates = chrome_candidates());
  // Runs Chrome with --version (time-limited); "unknown" when it prints no
  // version. Throws "Failed to get Chrome version: {}" when it cannot run.
  static std::string get_chrome_version(const std::vector<ExecutableCandidate>& candidates = chrome_candidates());
  // The first candidate that is ours alone (platform/trust.hpp), as an
  // absolute path. Throws "ChromeDriver not found. Please install
  // ChromeDriver or ensure it's in your PATH."
  static std::filesystem::path get_chromedriver_path(
      const std::vector<ExecutableCandidate>& candidates = chromedriver_candidates());

  // Takes the running ChromeDriver out of the driver service's slot and kills
  // it without waiting; does nothing when none runs. Never fails.
  static void stop_chromedriver();
};

}  // namespace quenvart::scrapper
