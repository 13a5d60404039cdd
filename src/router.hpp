// The command router: the back end's only entry for the front end. One table
// maps every command name to its handler and says whether it runs inline on
// the calling (main) thread or as a task on the runtime.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_call.hpp"

namespace quenvart {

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
