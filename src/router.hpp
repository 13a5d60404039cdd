// The command router: the back end's only entry for the front end. One table
// maps every command name to its handler and says whether it runs inline on
// the calling (main) thread or as a task on the runtime.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app.hpp"
#include "record/record.hpp"

namespace quenvart {

// A handler's failure; its text is the rejection the page receives. Any other
// std::exception escaping a handler is answered with its what() as well.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument that cannot be read: the call is rejected before the handler
// does anything.
class ArgumentError : public CommandError {
 public:
  using CommandError::CommandError;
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

enum class Mode { Sync, Async };

using Handler = json (*)(CommandCall&);
// A handler that writes its result as JSON text itself (the store's long
// replies, which would otherwise be built as a json tree only to be written).
using TextHandler = std::string (*)(CommandCall&);

struct CommandSpec {
  std::string_view name;
  Mode mode;
  Handler handler;                     // null when the command has a text handler
  TextHandler text_handler = nullptr;
};

// Every registered command, in one table.
std::span<const CommandSpec> command_table();

struct Reply {
  bool ok = false;
  json value;         // the result when ok
  std::string error;  // the rejection text otherwise
  // The result as JSON text, in place of `value`, from a text handler.
  std::optional<std::string> value_text;

  // The result's JSON text as the page receives it.
  std::string value_json() const;
};
using Resolver = std::function<void(Reply)>;

class Router {
 public:
  explicit Router(SharedState shared) : shared_(std::move(shared)) {}

  // Routes one call. Returns false, leaving the resolver untouched, when the
  // name is not registered. Sync commands are answered before it returns;
  // async ones are started on the task runtime and answered when they end.
  bool dispatch(AppHandle& app, const std::string& command, json args, Resolver resolve) const;

  // Runs one handler and turns its outcome into a reply (never throws).
  static Reply run_handler(const CommandSpec& spec, CommandCall& call);

  // The text the shell rejects an unregistered command with.
  static std::string not_found_text(const std::string& command);

 private:
  SharedState shared_;
};

}  // namespace quenvart
