// The store's commands. Each reads and checks all of its arguments first, then
// holds the database mutex for the whole of its work; the answer goes out
// after the mutex is released.
#include "db/commands.hpp"

#include <fmt/format.h>

#include "db/mod.hpp"
#include "db/models.hpp"
#include "db/projects.hpp"

namespace quenvart::db::commands {

namespace {

// Reads one argument like the router does, after making sure that it is not
// nested so deep that copying or writing it could exhaust the stack. `wrapping`
// is how many levels the argument's own records add above the values it holds.
template <class T>
T arg(const CommandCall& call, std::string_view key, std::size_t wrapping = 0) {
  // The arguments are held by reference, so the depth check below runs before the value is copied
  // anywhere.
  const json& args = call.args();
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    // The comparison is strict: a value exactly kMaxJsonDepth + wrapping levels deep still passes,
    // and one level more is rejected before the record reader sees it.
    if (it != args.end() && json_depth(*it, kMaxJsonDepth + wrapping) > kMaxJsonDepth + wrapping)
      throw ArgumentError(
          fmt::format("invalid args `{}` for command `{}`: recursion limit exceeded", key, call.command()));
  }
  // An absent key skips the check and ends up here, where CommandCall::arg either throws the
  // missing key error or, for an optional T, returns an empty value.
  return call.arg<T>(key);
}

// An empty optional becomes JSON null, so a handler that answers through this helper treats an
// empty result as a normal reply, not as a failure.
template <class T>
json write(const std::optional<T>& value) {
  return value ? record::write(*value) : json(nullptr);
}

// A reply written straight to JSON text.
template <class T>
std::string text(const T& value) {
  return record::to_json_text(value);
}

}  // namespace

// ---------------------------------------------------------------- workspaces

json create_workspace(CommandCall& call) {
  // The arguments are read before call.db(), so a bad request is reported as an ArgumentError even
  // when the database is not registered. The other handlers that take arguments keep the same
  // order.
  auto request = arg<CreateWorkspaceRequest>(call, "request");
  auto db = call.db();
  // The request can be moved from because nothing reads it after the lambda. The result w is a
  // complete value of its own, which lets record::write run once the lock is gone.
  auto w = db->locked([&](Pool& pool) { return ProjectService::create_workspace(pool, std::move(request)); });
  return record::write(w);
}

json get_all_workspaces(CommandCall& call) {
  auto db = call.db();
  auto list = db->locked([&](Pool& pool) { return ProjectService::get_all_workspaces(pool); });
  return record::write(list);
}

json get_workspace(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto db = call.db();
  return write(db->locked([&](Pool& pool) { return ProjectService::get_workspace(pool, id); }));
}

json update_workspace(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto request = arg<UpdateWorkspaceRequest>(call, "request");
  auto db = call.db();
  return write(db->locked([&](Pool& pool) { return ProjectService::update_workspace(pool, id, request); }));
}

json delete_workspace(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  // The flag is a plain bool and therefore required: a caller that leaves deleteProjects out is
  // rejected, and no default decides the fate of the projects.
  auto delete_projects = arg<bool>(call, "deleteProjects");
  auto db = call.db();
  return db->locked([&](Pool& pool) { return ProjectService::delete_workspace(pool, id, delete_projects); });
}

// ---------------------------------------------------------------- projects

json create_project(CommandCall& call) {
  auto request = arg<CreateProjectRequest>(call, "request");
  auto db = call.db();
  return record::write(db->locked([&](Pool& pool) { return ProjectService::create_project(pool, std::move(request)); }));
}

std::string get_all_projects(CommandCall& call) {
  auto db = call.db();
  // The service composes the whole JSON text inside the lock here. get_project differs: it takes a
  // record out of the lock and writes the text afterwards.
  return db->locked([&](Pool& pool) { return ProjectService::get_all_projects_text(pool); });
}

std::string get_project(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto db = call.db();
  // The service's result goes to the text writer as it is, not through the write helper above, so
  // record::to_json_text decides how an empty result is spelled.
  return text(db->locked([&](Pool& pool) { return ProjectService::get_project(pool, id); }));
}

json update_project(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto request = arg<UpdateProjectRequest>(call, "request");
  auto db = call.db();
  return write(db->locked([&](Pool& pool) { return ProjectService::update_project(pool, id, request); }));
}

json delete_project(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto db = call.db();
  return db->locked([&](Pool& pool) { return ProjectService::delete_project(pool, id); });
}

std::string get_projects_by_workspace(CommandCall& call) {
  auto workspace_id = arg<std::string>(call, "workspaceId");
  auto db = call.db();
  return db->locked([&](Pool& pool) { return ProjectService::get_projects_by_workspace_text(pool, workspace_id); });
}

std::string get_standalone_projects(CommandCall& call) {
  auto db = call.db();
  return db->locked([&](Pool& pool) { return ProjectService::get_standalone_projects_text(pool); });
}

json move_project(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto request = arg<MoveProjectRequest>(call, "request");
  auto db = call.db();
  return write(db->locked([&](Pool& pool) { return ProjectService::move_project(pool, id, request); }));
}

// ---------------------------------------------------------------- canvas

std::string get_project_with_details(CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  auto db = call.db();
  return db->locked([&](Pool& pool) { return ProjectService::get_project_with_details_text(pool, id); });
}

json save_project_canvas(CommandCall& call) {
  auto project_id = arg<std::string>(call, "projectId");
  // Both lists are read in full before the store is touched, so a single malformed connection
  // rejects the call and leaves the saved canvas as it was.
  auto blocks = arg<std::vector<ProjectBlock>>(call, "blocks");
  auto connections = arg<std::vector<ProjectConnection>>(call, "connections");
  auto db = call.db();
  db->locked([&](Pool& pool) {
    ProjectService::save_project_canvas(pool, project_id, std::move(blocks), std::move(connections));
  });
  // There is no value to report, so success is JSON null. A failure leaves as an exception from
  // the locked call and does not reach this line.
  return nullptr;
}

// ---------------------------------------------------------------- run records

json get_project_run_history(CommandCall& call) {
  auto project_id = arg<std::string>(call, "projectId");
  auto db = call.db();
  return record::write(db->locked([&](Pool& pool) { return ProjectService::get_project_run_history(pool, project_id); }));
}

json create_run_record(CommandCall& call) {
  auto request = arg<CreateRunRecordRequest>(call, "request");
  auto db = call.db();
  return record::write(db->locked([&](Pool& pool) { return ProjectService::create_run_record(pool, request); }));
}

json update_run_record(CommandCall& call) {
  // Of the seven arguments only errorMessage may be left out, because its type is optional and an
  // absent key reads as empty. If another one is missing, the call is rejected before the run
  // record changes.
  auto run_id = arg<std::string>(call, "runId");
  auto status = arg<std::string>(call, "status");
  auto duration = arg<std::int64_t>(call, "duration");
  auto records = arg<std::int64_t>(call, "recordsExtracted");
  auto error_message = arg<std::optional<std::string>>(call, "errorMessage");
  auto output_files = arg<std::vector<OutputFile>>(call, "outputFiles");
  auto metadata = arg<RunMetadata>(call, "metadata");
  auto db = call.db();
  db->locked([&](Pool& pool) {
    ProjectService::update_run_record(pool, run_id, status, duration, records, error_message, output_files, metadata);
  });
  return nullptr;
}

json create_test_run_records(CommandCall& call) {
  auto project_id = arg<std::string>(call, "projectId");
  auto db = call.db();
  db->locked([&](Pool& pool) { ProjectService::create_test_run_records(pool, project_id); });
  return nullptr;
}

json store_run_scraped_data(CommandCall& call) {
  auto run_id = arg<std::string>(call, "runId");
  // The data is taken as plain json, not as a record type, so its shape is free. The depth check
  // in arg still holds it to kMaxJsonDepth levels.
  auto data = arg<json>(call, "data");
  auto db = call.db();
  db->locked([&](Pool& pool) { ProjectService::store_run_scraped_data(pool, run_id, data); });
  return nullptr;
}

json get_run_scraped_data(CommandCall& call) {
  auto run_id = arg<std::string>(call, "runId");
  auto db = call.db();
  return db->locked([&](Pool& pool) { return ProjectService::get_run_scraped_data(pool, run_id); });
}

// ---------------------------------------------------------------- export and import

json export_project(CommandCall& call) {
  auto project_id = arg<std::string>(call, "projectId");
  auto db = call.db();
  // As with the lookups, an empty export is answered with null instead of a rejection.
  return write(db->locked([&](Pool& pool) { return ProjectService::export_project(pool, project_id); }));
}

// The four extra levels make the limit kMaxJsonDepth + 4 for the whole request, so a config that
// is itself kMaxJsonDepth deep still passes. Without them, the wrapping records would use up part
// of the config's allowance.
json import_project(CommandCall& call) {
  // request → project_export → blocks → block: four levels above a config.
  auto request = arg<ImportProjectRequest>(call, "request", 4);
  auto db = call.db();
  return record::write(db->locked([&](Pool& pool) { return ProjectService::import_project(pool, std::move(request)); }));
}

}  // namespace quenvart::db::commands
