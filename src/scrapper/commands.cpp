#include "scrapper/commands.hpp"

namespace quenvart::scrapper::commands {

json cancel_scrapper_execution(CommandCall&) { throw CommandError("cancel_scrapper_execution is not available in this build"); }
json execute_scrapper_commands(CommandCall&) { throw CommandError("execute_scrapper_commands is not available in this build"); }
json close_scrapper_session(CommandCall&) { throw CommandError("close_scrapper_session is not available in this build"); }

}  // namespace quenvart::scrapper::commands
