// What command handlers receive besides their arguments: the application
// handle (events, the application data folder) and the shared state
// registered at start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "record/record.hpp"

namespace quenvart {

namespace scrapper {
class ScrapperExecutor;
}
namespace db {
class Database;
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Broadcasts an event to every window. Safe to call from any thread; events
  // and command replies reach the page in the order they were sent.
  virtual void emit(const std::string& event, const json& payload) = 0;
  // The application data folder (<user data>/com.quenvart).
  virtual std::optional<std::filesystem::path> app_data_dir() const;
};

// An application handle without a window (tests, benchmarks): events are
// kept in memory.
class HeadlessAppHandle : public AppHandle {
 public:
  void emit(const std::string& event, const json& payload) override;
  std::vector<std::pair<std::string, json>> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

struct SharedState {
  std::shared_ptr<scrapper::ScrapperExecutor> executor;  // injected as `state`
  std::shared_ptr<db::Database> db;                      // injected as `db`
};

}  // namespace quenvart
