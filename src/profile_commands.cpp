// Chrome diagnostics, the persistent browser profile and the templates page.
#include "commands.hpp"

namespace quenvart::commands {

json open_templates_url(CommandCall&) { throw CommandError("open_templates_url is not available in this build"); }
json get_chrome_info(CommandCall&) { throw CommandError("get_chrome_info is not available in this build"); }
json open_browser_session(CommandCall&) { throw CommandError("open_browser_session is not available in this build"); }
json clear_browser_session(CommandCall&) { throw CommandError("clear_browser_session is not available in this build"); }
json get_browser_session_info(CommandCall&) {
  throw CommandError("get_browser_session_info is not available in this build");
}

}  // namespace quenvart::commands
