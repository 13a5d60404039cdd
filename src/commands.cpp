// The commands that live beside the entry point: the greeting, the engine's
// catalogue and the driver stop.
#include "commands.hpp"

#include "scrapper/chrome_manager.hpp"
#include "scrapper/executor.hpp"

namespace quenvart::commands {

json greet(CommandCall& call) {
  auto name = call.arg<std::string>("name");
  return fmt::format("Hello, {}! You've been greeted from Quenvart!", name);
}

json get_available_commands(CommandCall& call) {
  call.state();  // the engine's catalogue: answered once the engine is registered
  json out = json::object();
  for (const auto& command : scrapper::ScrapperExecutor::catalogue()) out[command.name] = record::write(command);
  return out;
}

json stop_chromedriver(CommandCall&) {
  scrapper::ChromeManager::stop_chromedriver();
  return nullptr;
}

}  // namespace quenvart::commands
