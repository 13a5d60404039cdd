// Command handlers; the router's table names each one.
#pragma once

#include "command_call.hpp"

namespace quenvart::scrapper::commands {

json cancel_scrapper_execution(CommandCall& call);
json execute_scrapper_commands(CommandCall& call);
json close_scrapper_session(CommandCall& call);

}  // namespace quenvart::scrapper::commands
