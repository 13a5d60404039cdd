/*
 * Supplies the default lookup of the data folder, and an event sink that appends to a list under a
 * mutex and copies it out.
 */
#include "app.hpp"

#include "platform/paths.hpp"

namespace quenvart {

std::optional<std::filesystem::path> AppHandle::app_data_dir() const { return platform::app_data_dir(); }

void HeadlessAppHandle::emit(const std::string& event, const json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, payload);
}

std::vector<std::pair<std::string, json>> HeadlessAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace quenvart
