// The project database: opening, migrating and the handle that store commands
// share.
#pragma once

#include <memory>

namespace quenvart::db {

class Database {};

// Opens (creating when missing) and migrates the database; throws on failure.
std::shared_ptr<Database> init_database();

}  // namespace quenvart::db
