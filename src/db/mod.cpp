#include "db/mod.hpp"

namespace quenvart::db {

std::shared_ptr<Database> init_database() { return std::make_shared<Database>(); }

}  // namespace quenvart::db
