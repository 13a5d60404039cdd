// Placeholder for the data commands until they land: every name fails.
#include <fmt/format.h>

#include "scrapper/interpreter.hpp"

namespace quenvart::scrapper::extraction {

std::optional<json> execute(const std::string& command_name, CommandContext&) {
  throw CommandFailure(fmt::format("Unknown command: {}", command_name));
}

}  // namespace quenvart::scrapper::extraction
