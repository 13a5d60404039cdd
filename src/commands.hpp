// Command handlers; the router's table names each one.
#pragma once

#include "command_call.hpp"

namespace quenvart::commands {

json greet(CommandCall& call);
json get_available_commands(CommandCall& call);
json stop_chromedriver(CommandCall& call);
json open_templates_url(CommandCall& call);
json get_chrome_info(CommandCall& call);
json open_browser_session(CommandCall& call);
json clear_browser_session(CommandCall& call);
json get_browser_session_info(CommandCall& call);

}  // namespace quenvart::commands
