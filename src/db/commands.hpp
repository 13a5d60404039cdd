// Command handlers; the router's table names each one. Those that return
// text write their result as JSON text themselves.
#pragma once

#include "command_call.hpp"

namespace quenvart::db::commands {

json create_workspace(CommandCall& call);
json get_all_workspaces(CommandCall& call);
json get_workspace(CommandCall& call);
json update_workspace(CommandCall& call);
// Requires deleteProjects beside id; there is no default for it.
json delete_workspace(CommandCall& call);
json create_project(CommandCall& call);
// The returned string is finished JSON. Wrapping it in a json value would turn it into one quoted
// string.
std::string get_all_projects(CommandCall& call);
std::string get_project(CommandCall& call);
json update_project(CommandCall& call);
json delete_project(CommandCall& call);
std::string get_projects_by_workspace(CommandCall& call);
std::string get_standalone_projects(CommandCall& call);
json move_project(CommandCall& call);
std::string get_project_with_details(CommandCall& call);
// Answers null on success, after replacing nothing if either list fails to read.
json save_project_canvas(CommandCall& call);
json get_project_run_history(CommandCall& call);
json create_run_record(CommandCall& call);
// Only errorMessage is optional among its arguments.
json update_run_record(CommandCall& call);
json create_test_run_records(CommandCall& call);
json store_run_scraped_data(CommandCall& call);
json get_run_scraped_data(CommandCall& call);
json export_project(CommandCall& call);
// Accepts deeper nesting than the other commands, to make room for the export's own records.
json import_project(CommandCall& call);

}  // namespace quenvart::db::commands
