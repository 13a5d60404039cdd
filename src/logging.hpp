// The append-only log file "quenvart.log" in <user data>/quenvart/logs.
// Only log_info, log_warn and log_error write to it, one whole line a call:
// "[2025-01-02 09:05:03.007] WARN: message\n".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenvart {

class Logger {
 public:
  // Creates the log folder and opens the log file for appending. Throws
  // std::runtime_error with "Failed to get user data directory" or the system
  // error text.
  static Logger create();
  // Appends one line to the open log file; an unopened file is no error.
  void log(std::string_view level, std::string_view message) const;
  const std::filesystem::path& log_dir() const { return log_dir_; }

 private:
  std::filesystem::path log_dir_;
};

// The process-wide Logger, created on first use; throws like Logger::create.
Logger get_logger();

// Formats one log line (exposed for tests).
std::string format_log_line(std::string_view level, std::string_view message);

// Never fail: a lost line is silently dropped.
void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);

}  // namespace quenvart
