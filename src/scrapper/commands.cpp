#include "scrapper/commands.hpp"

#include "scrapper/executor.hpp"

namespace quenvart::scrapper::commands {

// The executor's failures carry the text the page receives: they pass
// through to the router unchanged.

json cancel_scrapper_execution(CommandCall& call) {
  const auto session_id = call.arg<std::string>("sessionId");
  call.state()->cancel_execution(session_id);
  return nullptr;
}

json execute_scrapper_commands(CommandCall& call) {
  auto request = call.arg<ScrapperRequest>("request");
  auto executor = call.state();
  // The run walks on this worker thread; progress goes out through the
  // application handle.
  return record::write(executor->execute_commands(std::move(request), &call.app_handle()));
}

json close_scrapper_session(CommandCall& call) {
  const auto session_id = call.arg<std::string>("sessionId");
  call.state()->close_session(session_id);
  return nullptr;
}

}  // namespace quenvart::scrapper::commands
