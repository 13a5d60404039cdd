// The engine's executor: the command catalogue, the WebDriver sessions by
// session id and the cancel flags of running flows.
#pragma once

#include <string>
#include <unordered_map>

#include "scrapper/types.hpp"

namespace quenvart::scrapper {

class ScrapperExecutor {
 public:
  ScrapperExecutor();
  const std::unordered_map<std::string, ScrapperCommand>& command_dictionary() const { return command_dictionary_; }

 private:
  std::unordered_map<std::string, ScrapperCommand> command_dictionary_;
};

}  // namespace quenvart::scrapper
