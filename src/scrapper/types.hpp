// Engine records. (Placeholder until the engine lands: only what the router
// needs to write the catalogue.)
#pragma once

#include <string>

#include "record/record.hpp"

namespace quenvart::scrapper {

struct ScrapperCommand {
  std::string name;
  std::string description;
};

}  // namespace quenvart::scrapper

template <>
struct quenvart::record::SchemaOf<quenvart::scrapper::ScrapperCommand> {
  static const Schema<quenvart::scrapper::ScrapperCommand>& get() {
    static const auto schema = Schema<quenvart::scrapper::ScrapperCommand>("ScrapperCommand")
                                   .field("name", &quenvart::scrapper::ScrapperCommand::name)
                                   .field("description", &quenvart::scrapper::ScrapperCommand::description);
    return schema;
  }
};
