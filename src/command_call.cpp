/*
 * Hands a handler the shared engine executor or database, throwing CommandError when the one asked
 * for is empty, so callers never receive null.
 */
#include "command_call.hpp"

namespace quenvart {

std::shared_ptr<scrapper::ScrapperExecutor> CommandCall::state() const {
  if (!shared_.executor) throw CommandError("state not managed: the engine executor is not registered");
  return shared_.executor;
}

std::shared_ptr<db::Database> CommandCall::db() const {
  if (!shared_.db) throw CommandError("state not managed: the database is not registered");
  return shared_.db;
}

}  // namespace quenvart
