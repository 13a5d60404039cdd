// The flow walker: one run of a command list in its browser session. Each
// step substitutes a multi-input block's current input, runs the command,
// reports it (progress event, run log, console) and chooses the next block.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "logging.hpp"
#include "platform/console.hpp"
#include "platform/uuid.hpp"
#include "scrapper/executor.hpp"

namespace quenvart::scrapper {

using webdriver::RequestInterrupted;
using std::chrono::steady_clock;

namespace {

// Seconds between two instants, as a floating-point number.
double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Rounds count/total to a whole percentage: 2 of 3 gives 66.67, plus 0.5 floored is 67. A zero
// total gives 0 instead of dividing by it. The cap matters because the walk counts steps against
// the length of the command list, and loops can repeat blocks: 7 steps over 5 commands would be
// 140 and reads as 100.
std::uint32_t percent(std::uint64_t count, std::uint64_t total) {
  if (total == 0) return 0;
  // Nearest integer, halves away from zero; at most 100.
  const long double p = static_cast<long double>(count) * 100.0L / static_cast<long double>(total);
  const long double r = std::floor(p + 0.5L);
  return r >= 100.0L ? 100u : static_cast<std::uint32_t>(r);
}

// One open multi-input loop. start_block_id is the block the walk jumps back to for the next
// input, and command is that block's command name, used in the log lines. inputs holds the string
// entries of the block's list, copied when the loop opens. current_index is zero-based and
// advances only while another input follows, so it stays below inputs.size() unless the list held
// no strings.
struct LoopContext {
  std::string start_block_id;
  std::string command;
  std::vector<std::string> inputs;
  std::size_t current_index = 0;
};

// Reads the counter shown in the log lines of a step. Parameters that are no object, a missing
// key, a value that is no integer and an unsigned value too large for int64 all read as 1.
std::int64_t execution_count(const json& params) {
  if (!params.is_object()) return 1;
  auto it = params.find("__execution_count");
  if (it == params.end()) return 1;
  // The unsigned test has to come first: the JSON library also answers true to is_number_integer
  // for unsigned values, which would skip the range check.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 1 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 1;
}

// A command counts as a start when its execution path is missing, is not a string or is empty, so
// parameters that are no object or have no entries qualify too.
bool is_start_command(const CommandExecution& c) {
  if (!c.parameters.is_object() || c.parameters.empty()) return true;
  auto it = c.parameters.find("__execution_path");
  if (it == c.parameters.end() || !it->is_string()) return true;
  return it->get_ref<const std::string&>().empty();
}

// Only a JSON boolean true counts. A missing key, the string "true", the number 1 or a value that
// is no object all give false, so callers can pass any JSON without checking it first.
bool flag_true(const json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

// element-exists-3 → element_exists; navigate-1 → navigate; start → start.
std::string block_type(const std::string& block_id) {
  // The id is cut at every dash and the first two pieces are joined with an underscore; later
  // pieces are dropped. An id without a dash comes back whole.
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const auto dash = block_id.find('-', begin);
    pieces.push_back(block_id.substr(begin, dash == std::string::npos ? std::string::npos : dash - begin));
    if (dash == std::string::npos) break;
    begin = dash + 1;
  }
  if (pieces.size() == 1) return pieces[0];
  return pieces[0] + "_" + pieces[1];
}

// Whether the catalogue files the block's command under the conditions.
bool is_condition_type(const std::string& type) {
  // A type the catalogue does not know counts as no condition, so next_block then simply takes the
  // first node.
  const EngineCommand* command = find_engine_command(type);
  return command != nullptr && command->record.command_type == CommandType::Condition;
}

// One run's walk over its command list.
class FlowWalk {
 public:
  // The executor, the driver session and the command list are held by reference and must outlive
  // the walk. The total is raised to at least 1 so that progress always has a divisor.
  FlowWalk(ScrapperExecutor& executor, AppHandle* app, std::string session_id, std::shared_ptr<CancelFlag> flag,
           DriverSession& driver, const std::vector<CommandExecution>& commands)
      : executor_(executor),
        options_(executor.options()),
        app_(app),
        session_id_(std::move(session_id)),
        flag_(std::move(flag)),
        driver_(driver),
        commands_(commands),
        total_(std::max<std::uint64_t>(commands.size(), 1)) {
    // Block index, later commands with the same id replacing earlier ones.
    for (std::size_t i = 0; i < commands_.size(); ++i)
      if (auto id = ScrapperExecutor::get_block_id(commands_[i])) index_[*id] = i;
  }

  // The first command without an execution path, where the walk starts.
  const CommandExecution* start_command() const {
    // List order decides when several commands qualify. The pointer refers into the caller's list;
    // null means that every command carries an execution path.
    for (const auto& c : commands_)
      if (is_start_command(c)) return &c;
    return nullptr;
  }

  // Walks from `start` until the flow ends, a step fails, the run is
  // cancelled or the step limit is reached. An unexpected fault ends the run
  // instead of escaping.
  void run(const CommandExecution& start) {
    // From here on the walk is steered by block id alone: step() looks current_ up in the index
    // again on every round.
    current_ = ScrapperExecutor::get_block_id(start).value_or("");
    try {
      while (step()) {
      }
    } catch (const std::exception& e) {
      log_error(fmt::format("❌ Execution failed: {}", e.what()));
      // stop_ is what execute_commands later reads as failure. Results and logs gathered before
      // the fault stay available.
      stop_ = fmt::format("Execution failed: {}", e.what());
    }
    // step() ends with false both for the limit and for an ordinary end of the flow; the flag
    // tells the two apart, and only the limit becomes an error here.
    if (limit_reached_) stop_ = "Execution stopped: Maximum iteration limit reached (possible infinite loop)";
  }

  const std::optional<std::string>& stop() const { return stop_; }
  std::vector<json>& results() { return results_; }
  std::vector<std::string>& logs() { return logs_; }

 private:
  // One step of the walk; false when the walk ends.
  bool step() {
    // Tested before the block is looked up, so the limit stops the walk with nothing started for
    // the next block. This is what ends a flow whose blocks point back at each other.
    if (step_ >= options_.step_limit) {
      limit_reached_ = true;
      return false;
    }
    // An id that names no command is an ordinary end: stop_ stays unset, so the run is reported as
    // a success.
    auto found = index_.find(current_);
    if (index_.empty() || found == index_.end()) {
      log_info("🏁 No more commands to execute, ending flow");
      return false;
    }
    const CommandExecution& indexed = commands_[found->second];
    const std::string& name = indexed.command_name;
    // The optional owns the substituted copy, and command below refers either to it or to the list
    // entry. Both live until step() returns, so the references handed to run_command and
    // after_success stay valid.
    const std::optional<CommandExecution> substituted = substitute_input(indexed);
    const CommandExecution& command = substituted ? *substituted : indexed;

    // Checked before the command starts, so that a run cancelled between two steps does not touch
    // the browser again. Such a step reports "cancelled" without a "running" event before it.
    if (flag_->is_set()) {
      cancel(name);
      return false;
    }
    const std::optional<CommandResult> result = run_command(command, name);
    if (!result) {
      cancel(name);
      return false;
    }
    // run_command has already reported the failure and stored its text in stop_.
    if (!result->ok()) return false;
    return after_success(command, name, *result);
  }

  // A multi-input block (navigate with "urls", type_text with "texts") runs
  // with its loop's current input in place of its single value; the loop
  // opens the first time the walk reaches the block.
  std::optional<CommandExecution> substitute_input(const CommandExecution& indexed) {
    const std::string& name = indexed.command_name;
    if (name != "navigate" && name != "type_text") return std::nullopt;
    // The same logic serves both commands; only the parameter names differ.
    const char* list_key = name == "navigate" ? "urls" : "texts";
    const char* single_key = name == "navigate" ? "url" : "text";
    const json& params = indexed.parameters;
    auto list = params.find(list_key);
    // Without a non-empty list the block runs as it stands, with its own single value, and no loop
    // is opened.
    if (list == params.end() || !list->is_array() || list->empty()) return std::nullopt;
    // A block has at most one open loop. Coming back to it through a jump finds that loop and
    // keeps its position; once the loop has been popped, a later arrival opens a new one at the
    // first input.
    bool open = false;
    for (const auto& l : loops_)
      if (l.start_block_id == current_) open = true;
    if (!open) {
      // Entries that are not strings are dropped, so the loop total can be smaller than the list:
      // ["a", 5, "b"] gives two inputs.
      LoopContext l{current_, name, {}, 0};
      for (const auto& e : *list)
        if (e.is_string()) l.inputs.push_back(e.get<std::string>());
      loops_.push_back(std::move(l));
    }
    std::string input;
    // The block's own loop need not be the innermost one, so the stack is searched by id rather
    // than taking its back.
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if (it->start_block_id != current_) continue;
      if (it->current_index < it->inputs.size()) {
        input = it->inputs[it->current_index];
      } else {
        // Reached when the list held no strings. The block then uses its single value, or an empty
        // string if that is missing or not a string.
        auto single = params.find(single_key);
        input = single != params.end() && single->is_string() ? single->get<std::string>() : std::string();
      }
      break;
    }
    // The change goes into a copy. The list entry must stay as it is, because the walk may come
    // back to this block with another input.
    CommandExecution substituted = indexed;
    substituted.parameters[single_key] = input;
    return substituted;
  }

  // Runs one command under the per-command limit and reports its start and,
  // for a failure, its end. None when the run was cancelled meanwhile.
  std::optional<CommandResult> run_command(const CommandExecution& command, const std::string& name) {
    // The time limit and the reported duration both count from here. The method leaves step_block_
    // and duration_ behind for after_success, so the two must run in this order for the same step.
    const auto command_start = steady_clock::now();
    const std::int64_t count = execution_count(command.parameters);
    log_info(fmt::format("🔗 Executing block: {} (execution: {}, total: {})", current_, count, step_ + 1));
    step_block_ = ScrapperExecutor::get_block_id(command).value_or(current_);
    // Progress counts finished steps: "running" and "failed" pass step_, "completed" passes step_
    // + 1. With 4 commands the first step goes from 0 to 25 percent.
    emit(step_block_, name, "running", step_, fmt::format("Running {}", name));
    logs_.push_back(fmt::format("🔗 [{}] {} (block: {}, execution: {}{})", step_ + 1, name, current_, count,
                                loop_suffix()));

    const auto deadline = command_start + options_.command_time_limit;
    const std::string timeout_text =
        fmt::format("Command '{}' timed out after {}", name, describe_limit(options_.command_time_limit));
    CommandResult result;
    try {
      result = executor_.execute_single_command(driver_, command, flag_, deadline);
      // Cancellation is tested before the deadline, so a run that was cancelled and is also late
      // reads as cancelled. A command that succeeds after its deadline keeps its result; only a
      // failure is rewritten as a timeout.
      if (!result.ok()) {
        // A failure caused by the limits reads as what it is.
        if (flag_->is_set()) return std::nullopt;
        if (steady_clock::now() >= deadline) result = CommandResult::failure(timeout_text);
      }
    } catch (const RequestInterrupted& e) {
      // An abort comes from the cancel flag and is returned as no result, which step() turns into
      // a cancellation. Any other reason is reported as the command's timeout.
      if (e.reason() == RequestInterrupted::Reason::Aborted) return std::nullopt;
      result = CommandResult::failure(timeout_text);
    }
    duration_ = seconds_since(command_start);
    if (!result.ok()) {
      log_error(fmt::format("❌ Command failed after {}s: {}", format_seconds(duration_), result.error));
      emit(step_block_, name, "failed", step_, fmt::format("{} failed: {}", name, result.error));
      logs_.push_back(fmt::format("❌ [{}] Failed after {}s: {}", step_ + 1, format_seconds(duration_), result.error));
      // This text becomes the message of the whole run's response.
      stop_ = result.error;
    }
    return result;
  }

  // Reports a successful command, keeps its value and moves on; false when
  // the walk ends here.
  bool after_success(const CommandExecution& command, const std::string& name, const CommandResult& result) {
    log_info(fmt::format("✅ Command completed in {}s", format_seconds(duration_)));
    emit(step_block_, name, "completed", step_ + 1, fmt::format("Completed {}", name));
    logs_.push_back(fmt::format("✅ [{}] Completed in {}s", step_ + 1, format_seconds(duration_)));

    // A command without a value leaves results_ untouched, so a later condition block would still
    // see the value collected before it.
    if (result.kind == CommandResult::Kind::NoValue) {
      platform::console::out("📊 No data returned from command\n");
    } else if (name == "end_execution" && flag_true(result.value, "terminated")) {
      platform::console::out("🔚 Execution terminated by end block\n");
      logs_.push_back(fmt::format("🔚 [{}] Execution terminated by end block", step_ + 1));
      return false;
    } else if (name == "loop_continue" && flag_true(result.value, "loop_continue")) {
      if (loops_.empty()) {
        logs_.push_back(fmt::format("🔁 [{}] Loop Continue had no active multi-input loop", step_ + 1));
      } else if (loops_.back().current_index + 1 < loops_.back().inputs.size()) {
        auto& l = loops_.back();
        ++l.current_index;
        current_ = l.start_block_id;
        logs_.push_back(fmt::format("🔁 [{}] Continuing {} loop with input {}/{}", step_ + 1, l.command,
                                    l.current_index + 1, l.inputs.size()));
        ++step_;
        return true;
      } else {
        logs_.push_back(fmt::format("🔁 [{}] Completed {} loop after {} inputs", step_ + 1, loops_.back().command,
                                    loops_.back().inputs.size()));
        loops_.pop_back();
      }
    } else {
      platform::console::print("📊 Adding result to results array: {}\n",
                               result.value.dump(-1, ' ', false, json::error_handler_t::replace));
      // Must happen before next_block, which judges a condition block by the last entry of
      // results_.
      results_.push_back(result.value);
      logs_.push_back(fmt::format("📊 [{}] Data extracted", step_ + 1));
    }

    // Substitution copies all parameters, so the flow control is found in the substituted command
    // as well. Without it the value is null, which next_block treats as having no next block.
    const json flow = command.parameters.is_object() && command.parameters.contains("__flow_control")
                          ? command.parameters["__flow_control"]
                          : json(nullptr);
    if (auto next = next_block(flow)) {
      current_ = *next;
      ++step_;
      return true;
    }

    // End of a branch: the innermost loop runs again with its next input.
    if (!loops_.empty() && loops_.back().current_index + 1 < loops_.back().inputs.size()) {
      ++loops_.back().current_index;
      current_ = loops_.back().start_block_id;
      return true;
    }
    if (!loops_.empty()) loops_.pop_back();
    platform::console::out("🏁 No next block found, ending execution\n");
    return false;
  }

  // The block the step's flow control leads to: a condition block follows the
  // first node whose condition matches the last result, any other block its
  // first node.
  std::optional<std::string> next_block(const json& flow) {
    // Both hasNext as boolean true and an array of nodes are required. No value sends
    // after_success on to its end-of-branch handling.
    if (!flow.is_object() || !flag_true(flow, "hasNext") || !flow.contains("nextNodes") || !flow["nextNodes"].is_array())
      return std::nullopt;
    const json& nodes = flow["nextNodes"];
    const std::string type = block_type(current_);
    platform::console::print("🔀 Block type detected: {}\n", type);
    if (!is_condition_type(type)) {
      // Outside condition blocks just the first node is looked at; its condition, if it has one,
      // plays no part.
      if (nodes.empty()) return std::nullopt;
      const json& first = nodes[0];
      if (!first.is_object() || !first.contains("targetId") || !first["targetId"].is_string()) return std::nullopt;
      std::string next = first["targetId"].get<std::string>();
      platform::console::print("🔄 Following flow to: {}\n", next);
      return next;
    }
    if (results_.empty()) return std::nullopt;
    // A last result that is not a boolean counts as false.
    const bool condition = results_.back().is_boolean() && results_.back().get<bool>();
    platform::console::print("🔀 Condition block result: {}\n", condition);
    platform::console::print("🔀 Available next nodes: {}\n", nodes.size());
    std::size_t i = 0;
    for (const auto& node : nodes) {
      // Taken before the checks below, so the printed number is the node's position in the array
      // even when earlier entries were skipped.
      const std::size_t number = i++;
      if (!node.is_object()) continue;
      const std::string cond =
          node.contains("condition") && node["condition"].is_string() ? node["condition"].get<std::string>() : "always";
      const bool has_target = node.contains("targetId") && node["targetId"].is_string();
      const std::string target = has_target ? node["targetId"].get<std::string>() : "unknown";
      platform::console::print("🔀 Node {}: condition='{}', target='{}'\n", number, cond, target);
      // "true" and "false" are compared with the result; any other label, like a missing one, is
      // followed regardless. For a result of false and the nodes "true" then "false", the first is
      // passed over and the second taken. The first match wins, so an "always" node hides the ones
      // after it.
      const bool follow = cond == "true" ? condition : cond == "false" ? !condition : true;
      platform::console::print("🔀 Should follow node {} ({}): {}\n", number, cond, follow);
      // A matching node without a target is passed over and the search goes on.
      if (follow && has_target) {
        platform::console::print("🔀 Following {} path to: {}\n", cond, target);
        logs_.push_back(fmt::format("🔀 [{}] Condition: {} -> Following {} path", step_ + 1, condition, cond));
        return target;
      }
    }
    platform::console::out("🔀 ❌ No matching condition path found!\n");
    return std::nullopt;
  }

  // ", loop: 2/3 (value)" for the run log while a loop is open.
  std::string loop_suffix() const {
    if (loops_.empty()) return {};
    const auto& l = loops_.back();
    if (l.current_index < l.inputs.size())
      return fmt::format(", loop: {}/{} ({})", l.current_index + 1, l.inputs.size(), l.inputs[l.current_index]);
    // Left for a loop whose list had no strings, where there is no value to show.
    return fmt::format(", loop: {}/{}", l.current_index + 1, l.inputs.size());
  }

  // Builds one progress event. count is the number of finished steps, total_ the length of the
  // command list. The loop fields describe the innermost open loop, with a one-based index, and
  // are not filled in outside a loop.
  void emit(const std::optional<std::string>& block_id, const std::string& name, const char* status,
            std::uint64_t count, std::string message) {
    ExecutionProgressEvent ev;
    ev.session_id = session_id_;
    ev.block_id = block_id;
    ev.command_name = name;
    ev.status = status;
    ev.progress = percent(count, total_);
    ev.executed_commands = count;
    ev.total_commands = total_;
    ev.message = std::move(message);
    if (!loops_.empty()) {
      const auto& l = loops_.back();
      ev.loop_start_block_id = l.start_block_id;
      ev.loop_index = l.current_index + 1;
      ev.loop_total = l.inputs.size();
      if (l.current_index < l.inputs.size()) ev.loop_value = l.inputs[l.current_index];
    }
    ScrapperExecutor::emit_execution_progress(app_, ev);
  }

  // Records the cancellation in the event, the log and stop_. It does not end the walk itself:
  // step() has to return false after calling it.
  void cancel(const std::string& name) {
    log_info("🛑 Execution cancelled by user");
    emit(current_, name, "cancelled", step_, fmt::format("Cancelled at {}", name));
    logs_.push_back(fmt::format("🛑 Execution cancelled at block: {}", current_));
    stop_ = "Execution cancelled by user";
  }

  ScrapperExecutor& executor_;
  const EngineOptions& options_;
  AppHandle* app_;
  std::string session_id_;
  std::shared_ptr<CancelFlag> flag_;
  DriverSession& driver_;
  const std::vector<CommandExecution>& commands_;
  const std::uint64_t total_;
  // Block id to position in commands_. Commands without an id are not entered and cannot be
  // reached by the walk.
  std::unordered_map<std::string, std::size_t> index_;

  // Id of the block to run next, or of the one running now.
  std::string current_;
  // Zero-based; the log lines show it plus one.
  std::uint64_t step_ = 0;
  bool limit_reached_ = false;
  // Used as a stack: the innermost loop is at the back.
  std::vector<LoopContext> loops_;
  std::vector<json> results_;
  std::vector<std::string> logs_;
  // Set when the run failed, was cancelled or hit the step limit; unset means success.
  std::optional<std::string> stop_;
  // The running step's block id and how long its command took.
  std::string step_block_;
  double duration_ = 0;
};

}  // namespace

ScrapperResponse ScrapperExecutor::execute_commands(ScrapperRequest request, AppHandle* app) {
  // Start of a run.
  const auto run_start = steady_clock::now();
  const std::string session_id = request.session_id ? *request.session_id : platform::new_uuid_v4();
  const std::uint64_t command_count = request.commands.size();

  // Registered under the session id before the browser opens, so the run can already be cancelled
  // during setup. The flag is shared with the walk and with each command's request guard.
  auto flag = std::make_shared<CancelFlag>();
  {
    std::lock_guard lock(cancel_mutex_);
    cancel_flags_[session_id] = flag;
    if (ending_) flag->set();
  }
  log_info(fmt::format("🚀 Starting execution session: {}", session_id));
  log_info(fmt::format("📋 Commands to execute: {}", command_count));
  log_info("🔧 Setting up WebDriver session...");

  DriverSession driver;
  std::optional<std::string> setup_error;
  // Cancellation, a timeout and any other failure all end up as text in setup_error, so one block
  // below handles the cleanup and the response.
  try {
    // A run that starts while the program ends opens no browser.
    if (flag->is_set()) throw RequestInterrupted(RequestInterrupted::Reason::Aborted);
    driver = open_for_run(session_id, request.browser_config, flag);
  } catch (const RequestInterrupted& e) {
    setup_error = e.reason() == RequestInterrupted::Reason::Aborted
                      ? std::string("Execution cancelled by user")
                      : fmt::format("the browser session did not open within {}", describe_limit(options_.session_time_limit));
  } catch (const std::exception& e) {
    setup_error = e.what();
  }
  if (setup_error) {
    log_error(fmt::format("❌ Failed to create WebDriver session: {}", *setup_error));
    cleanup_session(session_id);
    return ScrapperResponse{false, fmt::format("Failed to initialize browser: {}", *setup_error), nullptr, session_id};
  }
  log_info("✅ WebDriver session ready");

  // The walk refers to driver and request.commands; both are owned by this function and outlive
  // it.
  FlowWalk walk(*this, app, session_id, flag, driver, request.commands);
  if (driver.profile && !driver.profile->note().empty()) walk.logs().push_back("ℹ️ " + driver.profile->note());
  const CommandExecution* start = walk.start_command();
  if (!start) return ScrapperResponse{false, "No starting node found in execution graph", nullptr, session_id};
  walk.run(*start);

  // End of the run.
  cleanup_session(session_id);
  const double run_duration = seconds_since(run_start);
  log_info(fmt::format("🏁 Session completed in {}s", format_seconds(run_duration)));

  auto& results = walk.results();
  auto& logs = walk.logs();
  json data = json::object();
  if (walk.stop()) {
    data["execution_logs"] = logs;
    data["total_duration"] = run_duration;
    // Counts the values collected, not the steps taken: a command that returned no data does not
    // appear in this number.
    data["commands_executed"] = results.size();
    data["total_commands"] = command_count;
    return ScrapperResponse{false, *walk.stop(), std::move(data), session_id};
  }
  const std::string message =
      fmt::format("Successfully executed {} commands in {}s", command_count, format_seconds(run_duration));
  const std::size_t collected = results.size();
  if (collected > 0) {
    // A single value is returned bare, two or more as an array in the order collected.
    data["extracted_data"] = collected == 1 ? results.front() : json(results);
    data["execution_logs"] = logs;
    data["total_duration"] = run_duration;
    data["commands_executed"] = collected;
  } else {
    data["execution_logs"] = logs;
    data["total_duration"] = run_duration;
    data["commands_executed"] = 0;
    data["message"] = "No data extracted";
  }
  return ScrapperResponse{true, message, std::move(data), session_id};
}

// --- the command entry --------------------------------------------------------------

// One step's command: looked up in the registry, its parameters checked
// against the record, then run under the run's cancel flag and the command's
// deadline.
CommandResult ScrapperExecutor::execute_single_command(DriverSession& driver, const CommandExecution& command,
                                                       std::shared_ptr<const CancelFlag> cancel,
                                                       steady_clock::time_point deadline) {
  const std::string& name = command.command_name;
  const EngineCommand* entry = find_engine_command(name);
  if (!entry) return CommandResult::failure(fmt::format("Unknown command: {}", name));

  // The guard applies to the driver requests made while scope is alive. It lets them be broken off
  // when the run is cancelled or the deadline passes, so it has to be in place before the command
  // runs.
  webdriver::RequestGuard guard;
  if (cancel) guard.should_abort = [cancel] { return cancel->is_set(); };
  guard.deadline = deadline;
  webdriver::GuardScope scope(guard);

  // Compared again after the command, so only requests this command left unanswered lead to the
  // driver check. If that check reports a lost driver, its message replaces the command's result,
  // even a successful one.
  const int unanswered_before = driver.session->unanswered_count();
  CommandResult result;
  try {
    CommandContext ctx(*driver.session, entry->record, command.parameters, cancel, deadline, driver.implicit_wait,
                       options_.element_reading);
    // Parameters are checked before the command touches the page; a violation is thrown and
    // becomes an ordinary failure below.
    validate_parameters(entry->record, ctx.parameters());
    if (!entry->run) return CommandResult::failure(fmt::format("Command implementation not found: {}", name));
    auto out = entry->run(ctx);
    result = out ? CommandResult::of(std::move(*out)) : CommandResult::none();
  } catch (const RequestInterrupted&) {
    throw;
  } catch (const std::exception& e) {
    // CommandFailure, WebDriverError and the data commands' own failures.
    result = CommandResult::failure(e.what());
  }
  // A request that went unanswered: the driver itself may be hung, which
  // would hold every later run.
  if (driver.session->unanswered_count() != unanswered_before)
    if (auto lost = check_unanswered_driver(driver.session->server_url())) result = CommandResult::failure(*lost);
  return result;
}

}  // namespace quenvart::scrapper
