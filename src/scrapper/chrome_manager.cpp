#include "scrapper/chrome_manager.hpp"

#include <fmt/format.h>

#include "chrome_manager/service.hpp"
#include "logging.hpp"
#include "platform/chrome_version.hpp"
#include "platform/console.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/trust.hpp"
#include "platform/utf8.hpp"

namespace fs = std::filesystem;

namespace quenvart::scrapper {

namespace {

// The first candidate that is there and ours alone: a program (Chrome, the
// driver) that another account owns or can change, or that sits where one
// can put it (a shared folder on PATH, a working folder that others may
// write), is never taken. What is found is made absolute once, so the path
// checked is the path answered. A candidate passed over is named in the log
// with the reason.
std::optional<fs::path> first_trusted(const std::vector<ExecutableCandidate>& candidates, const char* program) {
  for (const auto& c : candidates) {
    std::optional<fs::path> found;
    if (c.kind == ExecutableCandidate::Kind::PathLookup) {
      found = platform::find_on_path(c.value);
    } else if (platform::path_present(c.value)) {
      found = fs::path(c.value);
    }
    if (!found) continue;
    const auto file = platform::absolute_once(*found);
    if (!file) continue;
    if (const auto why = platform::why_untrusted(*file)) {
      log_warn(fmt::format("{} at {} passed over: {}", program, file->string(), *why));
      continue;
    }
    return file;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ExecutableCandidate> ChromeManager::chrome_candidates() {
  using K = ExecutableCandidate::Kind;
  std::vector<ExecutableCandidate> candidates = {
      {K::PathLookup, "google-chrome"}, {K::PathLookup, "google-chrome-stable"}, {K::PathLookup, "chromium"},
      {K::PathLookup, "chrome"}};
  for (const auto& path : platform::chrome_application_paths()) candidates.push_back({K::FixedPath, path});
  return candidates;
}

std::vector<ExecutableCandidate> ChromeManager::chromedriver_candidates() {
  using K = ExecutableCandidate::Kind;
  return {{K::PathLookup, "chromedriver"},
          {K::FixedPath, "/usr/local/bin/chromedriver"},
          {K::FixedPath, "/opt/homebrew/bin/chromedriver"},
          {K::FixedPath, "/usr/bin/chromedriver"},
          {K::FixedPath, "./chromedriver"}};
}

fs::path ChromeManager::detect_chrome_binary(const std::vector<ExecutableCandidate>& candidates) {
  if (auto found = first_trusted(candidates, "Chrome")) return *found;
  throw ChromeManagerError("Chrome binary not found on system. Please install Google Chrome or Chromium.");
}

std::string ChromeManager::get_chrome_version(const std::vector<ExecutableCandidate>& candidates) {
  const fs::path chrome = detect_chrome_binary(candidates);
  std::string output;
  try {
    output = platform::chrome_version_output(chrome);
  } catch (const platform::ProcessError& e) {
    throw ChromeManagerError(e.what());
  }
  return platform::parse_chrome_version(platform::lossy_utf8(output)).value_or("unknown");
}

fs::path ChromeManager::get_chromedriver_path(const std::vector<ExecutableCandidate>& candidates) {
  if (auto found = first_trusted(candidates, "ChromeDriver")) return *found;
  throw ChromeManagerError("ChromeDriver not found. Please install ChromeDriver or ensure it's in your PATH.");
}

void ChromeManager::stop_chromedriver() {
  std::optional<chrome_manager::ChromeDriverProcess> process;
  try {
    process = chrome_manager::ChromeDriverManager::take_chromedriver_process();
  } catch (const std::exception&) {
    return;  // a broken slot: nothing can be taken out of it
  }
  if (!process) return;
  try {
    process->child.kill();
    platform::console::out("ChromeDriver process terminated\n");
  } catch (const std::exception& e) {
    platform::console::eprint("Failed to kill ChromeDriver process: {}\n", e.what());
  }
  // Dropping the record hands the child to the background reaper; the stop
  // does not wait for it.
}

}  // namespace quenvart::scrapper
