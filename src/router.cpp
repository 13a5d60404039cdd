/*
 * Resolves a command name against a fixed table and runs its handler, either on the spot or as a
 * task on the platform runtime. Both routes meet again in run_handler, which turns the handler's
 * result or exception into a Reply, and that Reply goes to the resolver. Table entries live as
 * long as the program, which lets a task hold a plain pointer to one.
 */
#include "router.hpp"

#include <exception>

#include "chrome_manager/commands.hpp"
#include "commands.hpp"
#include "db/commands.hpp"
#include "platform/runtime.hpp"
#include "scrapper/commands.hpp"

namespace quenvart {

namespace {

// name → (mode, handler). Names are matched exactly and case-sensitively.
constexpr CommandSpec kCommands[] = {
    {"greet", Mode::Sync, &commands::greet},
    {"get_available_commands", Mode::Sync, &commands::get_available_commands},
    {"stop_chromedriver", Mode::Sync, &commands::stop_chromedriver},
    {"cancel_scrapper_execution", Mode::Sync, &scrapper::commands::cancel_scrapper_execution},
    {"execute_scrapper_commands", Mode::Async, &scrapper::commands::execute_scrapper_commands},
    {"close_scrapper_session", Mode::Async, &scrapper::commands::close_scrapper_session},
    {"open_templates_url", Mode::Async, &commands::open_templates_url},
    {"get_chrome_info", Mode::Async, &commands::get_chrome_info},
    {"open_browser_session", Mode::Async, &commands::open_browser_session},
    {"clear_browser_session", Mode::Async, &commands::clear_browser_session},
    {"get_browser_session_info", Mode::Async, &commands::get_browser_session_info},
    {"detect_chrome_installation", Mode::Async, &chrome_manager::commands::detect_chrome_installation},
    {"get_chromedriver_installation_info", Mode::Async, &chrome_manager::commands::get_chromedriver_installation_info},
    {"get_chromedriver_installation_path", Mode::Async, &chrome_manager::commands::get_chromedriver_installation_path},
    {"check_chromedriver_needs_update", Mode::Async, &chrome_manager::commands::check_chromedriver_needs_update},
    {"debug_app_data_paths", Mode::Async, &chrome_manager::commands::debug_app_data_paths},
    {"download_chromedriver_for_chrome", Mode::Async, &chrome_manager::commands::download_chromedriver_for_chrome},
    {"start_chromedriver_service", Mode::Async, &chrome_manager::commands::start_chromedriver_service},
    {"stop_chromedriver_service", Mode::Async, &chrome_manager::commands::stop_chromedriver_service},
    {"get_chromedriver_status", Mode::Async, &chrome_manager::commands::get_chromedriver_status},
    {"get_chromedriver_service_url", Mode::Async, &chrome_manager::commands::get_chromedriver_service_url},
    {"ensure_chromedriver_running", Mode::Async, &chrome_manager::commands::ensure_chromedriver_running},
    {"create_workspace", Mode::Async, &db::commands::create_workspace},
    {"get_all_workspaces", Mode::Async, &db::commands::get_all_workspaces},
    {"get_workspace", Mode::Async, &db::commands::get_workspace},
    {"update_workspace", Mode::Async, &db::commands::update_workspace},
    {"delete_workspace", Mode::Async, &db::commands::delete_workspace},
    {"create_project", Mode::Async, &db::commands::create_project},
    {"get_all_projects", Mode::Async, nullptr, &db::commands::get_all_projects},
    {"get_project", Mode::Async, nullptr, &db::commands::get_project},
    {"update_project", Mode::Async, &db::commands::update_project},
    {"delete_project", Mode::Async, &db::commands::delete_project},
    {"get_projects_by_workspace", Mode::Async, nullptr, &db::commands::get_projects_by_workspace},
    {"get_standalone_projects", Mode::Async, nullptr, &db::commands::get_standalone_projects},
    {"move_project", Mode::Async, &db::commands::move_project},
    {"get_project_with_details", Mode::Async, nullptr, &db::commands::get_project_with_details},
    {"save_project_canvas", Mode::Async, &db::commands::save_project_canvas},
    {"get_project_run_history", Mode::Async, &db::commands::get_project_run_history},
    {"create_run_record", Mode::Async, &db::commands::create_run_record},
    {"update_run_record", Mode::Async, &db::commands::update_run_record},
    {"create_test_run_records", Mode::Async, &db::commands::create_test_run_records},
    {"store_run_scraped_data", Mode::Async, &db::commands::store_run_scraped_data},
    {"get_run_scraped_data", Mode::Async, &db::commands::get_run_scraped_data},
    {"export_project", Mode::Async, &db::commands::export_project},
    {"import_project", Mode::Async, &db::commands::import_project},
};

// Linear scan, first match wins, so a second entry with the same name would never be reached. The
// pointer leads into a static array and stays valid after the call.
const CommandSpec* find_command(const std::string& name) {
  for (const auto& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace

// A read-only view of the static array: nothing is copied, and the span may be kept for as long as
// the caller likes.
std::span<const CommandSpec> command_table() { return kCommands; }

std::string Router::not_found_text(const std::string& command) {
  return fmt::format("Command {} not found", command);
}

// Does not look at `ok`: a reply from a failed handler holds no result, so it gives "null" here
// and its message has to be taken from `error`.
std::string Reply::value_json() const {
  if (value_text) return *value_text;
  // Compact output. With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the
  // default handler would throw, and this runs outside run_handler's try block.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply Router::run_handler(const CommandSpec& spec, CommandCall& call) {
  Reply reply;
  try {
    // The text handler is tested first because `handler` is null in such entries.
    if (spec.text_handler)
      reply.value_text = spec.text_handler(call);
    else
      reply.value = spec.handler(call);
    // Reached only when the handler returned, so `ok` never goes with a half-finished result.
    reply.ok = true;
  } catch (const std::exception& e) {
    reply.ok = false;
    reply.error = e.what();
  } catch (...) {
    // Something other than a std::exception carries no message to pass on, so the command's name
    // stands in for it.
    reply.ok = false;
    reply.error = fmt::format("command {} failed", call.command());
  }
  return reply;
}

bool Router::dispatch(AppHandle& app, const std::string& command, json args, Resolver resolve) const {
  const CommandSpec* spec = find_command(command);
  // An unknown name ends here, before a call is built. From here on the answer is true even if the
  // handler fails, since that failure travels in the Reply.
  if (!spec) return false;
  if (spec->mode == Mode::Sync) {
    CommandCall call(command, std::move(args), app, shared_);
    resolve(run_handler(*spec, call));
    return true;
  }
  // The task can outlive this function, so the call lives on the heap and the closure shares
  // ownership of it. The pointer also lets the closure, whose captures are const, hand run_handler
  // a mutable CommandCall.
  auto call = std::make_shared<CommandCall>(command, std::move(args), app, shared_);
  platform::TaskRuntime::get().spawn([spec, call, resolve = std::move(resolve)] {
    resolve(run_handler(*spec, *call));
  });
  return true;
}

}  // namespace quenvart
