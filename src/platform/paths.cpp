/*
 * Works out the user's folders from environment variables, the password database and the desktop's
 * user-dirs file. The download, document and desktop folders need a home folder and give nothing
 * without one, while the data folder can also come from the environment alone. Paths are worked
 * out afresh at each call and nothing is created, so a returned folder need not exist.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace quenvart::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  // A relative value would shift with the current directory, so it counts as unset, like an empty
  // one.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Reads XDG_<NAME>_DIR from ~/.config/user-dirs.dirs ("$HOME/Downloads" form).
std::optional<fs::path> user_dir(const char* key, const char* fallback) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (!value.empty() && value.back() == '"') value.pop_back();
    // "$HOME/Downloads" is cut after 6 characters to "Downloads"; with the slash kept, operator/
    // would take it as absolute and drop the home folder. A bare "$HOME" is cut after 5 and leaves
    // the home itself.
    if (value.rfind("$HOME", 0) == 0) return *home / value.substr(value.size() > 5 ? 6 : 5);
    if (!value.empty() && value[0] == '/') return fs::path(value);
  }
  // Also reached when the file cannot be opened, since getline then fails at once.
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_dir() {
  if (auto x = absolute_env("XDG_DATA_HOME")) return x;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> local_data_dir() { return user_data_dir(); }

std::optional<fs::path> download_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }
std::optional<fs::path> document_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }
std::optional<fs::path> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<fs::path> app_data_dir() {
  if (auto d = user_data_dir()) return *d / kAppIdentifier;
  return std::nullopt;
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

bool path_present(const std::filesystem::path& path) noexcept {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace quenvart::platform
