#include "db/commands.hpp"

namespace quenvart::db::commands {

json create_workspace(CommandCall&) { throw CommandError("create_workspace is not available in this build"); }
json get_all_workspaces(CommandCall&) { throw CommandError("get_all_workspaces is not available in this build"); }
json get_workspace(CommandCall&) { throw CommandError("get_workspace is not available in this build"); }
json update_workspace(CommandCall&) { throw CommandError("update_workspace is not available in this build"); }
json delete_workspace(CommandCall&) { throw CommandError("delete_workspace is not available in this build"); }
json create_project(CommandCall&) { throw CommandError("create_project is not available in this build"); }
json get_all_projects(CommandCall&) { throw CommandError("get_all_projects is not available in this build"); }
json get_project(CommandCall&) { throw CommandError("get_project is not available in this build"); }
json update_project(CommandCall&) { throw CommandError("update_project is not available in this build"); }
json delete_project(CommandCall&) { throw CommandError("delete_project is not available in this build"); }
json get_projects_by_workspace(CommandCall&) { throw CommandError("get_projects_by_workspace is not available in this build"); }
json get_standalone_projects(CommandCall&) { throw CommandError("get_standalone_projects is not available in this build"); }
json move_project(CommandCall&) { throw CommandError("move_project is not available in this build"); }
json get_project_with_details(CommandCall&) { throw CommandError("get_project_with_details is not available in this build"); }
json save_project_canvas(CommandCall&) { throw CommandError("save_project_canvas is not available in this build"); }
json get_project_run_history(CommandCall&) { throw CommandError("get_project_run_history is not available in this build"); }
json create_run_record(CommandCall&) { throw CommandError("create_run_record is not available in this build"); }
json update_run_record(CommandCall&) { throw CommandError("update_run_record is not available in this build"); }
json create_test_run_records(CommandCall&) { throw CommandError("create_test_run_records is not available in this build"); }
json store_run_scraped_data(CommandCall&) { throw CommandError("store_run_scraped_data is not available in this build"); }
json get_run_scraped_data(CommandCall&) { throw CommandError("get_run_scraped_data is not available in this build"); }
json export_project(CommandCall&) { throw CommandError("export_project is not available in this build"); }
json import_project(CommandCall&) { throw CommandError("import_project is not available in this build"); }

}  // namespace quenvart::db::commands
