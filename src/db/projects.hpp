// The store's service: every query and change of workspaces, projects,
// canvases, run records and exports. Each operation takes the pool (the caller
// holds the database mutex) and returns its value or throws DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/mod.hpp"
#include "db/models.hpp"

namespace quenvart::db {

// The deepest nesting of arrays and objects that the store keeps in a JSON
// value (scraped data, a block's configuration); deeper texts are no JSON
// document to it.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Nesting depth of a value (a scalar is 0, [] is 1), counted without
// recursion; stops counting once `limit` is passed.
std::size_t json_depth(const json& value, std::size_t limit);

// Reads a text that is exactly one JSON document no deeper than kMaxJsonDepth.
std::optional<json> parse_json_document(const std::string& text);

class ProjectService {
 public:
  // Workspaces.
  static Workspace create_workspace(Pool& pool, CreateWorkspaceRequest request);
  static std::vector<Workspace> get_all_workspaces(Pool& pool);
  static std::optional<Workspace> get_workspace(Pool& pool, const std::string& id);
  static std::optional<Workspace> update_workspace(Pool& pool, const std::string& id,
                                                   const UpdateWorkspaceRequest& request);
  static bool delete_workspace(Pool& pool, const std::string& id, bool delete_projects);

  // Projects.
  static Project create_project(Pool& pool, CreateProjectRequest request);
  static std::vector<Project> get_all_projects(Pool& pool);
  static std::optional<Project> get_project(Pool& pool, const std::string& id);
  static std::optional<Project> update_project(Pool& pool, const std::string& id,
                                               const UpdateProjectRequest& request);
  static bool delete_project(Pool& pool, const std::string& id);
  static std::vector<Project> get_projects_by_workspace(Pool& pool, const std::string& workspace_id);
  static std::vector<Project> get_standalone_projects(Pool& pool);
  static std::optional<Project> move_project(Pool& pool, const std::string& id, const MoveProjectRequest& request);
  // The lists written straight to JSON text, byte for byte what writing the
  // records gives, without holding every record first (the commands' replies).
  static std::string get_all_projects_text(Pool& pool);
  static std::string get_projects_by_workspace_text(Pool& pool, const std::string& workspace_id);
  static std::string get_standalone_projects_text(Pool& pool);

  // Canvas.
  static std::optional<ProjectWithDetails> get_project_with_details(Pool& pool, const std::string& id);
  // The same as JSON text ("null" when there is no such project).
  static std::string get_project_with_details_text(Pool& pool, const std::string& id);
  static void save_project_canvas(Pool& pool, const std::string& project_id, std::vector<ProjectBlock> blocks,
                                  std::vector<ProjectConnection> connections);

  // Run records and scraped data.
  static RunRecord create_run_record(Pool& pool, const CreateRunRecordRequest& request);
  static void update_run_record(Pool& pool, const std::string& run_id, const std::string& status,
                                std::int64_t duration, std::int64_t records_extracted,
                                const std::optional<std::string>& error_message,
                                const std::vector<OutputFile>& output_files, const RunMetadata& metadata);
  static std::vector<RunRecord> get_project_run_history(Pool& pool, const std::string& project_id);
  static void create_test_run_records(Pool& pool, const std::string& project_id);
  static void store_run_scraped_data(Pool& pool, const std::string& run_id, const json& data);
  static json get_run_scraped_data(Pool& pool, const std::string& run_id);
  // Marks the records that an earlier process left "running" (its window
  // closed, or it was killed, before the page could write the outcome) as
  // "cancelled" with kInterruptedRunMessage. Called once at opening, before
  // this process can create records of its own. Returns how many it marked.
  static std::int64_t close_interrupted_runs(Pool& pool);
  static constexpr const char* kInterruptedRunMessage =
      "Run interrupted: the application closed before it finished";

  // Export and import.
  static std::optional<ProjectExport> export_project(Pool& pool, const std::string& project_id);
  static Project import_project(Pool& pool, ImportProjectRequest request);
};

}  // namespace quenvart::db
