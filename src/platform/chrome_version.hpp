// Finding Chrome's version. The version in what a Chrome (or ChromeDriver)
// executable prints for --version. Google Chrome prints "Google Chrome 120.0.6099.109", Debian's
// Chromium "Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)":
// the version is the first word made of dot-separated digits; when no word
// has that form, the last word.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvart::platform {

inline bool is_dotted_version(std::string_view word) {
  if (word.empty()) return false;
  bool digit_before = false;
  bool dot_seen = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.') {
      if (!digit_before) return false;
      digit_before = false;
      dot_seen = true;
    } else {
      return false;
    }
  }
  return digit_before && dot_seen;
}

inline std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// No value when the text holds no word at all (white space only).
inline std::optional<std::string> parse_chrome_version(std::string_view output) {
  auto words = split_words(output);
  if (words.empty()) return std::nullopt;
  for (auto w : words)
    if (is_dotted_version(w)) return std::string(w);
  return std::string(words.back());
}

// Where Chrome is installed when PATH does not name it: Google Chrome first,
// then Chromium.
inline const std::vector<std::string>& chrome_application_paths() {
  static const std::vector<std::string> paths = {
      "/usr/bin/google-chrome", "/usr/bin/google-chrome-stable", "/opt/google/chrome/chrome",
      "/usr/bin/chromium",      "/usr/bin/chromium-browser",     "/snap/bin/chromium"};
  return paths;
}

// How long Chrome may take to print its version.
inline constexpr std::chrono::seconds kChromeVersionTimeLimit{20};

// Runs `chrome --version` with the extra arguments and returns what it
// printed on standard output. Throws ProcessError "Failed to get Chrome
// version: {reason}" when it cannot be run or does not answer in time.
std::string chrome_version_output(const std::filesystem::path& chrome, const std::vector<std::string>& extra_args = {});

}  // namespace quenvart::platform
