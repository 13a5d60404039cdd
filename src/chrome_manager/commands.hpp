// Command handlers; the router's table names each one.
#pragma once

#include "command_call.hpp"

namespace quenvart::chrome_manager::commands {

// A handler returns its JSON reply and reports failure by throwing.
json detect_chrome_installation(CommandCall& call);
json get_chromedriver_installation_info(CommandCall& call);
json get_chromedriver_installation_path(CommandCall& call);
// True also when detection reports no Chrome.
json check_chromedriver_needs_update(CommandCall& call);
// Only looks: it does not create the driver folder.
json debug_app_data_paths(CommandCall& call);
json download_chromedriver_for_chrome(CommandCall& call);
// From here on the handlers make no use of `call`.
json start_chromedriver_service(CommandCall& call);
json stop_chromedriver_service(CommandCall& call);
json get_chromedriver_status(CommandCall& call);
json get_chromedriver_service_url(CommandCall& call);
json ensure_chromedriver_running(CommandCall& call);

}  // namespace quenvart::chrome_manager::commands
