#include "scrapper/chrome_manager.hpp"

#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "chrome_manager/internal.hpp"
#include "chrome_manager/service.hpp"
#include "platform/chrome_version.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace quenvart::scrapper {

namespace {

constexpr std::chrono::seconds kVersionTimeLimit{20};

std::optional<fs::path> first_present(const std::vector<ExecutableCandidate>& candidates) {
  for (const auto& c : candidates) {
    if (c.kind == ExecutableCandidate::Kind::PathLookup) {
      if (auto found = platform::find_on_path(c.value)) return found;
    } else {
      std::error_code ec;
      if (!c.value.empty() && fs::exists(c.value, ec)) return fs::path(c.value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ExecutableCandidate> ChromeManager::chrome_candidates() {
  using K = ExecutableCandidate::Kind;
  return {{K::PathLookup, "google-chrome"},
          {K::PathLookup, "google-chrome-stable"},
          {K::PathLookup, "chromium"},
          {K::PathLookup, "chrome"},
          {K::FixedPath, "/usr/bin/google-chrome"},
          {K::FixedPath, "/usr/bin/google-chrome-stable"},
          {K::FixedPath, "/opt/google/chrome/chrome"},
          {K::FixedPath, "/usr/bin/chromium"},
          {K::FixedPath, "/usr/bin/chromium-browser"},
          {K::FixedPath, "/snap/bin/chromium"}};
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
  if (auto found = first_present(candidates)) return *found;
  throw ChromeManagerError("Chrome binary not found on system. Please install Google Chrome or Chromium.");
}

std::string ChromeManager::get_chrome_version(const std::vector<ExecutableCandidate>& candidates) {
  const fs::path chrome = detect_chrome_binary(candidates);
  platform::RunResult run;
  try {
    run = platform::run_capture({chrome.string(), "--version"}, kVersionTimeLimit);
  } catch (const std::exception& e) {
    throw ChromeManagerError(fmt::format("Failed to get Chrome version: {}", e.what()));
  }
  if (run.timed_out)
    throw ChromeManagerError(
        fmt::format("Failed to get Chrome version: no answer within {} seconds", kVersionTimeLimit.count()));
  return platform::parse_chrome_version(chrome_manager::detail::lossy_utf8(run.out)).value_or("unknown");
}

fs::path ChromeManager::get_chromedriver_path(const std::vector<ExecutableCandidate>& candidates) {
  if (auto found = first_present(candidates)) return *found;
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
    std::cout << "ChromeDriver process terminated\n" << std::flush;
  } catch (const std::exception& e) {
    std::cerr << fmt::format("Failed to kill ChromeDriver process: {}\n", e.what()) << std::flush;
  }
  // Dropping the record hands the child to the background reaper; the stop
  // does not wait for it.
}

}  // namespace quenvart::scrapper
