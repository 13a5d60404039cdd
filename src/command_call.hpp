// What a command handler receives: its name, its arguments with their reader,
// the application handle and the shared state registered at start-up; and
// the errors a handler answers with. The router's table names the handlers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app.hpp"
#include "error.hpp"
#include "record/record.hpp"

namespace quenvart {

// A handler's failure; its text is the rejection the page receives. Any other
// std::exception escaping a handler is answered with its what() as well.
class CommandError : public Error {
 public:
  explicit CommandError(const std::string& what) : Error(what) {}
};

// An argument that cannot be read: the call is rejected before the handler
// does anything.
class ArgumentError : public CommandError {
 public:
  explicit ArgumentError(const std::string& what) : CommandError(what) {}
};

class CommandCall {
 public:
  CommandCall(std::string command, json args, AppHandle& app, SharedState shared)
      : command_(std::move(command)), args_(std::move(args)), app_(app), shared_(std::move(shared)) {}

  const std::string& command() const { return command_; }
  const json& args() const { return args_; }

  // Reads the argument under its camelCase key with the record reader. An
  // absent key is a missing argument unless T is optional.
  template <class T>
  T arg(std::string_view key) const {
    const json* value = nullptr;
    if (args_.is_object()) {
      auto it = args_.find(std::string(key));
      if (it != args_.end()) value = &*it;
    }
    if (!value) {
      if constexpr (record::is_optional_v<T>) {
        return T{};
      } else {
        throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                        key, command_, command_, key));
      }
    }
    try {
      return record::read<T>(*value);
    } catch (const record::ReadError& e) {
      throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, e.what()));
    }
  }

  AppHandle& app_handle() const { return app_; }
  // Injected shared state; throws CommandError when it was not registered.
  std::shared_ptr<scrapper::ScrapperExecutor> state() const;
  std::shared_ptr<db::Database> db() const;

 private:
  std::string command_;
  json args_;
  AppHandle& app_;
  SharedState shared_;
};

}  // namespace quenvart
