/*
 * Turns database rows into records and JSON text, and records into INSERT statements and lists of
 * changed columns, with one compile-time column table per stored record as the source. The
 * templates in the unnamed namespace loop over that table and call the function pointers in each
 * column; the public functions further down only pick the record type. Reading counts columns from
 * 0 and binding counts parameters from 1, both in table order, so that order ties together the
 * SELECT list, the INSERT and the JSON fields. SQL texts and schemas are function-local statics,
 * built at first use and shared afterwards.
 */
#include "db/models.hpp"

#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "db/statement.hpp"

namespace quenvart::db {

namespace {
// The order must follow the numeric values of ProjectStatus: to_string indexes this array with the
// enumerator, and the JSON codec below casts a position back. Value 2, for instance, is stored as
// "completed". Reordering one side alone would silently change the meaning of stored rows.
constexpr std::array<std::string_view, 4> kStatusTexts = {"draft", "active", "completed", "archived"};
}  // namespace

// The index is not checked, so the status must be one of the values 0 to 3.
std::string to_string(ProjectStatus status) { return std::string(kStatusTexts[static_cast<std::size_t>(status)]); }

// ------------------------------------------------------------ stored records
//
// Each stored record has one table of its columns, in the record's field
// order, each column named as its field, beside the name of the record's
// table. The table gives from_row, the JSON text of a row (write_row), the
// record's JSON schema, the column list of the SELECTs that name their
// columns and the INSERT that writes a whole record (Insert). A column that
// the page gives when it creates or changes a record names the field of the
// request that gives it (GIVEN_ON_CREATE, GIVEN_ON_UPDATE): the requests'
// schemas, their fields under the columns' names in the table's order, and
// the columns an update sets come from there.

namespace {

using Read = Row::Read;

// Whether a record's rows are read by column name, demanding the stored type
// to fit (the SELECTs name the columns), or by position in the table's
// column order, as SQLite converts the value (SELECT *).
enum class Columns { ByName, ByPosition };

// Splits a pointer to member into the record type and the field type. The general form is only
// declared, so an argument that is not a pointer to a data member fails to compile.
template <auto Member>
struct MemberOf;
template <class T, class F, F T::*Member>
struct MemberOf<Member> {
  using Record = T;
  using Value = F;
};

// The requests that create and change a record of T (NoRequest: none).
struct NoRequest {};
// Records without a specialization, such as ProjectBlock, get NoRequest for both. Column can then
// still name its request function types, and those pointers simply stay null.
template <class T>
struct RequestsOf {
  using Create = NoRequest;
  using Update = NoRequest;
};
template <>
struct RequestsOf<Project> {
  using Create = CreateProjectRequest;
  using Update = UpdateProjectRequest;
};
template <>
struct RequestsOf<Workspace> {
  using Create = CreateWorkspaceRequest;
  using Update = UpdateWorkspaceRequest;
};
// A run record has no update request, so its columns take no GIVEN_ON_UPDATE.
template <>
struct RequestsOf<RunRecord> {
  using Create = CreateRunRecordRequest;
  using Update = NoRequest;
};

// An update's new value of a column as the text stored.
inline const std::optional<std::string>& stored_text(const std::optional<std::string>& value) { return value; }
// An empty optional stays empty, which column_changes reads as "leave this column alone"; a status
// that is present becomes its stored text.
inline std::optional<std::string> stored_text(const std::optional<ProjectStatus>& value) {
  return value ? std::optional<std::string>(to_string(*value)) : std::nullopt;
}

// Holds a column's operations as plain function pointers, so that fields of different types fit in
// one constexpr array. The lambdas behind them capture nothing; whatever they need beyond the
// member pointer arrives as an argument.
template <class T>
struct Column {
  using Create = typename RequestsOf<T>::Create;
  using Update = typename RequestsOf<T>::Update;

  std::string_view name;
  Read how;
  // Receives the 0-based position as well as the column itself, because some field types are
  // looked up by name and others by position.
  void (*read)(const Row& row, int index, const Column& column, T& out);
  void (*add_field)(record::Schema<T>& schema, std::string_view name);
  // The parameter number is 1-based, as SQLite counts them, so it is one more than the position
  // used for reading.
  void (*bind)(Statement& st, int parameter, const T& in);
  // The request fields that give the column, if any.
  void (*add_create_field)(record::Schema<Create>& schema, std::string_view name) = nullptr;
  void (*take_created)(Create& from, T& into) = nullptr;
  void (*add_update_field)(record::Schema<Update>& schema, std::string_view name) = nullptr;
  // Null when no update request gives the column; otherwise the result is empty when the request
  // leaves the column unchanged.
  std::optional<std::string> (*updated_text)(const Update& request) = nullptr;

  // `Member` (the column's field) is given by the create request's `Field`.
  template <auto Member, auto Field>
  constexpr Column on_create() const {
    // take_created assigns the field directly, so without this check a string could slip into an
    // optional string by implicit conversion and the request's schema would differ from the
    // record's.
    static_assert(std::is_same_v<typename MemberOf<Member>::Value, typename MemberOf<Field>::Value>,
                  "a create request gives the column's own type");
    // Works on a copy and returns it, so the calls can be chained inside a constant expression and
    // each one keeps what the earlier ones set.
    Column c = *this;
    c.add_create_field = [](record::Schema<Create>& schema, std::string_view key) {
      schema.field(std::string(key), Field);
    };
    // Moves the value out, so the request's field must not be used after this.
    c.take_created = [](Create& from, T& into) { into.*Member = std::move(from.*Field); };
    return c;
  }
  // Needs no record member: the new value leaves as text for an UPDATE and is never put into a
  // record. The request field must be an optional string or an optional status, since stored_text
  // has no other overloads.
  template <auto Field>
  constexpr Column on_update() const {
    Column c = *this;
    c.add_update_field = [](record::Schema<Update>& schema, std::string_view key) {
      schema.field(std::string(key), Field);
    };
    c.updated_text = [](const Update& request) -> std::optional<std::string> { return stored_text(request.*Field); };
    return c;
  }
};

// The only overload that looks at `how`: Read::Text goes by column name, anything else by
// position. All overloads share one signature, so the lambda in column() can call them without
// knowing the field's type.
void read_value(const Row& row, int index, std::string_view name, Read how, std::string& into) {
  if (how == Read::Text)
    row.text(name, into);
  else
    row.text_at(index, into);
}
// Ignores the position, so the row must carry a column of this name.
void read_value(const Row& row, int, std::string_view name, Read, std::optional<std::string>& into) {
  row.optional_text(name, into);
}
// Goes by position under either value of Columns. A SELECT that includes a real must therefore
// return its columns in the table's order even when it names them.
void read_value(const Row& row, int index, std::string_view, Read, double& into) { into = row.real_at(index); }
void read_value(const Row& row, int, std::string_view name, Read, std::optional<std::int64_t>& into) {
  into = row.optional_integer(name);
}

// Picks the read mode from the field's type; only strings differ between the two ways of reading.
// The last branch takes every remaining type, but one other than an optional integer still fails
// to compile, because read_value has no overload for it.
template <class F>
constexpr Read read_of(Columns by) {
  if constexpr (std::is_same_v<F, std::string>)
    return by == Columns::ByName ? Read::Text : Read::AnyText;
  else if constexpr (std::is_same_v<F, std::optional<std::string>>)
    return Read::OptionalText;
  else if constexpr (std::is_same_v<F, double>)
    return Read::Real;
  else
    return Read::OptionalInteger;
}

template <auto Member, Columns By>
constexpr Column<typename MemberOf<Member>::Record> column(std::string_view name) {
  using T = typename MemberOf<Member>::Record;
  using F = typename MemberOf<Member>::Value;
  // The overloads for optionals ignore the position, so declaring such a column by position would
  // promise something the read does not do.
  static_assert(By == Columns::ByName || std::is_same_v<F, std::string> || std::is_same_v<F, double>,
                "optional columns are read by name");
  // The values follow the order of Column's members. The request pointers are left out and stay
  // null until on_create or on_update sets them.
  return {
      name, read_of<F>(By),
      [](const Row& row, int index, const Column<T>& c, T& out) { read_value(row, index, c.name, c.how, out.*Member); },
      [](record::Schema<T>& schema, std::string_view key) { schema.field(std::string(key), Member); },
      [](Statement& st, int parameter, const T& in) { st.bind(parameter, in.*Member); }};
}

// The column name is made from the field's own name, so renaming a field also renames the column
// in the SQL and the key in the JSON. Such a rename needs a matching change to the database table.
#define BY_NAME(T, name) column<&T::name, Columns::ByName>(#name)
#define BY_POSITION(T, name) column<&T::name, Columns::ByPosition>(#name)
// Begins with a dot so that it chains onto BY_NAME, and expects the request to have a field of the
// same name as the record.
#define GIVEN_ON_CREATE(T, name) .on_create<&T::name, &RequestsOf<T>::Create::name>()
#define GIVEN_ON_UPDATE(T, name) .on_update<&RequestsOf<T>::Update::name>()

// Only declared here: using a record without a specialization below is a compile error.
template <class T>
struct Stored;

// The create request gives neither id, status nor the two times, so the caller has to fill them
// before inserting. template_id is given only on creation, so an update request cannot change it.
template <>
struct Stored<Project> {
  static constexpr std::string_view table = "projects";
  // Adding an entry changes the SELECT list, the INSERT, the JSON and the schema together, so the
  // database table must gain the column too.
  static constexpr Column<Project> columns[] = {
      BY_NAME(Project, id),
      BY_NAME(Project, name) GIVEN_ON_CREATE(Project, name) GIVEN_ON_UPDATE(Project, name),
      BY_NAME(Project, description) GIVEN_ON_CREATE(Project, description) GIVEN_ON_UPDATE(Project, description),
      BY_NAME(Project, color) GIVEN_ON_CREATE(Project, color) GIVEN_ON_UPDATE(Project, color),
      BY_NAME(Project, status) GIVEN_ON_UPDATE(Project, status),
      BY_NAME(Project, created_at),
      BY_NAME(Project, updated_at),
      BY_NAME(Project, template_id) GIVEN_ON_CREATE(Project, template_id),
      BY_NAME(Project, workspace_id) GIVEN_ON_CREATE(Project, workspace_id) GIVEN_ON_UPDATE(Project, workspace_id),
  };
};

// An update can change name, description and color; id and the two times must come from the
// caller.
template <>
struct Stored<Workspace> {
  static constexpr std::string_view table = "workspaces";
  static constexpr Column<Workspace> columns[] = {
      BY_NAME(Workspace, id),
      BY_NAME(Workspace, name) GIVEN_ON_CREATE(Workspace, name) GIVEN_ON_UPDATE(Workspace, name),
      BY_NAME(Workspace, description) GIVEN_ON_CREATE(Workspace, description) GIVEN_ON_UPDATE(Workspace, description),
      BY_NAME(Workspace, color) GIVEN_ON_CREATE(Workspace, color) GIVEN_ON_UPDATE(Workspace, color),
      BY_NAME(Workspace, created_at),
      BY_NAME(Workspace, updated_at),
  };
};

// Read by position, so a row must return these eleven columns in exactly this order: id is 0,
// position_x is 6, updated_at is 10. Two text columns swapped here or in the database table would
// be read into each other's fields.
template <>
struct Stored<ProjectBlock> {
  static constexpr std::string_view table = "project_blocks";
  static constexpr Column<ProjectBlock> columns[] = {
      BY_POSITION(ProjectBlock, id),         BY_POSITION(ProjectBlock, project_id),
      BY_POSITION(ProjectBlock, block_id),   BY_POSITION(ProjectBlock, block_type),
      BY_POSITION(ProjectBlock, title),      BY_POSITION(ProjectBlock, description),
      BY_POSITION(ProjectBlock, position_x), BY_POSITION(ProjectBlock, position_y),
      BY_POSITION(ProjectBlock, config),     BY_POSITION(ProjectBlock, created_at),
      BY_POSITION(ProjectBlock, updated_at),
  };
};

// The same dependence on position as for blocks: from_block_id is 2 and to_block_id is 4, so a
// wrong order could reverse a connection.
template <>
struct Stored<ProjectConnection> {
  static constexpr std::string_view table = "project_connections";
  static constexpr Column<ProjectConnection> columns[] = {
      BY_POSITION(ProjectConnection, id),
      BY_POSITION(ProjectConnection, project_id),
      BY_POSITION(ProjectConnection, from_block_id),
      BY_POSITION(ProjectConnection, from_connector_id),
      BY_POSITION(ProjectConnection, to_block_id),
      BY_POSITION(ProjectConnection, to_connector_id),
      BY_POSITION(ProjectConnection, created_at),
  };
};

// A create request gives only project_id, trigger_type and schedule_name. The other nine fields
// keep whatever the record already holds and are inserted as such.
template <>
struct Stored<RunRecord> {
  static constexpr std::string_view table = "run_records";
  static constexpr Column<RunRecord> columns[] = {
      BY_NAME(RunRecord, id),
      BY_NAME(RunRecord, project_id) GIVEN_ON_CREATE(RunRecord, project_id),
      BY_NAME(RunRecord, timestamp),
      BY_NAME(RunRecord, status),
      BY_NAME(RunRecord, duration),
      BY_NAME(RunRecord, records_extracted),
      BY_NAME(RunRecord, trigger_type) GIVEN_ON_CREATE(RunRecord, trigger_type),
      BY_NAME(RunRecord, schedule_name) GIVEN_ON_CREATE(RunRecord, schedule_name),
      BY_NAME(RunRecord, error_message),
      BY_NAME(RunRecord, output_files),
      BY_NAME(RunRecord, metadata),
      BY_NAME(RunRecord, created_at),
  };
};

#undef BY_NAME
#undef BY_POSITION
#undef GIVEN_ON_CREATE
#undef GIVEN_ON_UPDATE

// Fields that have no column in the table keep the value the record type gives them by default.
template <class T>
T read_row(const Row& row) {
  T out;
  int index = 0;
  for (const auto& c : Stored<T>::columns) c.read(row, index++, c, out);
  return out;
}

// Writes the row straight to JSON without building a record. It appends to `out` and never clears
// it, so several rows can be gathered in one string.
template <class T>
void write_row_json(const Row& row, std::string& out) {
  constexpr auto& columns = Stored<T>::columns;
  const auto& schema = record::SchemaOf<T>::get();
  // What goes before each value: {"first": and then ,"next":
  static const auto heads = [&] {
    std::array<std::string, std::size(columns)> h;
    // Key i of the schema must belong to column i. That holds because stored_schema adds the
    // fields by looping over the same table. The escaped key texts are joined once per record
    // type, not once per row.
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = (i ? "," : "{") + schema.key_text(i);
    return h;
  }();
  for (std::size_t i = 0; i < heads.size(); ++i) {
    out += heads[i];
    row.write_json(static_cast<int>(i), columns[i].how, columns[i].name, out);
  }
  // The opening brace came with the first head, so the table needs at least one column for the
  // object to be well formed.
  out += '}';
}

// For a workspace this gives "id, name, description, color, created_at, updated_at".
template <class T>
std::string column_list() {
  std::string out;
  for (const auto& c : Stored<T>::columns) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

// "INSERT INTO <table> (<columns>) VALUES (?1, …)": a parameter a column, in
// the table's order.
template <class T>
std::string insert_statement() {
  std::string columns;
  std::string parameters;
  int n = 0;
  for (const auto& c : Stored<T>::columns) {
    if (n) {
      columns += ", ";
      parameters += ", ";
    }
    columns += c.name;
    // n is raised before it is printed, so numbering starts at ?1, and the zero test above leaves
    // out the comma before the first column. A workspace ends with "VALUES (?1, ?2, ?3, ?4, ?5,
    // ?6)".
    parameters += fmt::format("?{}", ++n);
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", Stored<T>::table, columns, parameters);
}

// The JSON schema of a stored record: its columns as fields.
template <class T>
const record::Schema<T>& stored_schema(const char* name) {
  // There is one schema per record type, so the name counts only on the first call; each type must
  // be asked for under a single name.
  static const auto schema = [name] {
    record::Schema<T> s(name);
    for (const auto& c : Stored<T>::columns) c.add_field(s, c.name);
    return s;
  }();
  return schema;
}

// The schema of the request that creates (or changes) a record of T: the
// fields that give its columns, under the columns' names.
template <class T, class Request>
const record::Schema<Request>& request_schema(const char* name) {
  static const auto schema = [name] {
    record::Schema<Request> s(name);
    for (const auto& c : Stored<T>::columns) {
      // The two kinds of add function take different schema types, so only the matching branch may
      // be compiled. A request that belongs to neither side of T is rejected by the compiler in
      // the second branch.
      if constexpr (std::is_same_v<Request, typename Column<T>::Create>) {
        if (c.add_create_field) c.add_create_field(s, c.name);
      } else {
        if (c.add_update_field) c.add_update_field(s, c.name);
      }
    }
    return s;
  }();
  return schema;
}

// Lists only the columns for which the request holds a value, in table order. A request with name
// "A" and an active status gives name = "A" and status = "active"; one with nothing set gives an
// empty list. An empty string counts as a value, but a column cannot be set to null this way.
template <class T>
std::vector<ColumnChange> column_changes(const typename RequestsOf<T>::Update& request) {
  std::vector<ColumnChange> out;
  for (const auto& c : Stored<T>::columns) {
    if (!c.updated_text) continue;
    if (auto text = c.updated_text(request)) out.push_back(ColumnChange{c.name, std::move(*text)});
  }
  return out;
}

// Overwrites only the columns that the request gives and leaves the rest of `into` as it was. T is
// deduced from `into`, since it cannot be deduced from the nested request type.
template <class T>
void take_created(typename RequestsOf<T>::Create&& request, T& into) {
  for (const auto& c : Stored<T>::columns)
    if (c.take_created) c.take_created(request, into);
}

}  // namespace

// The request is used up by the call. The caller sets the remaining fields, such as id and
// created_at, before or after it.
void take_request(CreateWorkspaceRequest&& request, Workspace& into) { take_created(std::move(request), into); }
void take_request(CreateProjectRequest&& request, Project& into) { take_created(std::move(request), into); }
void take_request(CreateRunRecordRequest&& request, RunRecord& into) { take_created(std::move(request), into); }

// The record type is spelled out because the compiler cannot work it out from the request alone.
std::vector<ColumnChange> changed_columns(const UpdateWorkspaceRequest& request) {
  return column_changes<Workspace>(request);
}
std::vector<ColumnChange> changed_columns(const UpdateProjectRequest& request) {
  return column_changes<Project>(request);
}

Project Project::from_row(const Row& row) { return read_row<Project>(row); }
void Project::write_row(const Row& row, std::string& out) { write_row_json<Project>(row, out); }
const std::string& Project::column_list() {
  // The db:: prefix is needed: without it the name would find this member function instead of the
  // template.
  static const std::string list = db::column_list<Project>();
  return list;
}

Workspace Workspace::from_row(const Row& row) { return read_row<Workspace>(row); }
const std::string& Workspace::column_list() {
  static const std::string list = db::column_list<Workspace>();
  return list;
}

ProjectBlock ProjectBlock::from_row(const Row& row) { return read_row<ProjectBlock>(row); }
void ProjectBlock::write_row(const Row& row, std::string& out) { write_row_json<ProjectBlock>(row, out); }

ProjectConnection ProjectConnection::from_row(const Row& row) { return read_row<ProjectConnection>(row); }
void ProjectConnection::write_row(const Row& row, std::string& out) { write_row_json<ProjectConnection>(row, out); }

RunRecord RunRecord::from_row(const Row& row) { return read_row<RunRecord>(row); }

// The text is the same on every call, which suits the connection's reuse of prepared statements by
// their text.
template <class T>
const std::string& Insert<T>::sql() {
  static const std::string text = insert_statement<T>();
  return text;
}

// Binds every column, with the same numbering as sql(): the first column goes to ?1. The two must
// keep looping over the same table.
template <class T>
void Insert<T>::bind(Statement& st, const T& record) {
  int parameter = 0;
  for (const auto& c : Stored<T>::columns) c.bind(st, ++parameter, record);
}

// Finds the parameter of one column by name, so callers need not write numbers that shift when a
// column is added. For a run record, "trigger_type" gives 7. An unknown name is a programming
// error and throws.
template <class T>
int Insert<T>::parameter(std::string_view column) {
  int parameter = 0;
  for (const auto& c : Stored<T>::columns) {
    ++parameter;
    if (c.name == column) return parameter;
  }
  throw std::logic_error(fmt::format("table {} has no column {}", Stored<T>::table, column));
}

// Insert's members are defined in this file and depend on the local tables, so other files can
// link only against the types listed here. A new stored record needs its own line.
template struct Insert<Project>;
template struct Insert<Workspace>;
template struct Insert<ProjectBlock>;
template struct Insert<ProjectConnection>;
template struct Insert<RunRecord>;

}  // namespace quenvart::db

namespace quenvart::record {

using namespace quenvart::db;

// The inverse of to_string: the result of matching against kStatusTexts is taken as the
// enumerator's number.
ProjectStatus Codec<ProjectStatus>::read(const json& v) {
  return static_cast<ProjectStatus>(read_variant(v, kStatusTexts, "ProjectStatus"));
}

// For types that have no column table. The JSON key is the field's own name, so renaming a field
// changes the JSON format.
#define FIELD(T, name) .field(#name, &T::name)

const Schema<Project>& SchemaOf<Project>::get() { return stored_schema<Project>("Project"); }

const Schema<Workspace>& SchemaOf<Workspace>::get() { return stored_schema<Workspace>("Workspace"); }

const Schema<ProjectBlock>& SchemaOf<ProjectBlock>::get() { return stored_schema<ProjectBlock>("ProjectBlock"); }

const Schema<ProjectConnection>& SchemaOf<ProjectConnection>::get() {
  return stored_schema<ProjectConnection>("ProjectConnection");
}

const Schema<ProjectWithDetails>& SchemaOf<ProjectWithDetails>::get() {
  static const auto s = Schema<ProjectWithDetails>("ProjectWithDetails") FIELD(ProjectWithDetails, project)
      FIELD(ProjectWithDetails, blocks) FIELD(ProjectWithDetails, connections);
  return s;
}

// Yields name, description and color, the columns of a workspace marked as given on creation.
const Schema<CreateWorkspaceRequest>& SchemaOf<CreateWorkspaceRequest>::get() {
  return request_schema<Workspace, CreateWorkspaceRequest>("CreateWorkspaceRequest");
}

const Schema<UpdateWorkspaceRequest>& SchemaOf<UpdateWorkspaceRequest>::get() {
  return request_schema<Workspace, UpdateWorkspaceRequest>("UpdateWorkspaceRequest");
}

const Schema<CreateProjectRequest>& SchemaOf<CreateProjectRequest>::get() {
  return request_schema<Project, CreateProjectRequest>("CreateProjectRequest");
}

// Yields name, description, color, status and workspace_id; template_id appears only in the create
// request.
const Schema<UpdateProjectRequest>& SchemaOf<UpdateProjectRequest>::get() {
  return request_schema<Project, UpdateProjectRequest>("UpdateProjectRequest");
}

const Schema<MoveProjectRequest>& SchemaOf<MoveProjectRequest>::get() {
  static const auto s = Schema<MoveProjectRequest>("MoveProjectRequest") FIELD(MoveProjectRequest, workspace_id);
  return s;
}

const Schema<RunRecord>& SchemaOf<RunRecord>::get() { return stored_schema<RunRecord>("RunRecord"); }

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
  return request_schema<RunRecord, CreateRunRecordRequest>("CreateRunRecordRequest");
}

const Schema<ProjectExportData>& SchemaOf<ProjectExportData>::get() {
  static const auto s = Schema<ProjectExportData>("ProjectExportData") FIELD(ProjectExportData, name)
      FIELD(ProjectExportData, description) FIELD(ProjectExportData, color) FIELD(ProjectExportData, template_id);
  return s;
}

// Lists seven of a block's eleven columns by hand, without id, project_id and the two times. A
// column added to the block's table does not appear here by itself.
const Schema<BlockExportData>& SchemaOf<BlockExportData>::get() {
  static const auto s = Schema<BlockExportData>("BlockExportData") FIELD(BlockExportData, block_id)
      FIELD(BlockExportData, block_type) FIELD(BlockExportData, title) FIELD(BlockExportData, description)
          FIELD(BlockExportData, position_x) FIELD(BlockExportData, position_y) FIELD(BlockExportData, config);
  return s;
}

// Keeps only the two ends of a connection, each as a block id and a connector id. This list too is
// separate from the connection's column table.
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
