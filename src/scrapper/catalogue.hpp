// The registry of the commands a flow can hold: each command's catalogue
// record beside its implementation (catalogue.cpp). The command entry and the
// walker look commands up here, and the executor's catalogue and dictionary
// are built from it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "scrapper/command_context.hpp"
#include "scrapper/types.hpp"

namespace quenvart::scrapper {

// One engine command: its catalogue record and its implementation, which
// returns the command's value (std::nullopt for none).
using CommandStep = std::optional<json> (*)(CommandContext&);
struct EngineCommand {
  ScrapperCommand record;
  CommandStep run;
};
// Every command a flow can hold, in catalogue order (catalogue.cpp).
const std::vector<EngineCommand>& engine_commands();
// The entry of that name, or null.
const EngineCommand* find_engine_command(std::string_view name);

}  // namespace quenvart::scrapper
