// Where the persistent browser profile lives: the Chrome user-data folder that
// every run's new browser and the profile commands use.
#pragma once

#include <filesystem>

namespace quenvart::scrapper {

// <base>/quenvart/browser_sessions/default_profile, the base being the user's
// data folder, else the home folder, else the working folder. Chrome's
// profile inside it is "Default". The folder is not created here.
std::filesystem::path browser_session_user_data_dir();

}  // namespace quenvart::scrapper
