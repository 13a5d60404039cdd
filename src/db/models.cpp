#include "db/models.hpp"

#include <array>
#include <string_view>

#include "db/mod.hpp"

namespace quenvart::db {

namespace {
constexpr std::array<std::string_view, 4> kStatusTexts = {"draft", "active", "completed", "archived"};

// How from_row reads each field, in the record's field order (the keys are
// the column names).
using Read = Row::Read;
constexpr Read kProjectReads[] = {Read::Text, Read::Text, Read::OptionalText, Read::Text,        Read::Text,
                                  Read::Text, Read::Text, Read::OptionalText, Read::OptionalText};
constexpr Read kBlockReads[] = {Read::AnyText, Read::AnyText, Read::AnyText, Read::AnyText,
                                Read::AnyText, Read::AnyText, Read::Real,    Read::Real,
                                Read::AnyText, Read::AnyText, Read::AnyText};
constexpr Read kConnectionReads[] = {Read::AnyText, Read::AnyText, Read::AnyText, Read::AnyText,
                                     Read::AnyText, Read::AnyText, Read::AnyText};

template <class T, std::size_t N>
void write_row_json(const Row& row, const Read (&reads)[N], std::string& out) {
  const auto& schema = record::SchemaOf<T>::get();
  // What goes before each value: {"first": and then ,"next":
  static const auto heads = [&] {
    std::array<std::string, N> h;
    for (std::size_t i = 0; i < N; ++i) h[i] = (i ? "," : "{") + schema.key_text(i);
    return h;
  }();
  for (std::size_t i = 0; i < N; ++i) {
    out += heads[i];
    row.write_json(static_cast<int>(i), reads[i], schema.key(i), out);
  }
  out += '}';
}

}  // namespace

std::string to_string(ProjectStatus status) { return std::string(kStatusTexts[static_cast<std::size_t>(status)]); }

Project Project::from_row(const Row& row) {
  Project p;
  row.text("id", p.id);
  row.text("name", p.name);
  row.optional_text("description", p.description);
  row.text("color", p.color);
  row.text("status", p.status);
  row.text("created_at", p.created_at);
  row.text("updated_at", p.updated_at);
  row.optional_text("template_id", p.template_id);
  row.optional_text("workspace_id", p.workspace_id);
  return p;
}

void Project::write_row(const Row& row, std::string& out) { write_row_json<Project>(row, kProjectReads, out); }

Workspace Workspace::from_row(const Row& row) {
  Workspace w;
  w.id = row.text("id");
  w.name = row.text("name");
  w.description = row.optional_text("description");
  w.color = row.text("color");
  w.created_at = row.text("created_at");
  w.updated_at = row.text("updated_at");
  return w;
}

ProjectBlock ProjectBlock::from_row(const Row& row) {
  ProjectBlock b;
  row.text_at(0, b.id);
  row.text_at(1, b.project_id);
  row.text_at(2, b.block_id);
  row.text_at(3, b.block_type);
  row.text_at(4, b.title);
  row.text_at(5, b.description);
  b.position_x = row.real_at(6);
  b.position_y = row.real_at(7);
  row.text_at(8, b.config);
  row.text_at(9, b.created_at);
  row.text_at(10, b.updated_at);
  return b;
}

void ProjectBlock::write_row(const Row& row, std::string& out) { write_row_json<ProjectBlock>(row, kBlockReads, out); }

ProjectConnection ProjectConnection::from_row(const Row& row) {
  ProjectConnection c;
  row.text_at(0, c.id);
  row.text_at(1, c.project_id);
  row.text_at(2, c.from_block_id);
  row.text_at(3, c.from_connector_id);
  row.text_at(4, c.to_block_id);
  row.text_at(5, c.to_connector_id);
  row.text_at(6, c.created_at);
  return c;
}

void ProjectConnection::write_row(const Row& row, std::string& out) {
  write_row_json<ProjectConnection>(row, kConnectionReads, out);
}

RunRecord RunRecord::from_row(const Row& row) {
  RunRecord r;
  r.id = row.text("id");
  r.project_id = row.text("project_id");
  r.timestamp = row.text("timestamp");
  r.status = row.text("status");
  r.duration = row.optional_integer("duration");
  r.records_extracted = row.optional_integer("records_extracted");
  r.trigger_type = row.text("trigger_type");
  r.schedule_name = row.optional_text("schedule_name");
  r.error_message = row.optional_text("error_message");
  r.output_files = row.optional_text("output_files");
  r.metadata = row.optional_text("metadata");
  r.created_at = row.text("created_at");
  return r;
}

}  // namespace quenvart::db

namespace quenvart::record {

using namespace quenvart::db;

ProjectStatus Codec<ProjectStatus>::read(const json& v) {
  return static_cast<ProjectStatus>(read_variant(v, kStatusTexts, "ProjectStatus"));
}

#define FIELD(T, name) .field(#name, &T::name)

const Schema<Project>& SchemaOf<Project>::get() {
  static const auto s = Schema<Project>("Project") FIELD(Project, id) FIELD(Project, name)
      FIELD(Project, description) FIELD(Project, color) FIELD(Project, status) FIELD(Project, created_at)
          FIELD(Project, updated_at) FIELD(Project, template_id) FIELD(Project, workspace_id);
  return s;
}

const Schema<Workspace>& SchemaOf<Workspace>::get() {
  static const auto s = Schema<Workspace>("Workspace") FIELD(Workspace, id) FIELD(Workspace, name)
      FIELD(Workspace, description) FIELD(Workspace, color) FIELD(Workspace, created_at)
          FIELD(Workspace, updated_at);
  return s;
}

const Schema<ProjectBlock>& SchemaOf<ProjectBlock>::get() {
  static const auto s = Schema<ProjectBlock>("ProjectBlock") FIELD(ProjectBlock, id) FIELD(ProjectBlock, project_id)
      FIELD(ProjectBlock, block_id) FIELD(ProjectBlock, block_type) FIELD(ProjectBlock, title)
          FIELD(ProjectBlock, description) FIELD(ProjectBlock, position_x) FIELD(ProjectBlock, position_y)
              FIELD(ProjectBlock, config) FIELD(ProjectBlock, created_at) FIELD(ProjectBlock, updated_at);
  return s;
}

const Schema<ProjectConnection>& SchemaOf<ProjectConnection>::get() {
  static const auto s = Schema<ProjectConnection>("ProjectConnection") FIELD(ProjectConnection, id)
      FIELD(ProjectConnection, project_id) FIELD(ProjectConnection, from_block_id)
          FIELD(ProjectConnection, from_connector_id) FIELD(ProjectConnection, to_block_id)
              FIELD(ProjectConnection, to_connector_id) FIELD(ProjectConnection, created_at);
  return s;
}

const Schema<ProjectWithDetails>& SchemaOf<ProjectWithDetails>::get() {
  static const auto s = Schema<ProjectWithDetails>("ProjectWithDetails") FIELD(ProjectWithDetails, project)
      FIELD(ProjectWithDetails, blocks) FIELD(ProjectWithDetails, connections);
  return s;
}

const Schema<CreateWorkspaceRequest>& SchemaOf<CreateWorkspaceRequest>::get() {
  static const auto s = Schema<CreateWorkspaceRequest>("CreateWorkspaceRequest") FIELD(CreateWorkspaceRequest, name)
      FIELD(CreateWorkspaceRequest, description) FIELD(CreateWorkspaceRequest, color);
  return s;
}

const Schema<UpdateWorkspaceRequest>& SchemaOf<UpdateWorkspaceRequest>::get() {
  static const auto s = Schema<UpdateWorkspaceRequest>("UpdateWorkspaceRequest") FIELD(UpdateWorkspaceRequest, name)
      FIELD(UpdateWorkspaceRequest, description) FIELD(UpdateWorkspaceRequest, color);
  return s;
}

const Schema<CreateProjectRequest>& SchemaOf<CreateProjectRequest>::get() {
  static const auto s = Schema<CreateProjectRequest>("CreateProjectRequest") FIELD(CreateProjectRequest, name)
      FIELD(CreateProjectRequest, description) FIELD(CreateProjectRequest, color)
          FIELD(CreateProjectRequest, template_id) FIELD(CreateProjectRequest, workspace_id);
  return s;
}

const Schema<UpdateProjectRequest>& SchemaOf<UpdateProjectRequest>::get() {
  static const auto s = Schema<UpdateProjectRequest>("UpdateProjectRequest") FIELD(UpdateProjectRequest, name)
      FIELD(UpdateProjectRequest, description) FIELD(UpdateProjectRequest, color) FIELD(UpdateProjectRequest, status)
          FIELD(UpdateProjectRequest, workspace_id);
  return s;
}

const Schema<MoveProjectRequest>& SchemaOf<MoveProjectRequest>::get() {
  static const auto s = Schema<MoveProjectRequest>("MoveProjectRequest") FIELD(MoveProjectRequest, workspace_id);
  return s;
}

const Schema<RunRecord>& SchemaOf<RunRecord>::get() {
  static const auto s = Schema<RunRecord>("RunRecord") FIELD(RunRecord, id) FIELD(RunRecord, project_id)
      FIELD(RunRecord, timestamp) FIELD(RunRecord, status) FIELD(RunRecord, duration)
          FIELD(RunRecord, records_extracted) FIELD(RunRecord, trigger_type) FIELD(RunRecord, schedule_name)
              FIELD(RunRecord, error_message) FIELD(RunRecord, output_files) FIELD(RunRecord, metadata)
                  FIELD(RunRecord, created_at);
  return s;
}

const Schema<OutputFile>& SchemaOf<OutputFile>::get() {
  static const auto s =
      Schema<OutputFile>("OutputFile") FIELD(OutputFile, file_type) FIELD(OutputFile, size) FIELD(OutputFile, url);
  return s;
}

const Schema<RunMetadata>& SchemaOf<RunMetadata>::get() {
  static const auto s = Schema<RunMetadata>("RunMetadata") FIELD(RunMetadata, blocks_used)
      FIELD(RunMetadata, connections_used) FIELD(RunMetadata, retry_attempts);
  return s;
}

const Schema<CreateRunRecordRequest>& SchemaOf<CreateRunRecordRequest>::get() {
  static const auto s = Schema<CreateRunRecordRequest>("CreateRunRecordRequest")
      FIELD(CreateRunRecordRequest, project_id) FIELD(CreateRunRecordRequest, trigger_type)
          FIELD(CreateRunRecordRequest, schedule_name);
  return s;
}

const Schema<ProjectExportData>& SchemaOf<ProjectExportData>::get() {
  static const auto s = Schema<ProjectExportData>("ProjectExportData") FIELD(ProjectExportData, name)
      FIELD(ProjectExportData, description) FIELD(ProjectExportData, color) FIELD(ProjectExportData, template_id);
  return s;
}

const Schema<BlockExportData>& SchemaOf<BlockExportData>::get() {
  static const auto s = Schema<BlockExportData>("BlockExportData") FIELD(BlockExportData, block_id)
      FIELD(BlockExportData, block_type) FIELD(BlockExportData, title) FIELD(BlockExportData, description)
          FIELD(BlockExportData, position_x) FIELD(BlockExportData, position_y) FIELD(BlockExportData, config);
  return s;
}

const Schema<ConnectionExportData>& SchemaOf<ConnectionExportData>::get() {
  static const auto s = Schema<ConnectionExportData>("ConnectionExportData")
      FIELD(ConnectionExportData, from_block_id) FIELD(ConnectionExportData, from_connector_id)
          FIELD(ConnectionExportData, to_block_id) FIELD(ConnectionExportData, to_connector_id);
  return s;
}

const Schema<ProjectExport>& SchemaOf<ProjectExport>::get() {
  static const auto s = Schema<ProjectExport>("ProjectExport") FIELD(ProjectExport, version)
      FIELD(ProjectExport, exported_at) FIELD(ProjectExport, project) FIELD(ProjectExport, blocks)
          FIELD(ProjectExport, connections);
  return s;
}

const Schema<ImportProjectRequest>& SchemaOf<ImportProjectRequest>::get() {
  static const auto s = Schema<ImportProjectRequest>("ImportProjectRequest")
      FIELD(ImportProjectRequest, project_export) FIELD(ImportProjectRequest, new_project_name)
          FIELD(ImportProjectRequest, workspace_id);
  return s;
}

#undef FIELD

}  // namespace quenvart::record
