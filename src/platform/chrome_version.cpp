/*
 * Asks an executable for its version text and reports a failed or unanswered run as a
 * ProcessError.
 */
#include "platform/chrome_version.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace quenvart::platform {

std::string chrome_version_output(const std::filesystem::path& chrome, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {chrome.string(), "--version"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  RunResult run;
  try {
    run = run_capture(argv, kChromeVersionTimeLimit);
  } catch (const std::exception& e) {
    throw ProcessError(fmt::format("Failed to get Chrome version: {}", e.what()));
  }
  // A timeout comes back as a flag in the result, not as an exception; without this check, cut-off
  // output would be returned as the answer.
  if (run.timed_out)
    throw ProcessError(
        fmt::format("Failed to get Chrome version: no answer within {} seconds", kChromeVersionTimeLimit.count()));
  return std::move(run.out);
}

}  // namespace quenvart::platform
