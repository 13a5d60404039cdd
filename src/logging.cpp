#include "logging.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quenvart {

namespace fs = std::filesystem;

namespace {

// An open, unbuffered file descriptor: a line is in the file when the write
// returns.
struct LogFile {
  platform::UniqueFd fd;
};

std::mutex g_logger_mutex;  // taken before g_file_mutex when both are held
std::optional<Logger> g_logger;
std::mutex g_file_mutex;
std::unique_ptr<LogFile> g_file;
bool g_file_created = false;

// Modes that could not be set, each said once a process: on the console
// when it is met, in the log once a file is open to take it (start-up and
// the first log call both open the log).
std::set<std::string> g_said_on_console;  // guarded by g_file_mutex, as the next
std::set<std::string> g_said_in_log;

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string format_log_line(std::string_view level, std::string_view message) {
  return fmt::format("[{}] {}: {}\n", platform::log_timestamp(platform::now()), upper(level), message);
}

Logger Logger::create() {
  auto data = platform::user_data_dir();
  if (!data) throw std::runtime_error("Failed to get user data directory");
  fs::path dir = *data / "quenvart" / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(platform::os_error_text(ec));
  // The log names the sites and files of the user's runs: its folder and the
  // file are the user's alone, also when an earlier version made them open
  // to everyone. A mode that cannot be set (a log left by another account)
  // does not keep lines from the log; it is said on standard error and in
  // the log, as the store says it of its files.
  std::vector<std::string> unset;
  auto restrict = [&](const fs::path& p, unsigned mode) {
    if (platform::set_file_mode(p, mode)) return;
    std::string text =
        fmt::format("Failed to make {} private to its user: {}", p.string(), platform::os_error_text(errno));
    bool first;
    {
      std::lock_guard lock(g_file_mutex);
      first = g_said_on_console.insert(text).second;
    }
    if (first) platform::console::err(text + "\n");
    unset.push_back(std::move(text));
  };
  restrict(dir, 0700);
  fs::path file = dir / "quenvart.log";
  platform::UniqueFd fd = platform::open_file(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (!fd) throw std::runtime_error(platform::os_error_text(errno));
  restrict(file, 0600);
  {
    std::lock_guard lock(g_file_mutex);
    for (const std::string& text : unset) {
      if (!g_said_in_log.insert(text).second) continue;
      try {
        platform::write_all(fd.get(), format_log_line("WARN", text));
      } catch (const platform::FileError&) {
        // A line that cannot be written is lost, as any other.
      }
    }
    g_file_created = true;
    g_file = std::make_unique<LogFile>();
    g_file->fd = std::move(fd);
  }
  Logger logger;
  logger.log_dir_ = dir;
  return logger;
}

void Logger::log(std::string_view level, std::string_view message) const {
  const std::string line = format_log_line(level, message);
  std::lock_guard lock(g_file_mutex);
  if (!g_file_created || !g_file || !g_file->fd) return;
  platform::write_all(g_file->fd.get(), line);
}

Logger get_logger() {
  std::lock_guard lock(g_logger_mutex);
  if (!g_logger) g_logger = Logger::create();
  return *g_logger;
}

namespace {
void log_level(std::string_view level, std::string_view message) {
  try {
    get_logger().log(level, message);
  } catch (...) {
  }
}
}  // namespace

void log_info(std::string_view message) { log_level("INFO", message); }
void log_warn(std::string_view message) { log_level("WARN", message); }
void log_error(std::string_view message) { log_level("ERROR", message); }

}  // namespace quenvart
