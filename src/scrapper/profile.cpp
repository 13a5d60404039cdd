#include "scrapper/profile.hpp"

#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace quenvart::scrapper {

fs::path browser_session_user_data_dir() {
  fs::path base;
  if (auto data = platform::user_data_dir()) {
    base = *data;
  } else if (auto home = platform::home_dir()) {
    base = *home;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
  }
  return base / "quenvart" / "browser_sessions" / "default_profile";
}

}  // namespace quenvart::scrapper
