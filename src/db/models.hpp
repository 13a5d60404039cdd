// The store's records: what it exchanges with the page and reads from rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace quenvart::db {

class Row;
class Statement;

// The records read from the store's rows (Project, Workspace, ProjectBlock,
// ProjectConnection, RunRecord) have one table of their columns in
// models.cpp; it gives their from_row, write_row, JSON schema, column list
// and INSERT, and the schemas of the requests that create and change them
// and the columns an update sets. A new column is a field here (and in the
// requests that give it) and an entry there.

// The INSERT that writes a whole stored record T: "INSERT INTO <table>
// (<columns>) VALUES (?1, …)", a parameter a column in the table's order.
template <class T>
struct Insert {
  static const std::string& sql();
  // Binds each column's parameter to the record's field.
  static void bind(Statement& st, const T& record);
  // The parameter of the named column; throws std::logic_error for a name
  // that is no column of the table.
  static int parameter(std::string_view column);
};

struct Project {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string color;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> template_id;
  std::optional<std::string> workspace_id;

  // Each field from the column of its name.
  static Project from_row(const Row& row);
  // The record of the row as JSON text, straight from the row's columns:
  // what reading it and writing the record gives.
  static void write_row(const Row& row, std::string& out);
  // "id, name, …": the columns of the SELECTs that read it.
  static const std::string& column_list();
};

struct Workspace {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string color;
  std::string created_at;
  std::string updated_at;

  static Workspace from_row(const Row& row);
  static const std::string& column_list();
};

enum class ProjectStatus { Draft, Active, Completed, Archived };
std::string to_string(ProjectStatus status);

struct ProjectBlock {
  std::string id;
  std::string project_id;
  std::string block_id;
  std::string block_type;
  std::string title;
  std::string description;
  double position_x = 0;
  double position_y = 0;
  std::string config;
  std::string created_at;
  std::string updated_at;

  // By column position, in the table's column order.
  static ProjectBlock from_row(const Row& row);
  static void write_row(const Row& row, std::string& out);
};

struct ProjectConnection {
  std::string id;
  std::string project_id;
  std::string from_block_id;
  std::string from_connector_id;
  std::string to_block_id;
  std::string to_connector_id;
  std::string created_at;

  static ProjectConnection from_row(const Row& row);
  static void write_row(const Row& row, std::string& out);
};

struct ProjectWithDetails {
  Project project;
  std::vector<ProjectBlock> blocks;
  std::vector<ProjectConnection> connections;
};

struct CreateWorkspaceRequest {
  std::string name;
  std::optional<std::string> description;
  std::string color;
};

struct UpdateWorkspaceRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> color;
};

struct CreateProjectRequest {
  std::string name;
  std::optional<std::string> description;
  std::string color;
  std::optional<std::string> template_id;
  std::optional<std::string> workspace_id;
};

struct UpdateProjectRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<ProjectStatus> status;
  std::optional<std::string> workspace_id;
};

// The fields of a new record that its create request gives, taken over
// from the request.
void take_request(CreateWorkspaceRequest&& request, Workspace& into);
void take_request(CreateProjectRequest&& request, Project& into);

// A column an update request sets, with its new stored text.
struct ColumnChange {
  std::string_view column;
  std::string value;
};
// The columns that an update request gives, in the table's order (a field
// left out: no change).
std::vector<ColumnChange> changed_columns(const UpdateWorkspaceRequest& request);
std::vector<ColumnChange> changed_columns(const UpdateProjectRequest& request);

struct MoveProjectRequest {
  std::optional<std::string> workspace_id;
};

// Run history.

struct RunRecord {
  std::string id;
  std::string project_id;
  std::string timestamp;
  std::string status;
  std::optional<std::int64_t> duration;
  std::optional<std::int64_t> records_extracted;
  std::string trigger_type;
  std::optional<std::string> schedule_name;
  std::optional<std::string> error_message;
  std::optional<std::string> output_files;
  std::optional<std::string> metadata;
  std::string created_at;

  static RunRecord from_row(const Row& row);
};

struct OutputFile {
  std::string file_type;
  std::int64_t size = 0;
  std::string url;
};

struct RunMetadata {
  std::int64_t blocks_used = 0;
  std::int64_t connections_used = 0;
  std::optional<std::int64_t> retry_attempts;
};

struct CreateRunRecordRequest {
  std::string project_id;
  std::string trigger_type;
  std::optional<std::string> schedule_name;
};

void take_request(CreateRunRecordRequest&& request, RunRecord& into);

// The project export document.

struct ProjectExportData {
  std::string name;
  std::optional<std::string> description;
  std::string color;
  std::optional<std::string> template_id;
};

struct BlockExportData {
  std::string block_id;
  std::string block_type;
  std::string title;
  std::string description;
  double position_x = 0;
  double position_y = 0;
  json config;  // any JSON value; the key must be present
};

struct ConnectionExportData {
  std::string from_block_id;
  std::string from_connector_id;
  std::string to_block_id;
  std::string to_connector_id;
};

struct ProjectExport {
  std::string version;
  std::string exported_at;
  ProjectExportData project;
  std::vector<BlockExportData> blocks;
  std::vector<ConnectionExportData> connections;
};

struct ImportProjectRequest {
  ProjectExport project_export;
  std::optional<std::string> new_project_name;
  std::optional<std::string> workspace_id;
};

}  // namespace quenvart::db

namespace quenvart::record {

template <>
struct Codec<db::ProjectStatus> {
  static db::ProjectStatus read(const json& v);
  static json write(db::ProjectStatus s) { return db::to_string(s); }
};

#define QUENVART_DB_SCHEMA(T)                 \
  template <>                                 \
  struct SchemaOf<db::T> {                    \
    static const Schema<db::T>& get();        \
  };

QUENVART_DB_SCHEMA(Project)
QUENVART_DB_SCHEMA(Workspace)
QUENVART_DB_SCHEMA(ProjectBlock)
QUENVART_DB_SCHEMA(ProjectConnection)
QUENVART_DB_SCHEMA(ProjectWithDetails)
QUENVART_DB_SCHEMA(CreateWorkspaceRequest)
QUENVART_DB_SCHEMA(UpdateWorkspaceRequest)
QUENVART_DB_SCHEMA(CreateProjectRequest)
QUENVART_DB_SCHEMA(UpdateProjectRequest)
QUENVART_DB_SCHEMA(MoveProjectRequest)
QUENVART_DB_SCHEMA(RunRecord)
QUENVART_DB_SCHEMA(OutputFile)
QUENVART_DB_SCHEMA(RunMetadata)
QUENVART_DB_SCHEMA(CreateRunRecordRequest)
QUENVART_DB_SCHEMA(ProjectExportData)
QUENVART_DB_SCHEMA(BlockExportData)
QUENVART_DB_SCHEMA(ConnectionExportData)
QUENVART_DB_SCHEMA(ProjectExport)
QUENVART_DB_SCHEMA(ImportProjectRequest)

#undef QUENVART_DB_SCHEMA

}  // namespace quenvart::record
