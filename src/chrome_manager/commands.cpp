#include "chrome_manager/commands.hpp"

namespace quenvart::chrome_manager::commands {

json detect_chrome_installation(CommandCall&) { throw CommandError("detect_chrome_installation is not available in this build"); }
json get_chromedriver_installation_info(CommandCall&) { throw CommandError("get_chromedriver_installation_info is not available in this build"); }
json get_chromedriver_installation_path(CommandCall&) { throw CommandError("get_chromedriver_installation_path is not available in this build"); }
json check_chromedriver_needs_update(CommandCall&) { throw CommandError("check_chromedriver_needs_update is not available in this build"); }
json debug_app_data_paths(CommandCall&) { throw CommandError("debug_app_data_paths is not available in this build"); }
json download_chromedriver_for_chrome(CommandCall&) { throw CommandError("download_chromedriver_for_chrome is not available in this build"); }
json start_chromedriver_service(CommandCall&) { throw CommandError("start_chromedriver_service is not available in this build"); }
json stop_chromedriver_service(CommandCall&) { throw CommandError("stop_chromedriver_service is not available in this build"); }
json get_chromedriver_status(CommandCall&) { throw CommandError("get_chromedriver_status is not available in this build"); }
json get_chromedriver_service_url(CommandCall&) { throw CommandError("get_chromedriver_service_url is not available in this build"); }
json ensure_chromedriver_running(CommandCall&) { throw CommandError("ensure_chromedriver_running is not available in this build"); }

}  // namespace quenvart::chrome_manager::commands
