/*
 * Runs the store's SQL for workspaces, projects, canvases and run histories, and turns rows into
 * records or straight into JSON text. A method takes a connection from the pool, directly or
 * through a helper, binds its values, steps the statement and builds its result. Nothing is kept
 * between calls but some SQL texts and parameter numbers worked out once. Helpers that take a Pool
 * work on a connection of their own, while those that take a Connection join whatever transaction
 * the caller has open on it. Work that must succeed or fail as a whole therefore stays on one
 * connection, from Transaction to commit.
 */
#include "db/projects.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/uuid.hpp"

namespace quenvart::db {

namespace {

// The project lists, for the records and for the text alike.
const std::string& all_projects_sql() {
  // Built on the first call and kept for the life of the program; C++ makes this initialisation
  // happen once even when threads race for it. The column names come from column_list, so a new
  // column reaches the query without an edit here.
  static const std::string sql =
      fmt::format("SELECT {} FROM projects ORDER BY updated_at DESC", Project::column_list());
  return sql;
}
const std::string& projects_by_workspace_sql() {
  static const std::string sql =
      fmt::format("SELECT {} FROM projects WHERE workspace_id = ?1 ORDER BY updated_at DESC", Project::column_list());
  return sql;
}
const std::string& project_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM projects WHERE id = ?1", Project::column_list());
  return sql;
}
// IS NULL needs a query of its own: in SQL "workspace_id = NULL" matches no row, so the
// per-workspace query could not find these projects by binding a null.
const std::string& standalone_projects_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM projects WHERE workspace_id IS NULL ORDER BY updated_at DESC", Project::column_list());
  return sql;
}

// All rows of one save share one created_at; the rowid keeps the order in
// which that save inserted them.
constexpr const char* kCanvasBlocks = "SELECT * FROM project_blocks WHERE project_id = ?1 ORDER BY created_at, rowid";
constexpr const char* kCanvasConnections =
    "SELECT * FROM project_connections WHERE project_id = ?1 ORDER BY created_at, rowid";

// Reads the whole result into memory while holding one connection, and gives an empty vector when
// no row matches. The arguments are bound in order, the first to ?1.
template <class T, class... Args>
std::vector<T> fetch_all(Pool& pool, const std::string& sql, const Args&... args) {
  auto conn = pool.acquire();
  Statement st(*conn, sql);
  st.bind_all(args...);
  std::vector<T> out;
  while (st.step()) out.push_back(T::from_row(st.row()));
  return out;
}

// The rows of one statement as a JSON array of records, written straight from
// the rows. The first row is written at once, apart: with the number of rows
// to expect, its size tells the room that the whole list takes, so that the
// reply is made in one piece of memory instead of growing (and being copied
// and touched afresh) step by step.
template <class T>
class ArrayText {
 public:
  // Leaves the statement standing on its first row, already written to first_, so append_to has to
  // carry on from the second. With no rows first_ stays empty, which append_to takes as the sign
  // of an empty list.
  template <class... Args>
  ArrayText(Connection& conn, std::string_view sql, const Args&... args) : st_(conn, sql) {
    st_.bind_all(args...);
    if (st_.step()) T::write_row(st_.row(), first_);
  }

  // The room of `rows` records like the first, with some to spare: rows
  // differ in length.
  std::size_t room(std::int64_t rows) const {
    // The 1 is the comma after each record. A first record of 199 bytes and 10 rows give 200 * 10
    // = 2000, plus a quarter and the two brackets: 2502. No rows give 2, just enough for "[]".
    // This is only an estimate; a longer list still comes out whole, because the string grows.
    const std::size_t n = (first_.size() + 1) * static_cast<std::size_t>(std::max<std::int64_t>(rows, 0));
    return n + n / 4 + 2;
  }

  // Uses up the statement's rows, so it is meant to be called once for each object.
  void append_to(std::string& out) {
    out += '[';
    out += first_;
    // An empty first_ means that the first step already met the end. Stepping again is avoided
    // because SQLite can start a finished statement over.
    if (!first_.empty()) {
      while (st_.step()) {
        out += ',';
        T::write_row(st_.row(), out);
      }
    }
    out += ']';
  }

 private:
  Statement st_;
  std::string first_;
};

template <class... Args>
std::int64_t count_rows(Connection& conn, std::string_view sql, const Args&... args) {
  Statement st(conn, sql);
  st.bind_all(args...);
  // The first column of the first row is the count; a query that yields no row counts as 0.
  return st.step() ? st.row().integer_at(0) : 0;
}

// A project list as JSON text; all its statements read one state of the file.
template <class... Args>
std::string list_text(Pool& pool, std::string_view count_sql, std::string_view sql, const Args&... args) {
  auto conn = pool.acquire();
  // Holds the count and the list to the same state even if another connection commits between
  // them. Locals are destroyed in reverse order, so the list's statement goes first, then this
  // transaction, then the hold on the connection; keep the declarations in this order.
  ReadTransaction read(*conn);
  const std::int64_t rows = count_rows(*conn, count_sql, args...);
  ArrayText<Project> list(*conn, sql, args...);
  std::string out;
  out.reserve(list.room(rows));
  list.append_to(out);
  return out;
}

// Reads at most one row and ignores further ones, so it suits lookups by id. No row gives nullopt,
// not an error.
template <class T, class... Args>
std::optional<T> fetch_optional(Pool& pool, const std::string& sql, const Args&... args) {
  auto conn = pool.acquire();
  Statement st(*conn, sql);
  st.bind_all(args...);
  if (!st.step()) return std::nullopt;
  return T::from_row(st.row());
}

// Runs one statement on a connection of its own and returns the number of rows it changed. Inside
// an open transaction use a Statement on that transaction's connection instead, or the change
// would not be part of it.
template <class... Args>
std::int64_t execute(Pool& pool, const std::string& sql, const Args&... args) {
  auto conn = pool.acquire();
  Statement st(*conn, sql);
  st.bind_all(args...);
  return st.run();
}

// One UPDATE built from the fields a request gives: "SET a = ?, b = ?,
// updated_at = ? WHERE id = ?". Nothing runs when no field is given.
class Assignments {
 public:
  // The column name goes into the SQL text itself, so it has to be a real column name, as
  // changed_columns supplies; the values are only ever bound. A value is plain text and cannot be
  // null, so an update through this class can replace a column's text but not set the column to
  // NULL.
  explicit Assignments(std::vector<ColumnChange> changes) {
    for (auto& change : changes) {
      fragments_.push_back(fmt::format("{} = ?", change.column));
      values_.push_back(std::move(change.value));
    }
  }
  bool empty() const { return fragments_.empty(); }
  // Appends to both lists before building the SQL, so an object can run only once. Callers check
  // empty() first: without that check an empty request would still move updated_at.
  void run(Pool& pool, const char* table, const std::string& id) {
    fragments_.push_back("updated_at = ?");
    values_.push_back(platform::now_rfc3339());
    // The id has no fragment because its placeholder is the one in the WHERE clause, and it must
    // be the last value. With name and color given, the placeholders are name, color, updated_at
    // and id, bound as parameters 1 to 4.
    values_.push_back(id);
    const std::string sql = fmt::format("UPDATE {} SET {} WHERE id = ?", table, fmt::join(fragments_, ", "));
    auto conn = pool.acquire();
    Statement st(*conn, sql);
    for (std::size_t i = 0; i < values_.size(); ++i) st.bind(static_cast<int>(i + 1), values_[i]);
    st.run();
  }

 private:
  std::vector<std::string> fragments_;
  std::vector<std::string> values_;
};

// Builds the record without storing it, so that create_project can insert it alone and
// import_project together with its canvas. One reading of the clock serves both times, so a new
// project starts with created_at equal to updated_at.
Project new_project(CreateProjectRequest&& request) {
  const std::string now = platform::now_rfc3339();
  Project p;
  p.id = platform::new_uuid_v4();
  take_request(std::move(request), p);
  p.status = to_string(ProjectStatus::Draft);
  p.created_at = now;
  p.updated_at = now;
  return p;
}

// Takes part in the caller's transaction if one is open on this connection.
template <class T>
void insert_record(Connection& conn, const T& record) {
  Statement st(conn, Insert<T>::sql());
  Insert<T>::bind(st, record);
  st.run();
}

// For a single insert that stands by itself; it takes its own connection and then uses the
// overload above.
template <class T>
void insert_record(Pool& pool, const T& record) {
  auto conn = pool.acquire();
  insert_record(*conn, record);
}

// Inserts each record of a canvas as a row of the project `project_id`,
// whatever project the record itself names.
template <class T>
void insert_canvas_rows(Connection& conn, const std::string& project_id, const std::vector<T>& records) {
  if (records.empty()) return;
  // Each record type has its own instance of this template and so its own static, looked up once.
  // A type whose table has no project_id column would throw std::logic_error here.
  static const int project_parameter = Insert<T>::parameter("project_id");
  Statement insert(conn, Insert<T>::sql());
  for (const auto& r : records) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the bind. On the first pass there is nothing to undo.
    insert.reset();
    Insert<T>::bind(insert, r);
    // Must follow the bind above, which also fills project_id from the record and would otherwise
    // overwrite this value.
    insert.bind(project_parameter, project_id);
    insert.run();
  }
}

// The canvas statements of a save, inside the caller's transaction.
void write_canvas(Connection& conn, const std::string& project_id, const std::vector<ProjectBlock>& blocks,
                  const std::vector<ProjectConnection>& connections) {
  // A save replaces the canvas as a whole: rows absent from the given lists are gone afterwards,
  // and two empty lists clear the canvas. The caller's transaction is what keeps a failure after
  // these deletes from losing the old canvas.
  Statement(conn, "DELETE FROM project_blocks WHERE project_id = ?1").bind(1, project_id).run();
  Statement(conn, "DELETE FROM project_connections WHERE project_id = ?1").bind(1, project_id).run();
  insert_canvas_rows(conn, project_id, blocks);
  insert_canvas_rows(conn, project_id, connections);
  // Moves the project to the top of the lists, which sort by updated_at. An unknown project id
  // changes no row here and raises no error.
  Statement(conn, "UPDATE projects SET updated_at = ?1 WHERE id = ?2")
      .bind(1, platform::now_rfc3339())
      .bind(2, project_id)
      .run();
}

}  // namespace

// ---------------------------------------------------------------- JSON helpers

std::size_t json_depth(const json& value, std::size_t limit) {
  // Counts nested arrays and objects: 5 has depth 0, [] has 1 and {"a":[1]} has 2. The walk keeps
  // its own stack instead of recursing, so a deeply nested value cannot exhaust the call stack.
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    // The pair is copied, not referenced, because the pop on the next line destroys the entry.
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    const std::size_t inner = depth + 1;
    if (inner > deepest) deepest = inner;
    // Stops at the first level beyond the limit, so a result of limit + 1 means "too deep" and not
    // the true depth.
    if (deepest > limit) return deepest;
    for (const auto& child : *v) stack.emplace_back(&child, inner);
  }
  return deepest;
}

// Nullopt means that the text could not be read or nests too deeply. The text "null" is a valid
// document and gives a filled optional holding a JSON null, so callers must test the optional and
// not the value.
std::optional<json> parse_json_document(const std::string& text) {
  // The program's reader: linear in the number of keys (stored scraped data
  // can be a large object) and refusing numbers beyond a double.
  json value;
  try {
    value = record::parse_json(text);
  } catch (const record::ReadError&) {
    return std::nullopt;
  }
  // A document exactly kMaxJsonDepth levels deep is still accepted.
  if (json_depth(value, kMaxJsonDepth) > kMaxJsonDepth) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------- workspaces

Workspace ProjectService::create_workspace(Pool& pool, CreateWorkspaceRequest request) {
  const std::string now = platform::now_rfc3339();
  Workspace w;
  w.id = platform::new_uuid_v4();
  take_request(std::move(request), w);
  w.created_at = now;
  w.updated_at = now;
  insert_record(pool, w);
  return w;
}

std::vector<Workspace> ProjectService::get_all_workspaces(Pool& pool) {
  return fetch_all<Workspace>(
      pool, fmt::format("SELECT {} FROM workspaces ORDER BY updated_at DESC", Workspace::column_list()));
}

std::optional<Workspace> ProjectService::get_workspace(Pool& pool, const std::string& id) {
  return fetch_optional<Workspace>(
      pool, fmt::format("SELECT {} FROM workspaces WHERE id = ?1", Workspace::column_list()), id);
}

std::optional<Workspace> ProjectService::update_workspace(Pool& pool, const std::string& id,
                                                          const UpdateWorkspaceRequest& request) {
  // A request that gives no field writes nothing and leaves updated_at as it was; the current
  // record is returned all the same. An unknown id updates no row, and the read that follows then
  // gives nullopt.
  Assignments set(changed_columns(request));
  if (!set.empty()) set.run(pool, "workspaces", id);
  return get_workspace(pool, id);
}

bool ProjectService::delete_workspace(Pool& pool, const std::string& id, bool delete_projects) {
  auto conn = pool.acquire();
  // The projects and the workspace change together or not at all. Both statements must use this
  // connection to be covered by the transaction.
  Transaction tx(*conn);
  // Detached projects become standalone ones and keep their updated_at, so their place in the
  // lists does not change.
  Statement(*conn, delete_projects ? "DELETE FROM projects WHERE workspace_id = ?1"
                                   : "UPDATE projects SET workspace_id = NULL WHERE workspace_id = ?1")
      .bind(1, id)
      .run();
  // Only this count decides the result: true means that the workspace itself existed, whatever
  // number of projects was touched.
  const std::int64_t deleted = Statement(*conn, "DELETE FROM workspaces WHERE id = ?1").bind(1, id).run();
  tx.commit();
  return deleted > 0;
}

// ---------------------------------------------------------------- projects

Project ProjectService::create_project(Pool& pool, CreateProjectRequest request) {
  Project p = new_project(std::move(request));
  insert_record(pool, p);
  return p;
}

std::vector<Project> ProjectService::get_all_projects(Pool& pool) { return fetch_all<Project>(pool, all_projects_sql()); }

std::string ProjectService::get_all_projects_text(Pool& pool) {
  return list_text(pool, "SELECT count(*) FROM projects", all_projects_sql());
}

std::optional<Project> ProjectService::get_project(Pool& pool, const std::string& id) {
  return fetch_optional<Project>(pool, project_sql(), id);
}

std::optional<Project> ProjectService::update_project(Pool& pool, const std::string& id,
                                                      const UpdateProjectRequest& request) {
  Assignments set(changed_columns(request));
  if (!set.empty()) set.run(pool, "projects", id);
  return get_project(pool, id);
}

bool ProjectService::delete_project(Pool& pool, const std::string& id) {
  platform::console::print("Attempting to delete project with id: {}\n", id);
  const std::int64_t deleted = execute(pool, "DELETE FROM projects WHERE id = ?1", id);
  platform::console::print("Delete project result: {} rows affected\n", deleted);
  return deleted > 0;
}

std::vector<Project> ProjectService::get_projects_by_workspace(Pool& pool, const std::string& workspace_id) {
  return fetch_all<Project>(pool, projects_by_workspace_sql(), workspace_id);
}

std::string ProjectService::get_projects_by_workspace_text(Pool& pool, const std::string& workspace_id) {
  // The count must use the same condition as the list. It only sizes the reserved memory, so a
  // mismatch would waste room or cause regrowth but not alter the text.
  return list_text(pool, "SELECT count(*) FROM projects WHERE workspace_id = ?1", projects_by_workspace_sql(),
                   workspace_id);
}

std::vector<Project> ProjectService::get_standalone_projects(Pool& pool) {
  return fetch_all<Project>(pool, standalone_projects_sql());
}

std::string ProjectService::get_standalone_projects_text(Pool& pool) {
  return list_text(pool, "SELECT count(*) FROM projects WHERE workspace_id IS NULL", standalone_projects_sql());
}

std::optional<Project> ProjectService::move_project(Pool& pool, const std::string& id,
                                                    const MoveProjectRequest& request) {
  // Written directly and not through Assignments, where a field left out means no change: here an
  // absent workspace_id is itself the new value and makes the project standalone.
  execute(pool, "UPDATE projects SET workspace_id = ?1, updated_at = ?2 WHERE id = ?3", request.workspace_id,
          platform::now_rfc3339(), id);
  return get_project(pool, id);
}

// ---------------------------------------------------------------- canvas

std::optional<ProjectWithDetails> ProjectService::get_project_with_details(Pool& pool, const std::string& id) {
  auto project = get_project(pool, id);
  if (!project) return std::nullopt;
  ProjectWithDetails details;
  details.project = std::move(*project);
  // SELECT * delivers the columns in the table's order, which ProjectBlock::from_row relies on
  // because it reads by position.
  details.blocks = fetch_all<ProjectBlock>(pool, kCanvasBlocks, id);
  details.connections = fetch_all<ProjectConnection>(pool, kCanvasConnections, id);
  return details;
}

std::string ProjectService::get_project_with_details_text(Pool& pool, const std::string& id) {
  auto conn = pool.acquire();
  ReadTransaction read(*conn);
  // The keys and their order are those of ProjectWithDetails.
  std::string head = "{\"project\":";
  {
    Statement project(*conn, project_sql());
    project.bind(1, id);
    // A missing project gives the JSON text null, the counterpart of the nullopt that the record
    // form returns.
    if (!project.step()) return "null";
    Project::write_row(project.row(), head);
  }
  head += ",\"blocks\":";
  const std::int64_t block_rows = count_rows(*conn, "SELECT count(*) FROM project_blocks WHERE project_id = ?1", id);
  const std::int64_t connection_rows =
      count_rows(*conn, "SELECT count(*) FROM project_connections WHERE project_id = ?1", id);
  // Both lists are opened before any output is put together, since each one's first row is needed
  // to work out the room. Two statements can be open side by side on one connection.
  ArrayText<ProjectBlock> blocks(*conn, kCanvasBlocks, id);
  ArrayText<ProjectConnection> connections(*conn, kCanvasConnections, id);
  constexpr std::string_view kConnectionsKey = ",\"connections\":";
  std::string out;
  // The last 1 is for the closing brace; the brackets of both arrays are already counted in
  // room().
  out.reserve(head.size() + blocks.room(block_rows) + kConnectionsKey.size() + connections.room(connection_rows) + 1);
  out += head;
  blocks.append_to(out);
  out += kConnectionsKey;
  connections.append_to(out);
  out += '}';
  return out;
}

void ProjectService::save_project_canvas(Pool& pool, const std::string& project_id, std::vector<ProjectBlock> blocks,
                                         std::vector<ProjectConnection> connections) {
  auto conn = pool.acquire();
  // Readers on other connections see the old canvas or the new one, not the emptied state between
  // the deletes and the inserts.
  Transaction tx(*conn);
  write_canvas(*conn, project_id, blocks, connections);
  tx.commit();
}

// ---------------------------------------------------------------- run records

RunRecord ProjectService::create_run_record(Pool& pool, const CreateRunRecordRequest& request) {
  const std::string now = platform::now_rfc3339();
  RunRecord r;
  r.id = platform::new_uuid_v4();
  // take_request moves out of its argument, and this request is const, so a copy is handed over.
  take_request(CreateRunRecordRequest(request), r);
  r.timestamp = now;
  // This exact text is what close_interrupted_runs searches for. A run whose status is not
  // replaced through update_run_record is marked as cancelled at the next start.
  r.status = "running";
  r.duration = 0;
  r.records_extracted = 0;
  // Empty but valid JSON, so that both columns can be parsed before the run has an outcome.
  r.output_files = "[]";
  r.metadata = "{}";
  r.created_at = now;
  insert_record(pool, r);
  return r;
}

void ProjectService::update_run_record(Pool& pool, const std::string& run_id, const std::string& status,
                                       std::int64_t duration, std::int64_t records_extracted,
                                       const std::optional<std::string>& error_message,
                                       const std::vector<OutputFile>& output_files, const RunMetadata& metadata) {
  // The files and the metadata are stored as JSON text in single columns. All six columns are
  // overwritten on each call, so an absent error_message clears an earlier one. An unknown run_id
  // changes nothing and is not reported.
  const std::string files = record::write(output_files).dump();
  const std::string meta = record::write(metadata).dump();
  execute(pool, R"(
            UPDATE run_records
            SET status = ?1, duration = ?2, records_extracted = ?3, error_message = ?4, output_files = ?5, metadata = ?6
            WHERE id = ?7
            )",
          status, duration, records_extracted, error_message, files, meta, run_id);
}

std::vector<RunRecord> ProjectService::get_project_run_history(Pool& pool, const std::string& project_id) {
  return fetch_all<RunRecord>(pool, "SELECT * FROM run_records WHERE project_id = ?1 ORDER BY timestamp DESC",
                              project_id);
}

void ProjectService::create_test_run_records(Pool& pool, const std::string& project_id) {
  for (std::int64_t i = 0; i < 3; ++i) {
    // The three runs go through the normal create and update calls: i = 0 is a manual success with
    // duration 30 and 1000 records, i = 1 a scheduled success with 40 and 1100, and i = 2 a manual
    // failure with 50, no records, no file and 3 retries.
    const bool failed = i == 2;
    CreateRunRecordRequest request{project_id, i == 1 ? "scheduled" : "manual",
                                   i == 1 ? std::optional<std::string>("Daily Sync") : std::nullopt};
    const RunRecord r = create_run_record(pool, request);
    std::vector<OutputFile> files;
    if (!failed) files.push_back(OutputFile{"json", 1024000, "/downloads/test.json"});
    RunMetadata meta{5, 4, failed ? std::optional<std::int64_t>(3) : std::nullopt};
    update_run_record(pool, r.id, failed ? "failed" : "success", 30 + 10 * i, failed ? 0 : 1000 + 100 * i,
                      failed ? std::optional<std::string>("Test error message") : std::nullopt, files, meta);
  }
}

void ProjectService::store_run_scraped_data(Pool& pool, const std::string& run_id, const json& data) {
  // The text is made before a connection is taken, so a large value does not keep one occupied
  // while it is written out. On a key conflict OR REPLACE swaps the old row for the new one, and
  // created_at then tells when the data was last stored.
  const std::string text = data.dump();
  execute(pool, R"(
            INSERT OR REPLACE INTO run_scraped_data (run_id, data, created_at)
            VALUES (?1, ?2, ?3)
            )",
          run_id, text, platform::now_rfc3339());
}

// Selects by status alone, so it would also cancel runs of the present process. It has to be
// called before the first of those is created, as open_database does.
std::int64_t ProjectService::close_interrupted_runs(Pool& pool) {
  // The duration stays as stored: when the earlier process ended is not
  // known, and the time until this start would overstate the run by however
  // long the program was closed.
  return execute(pool, R"(
            UPDATE run_records
            SET status = 'cancelled', error_message = ?1
            WHERE status = 'running'
            )",
                 std::string(kInterruptedRunMessage));
}

// Gives a JSON null when the run has no stored data, when the text cannot be read and when it
// nests too deeply; a caller cannot tell these apart from a stored null.
json ProjectService::get_run_scraped_data(Pool& pool, const std::string& run_id) {
  auto conn = pool.acquire();
  Statement st(*conn, "SELECT data FROM run_scraped_data WHERE run_id = ?1");
  st.bind(1, run_id);
  if (!st.step()) return nullptr;
  const std::string text = st.row().text("data");
  auto value = parse_json_document(text);
  return value ? std::move(*value) : json(nullptr);
}

// ---------------------------------------------------------------- export and import

std::optional<ProjectExport> ProjectService::export_project(Pool& pool, const std::string& project_id) {
  // The document leaves out row ids, status, workspace and the stored times. The block_id values
  // and the block ids of the connections are carried over unchanged, so they match each other as
  // they did in the store.
  auto details = get_project_with_details(pool, project_id);
  if (!details) return std::nullopt;
  ProjectExport doc;
  doc.version = "1.0.0";
  doc.project = ProjectExportData{details->project.name, details->project.description, details->project.color,
                                  details->project.template_id};
  doc.blocks.reserve(details->blocks.size());
  for (auto& b : details->blocks) {
    // Settings that cannot be parsed are exported as an empty object, so one bad block does not
    // stop the export and the config key is still present.
    auto config = parse_json_document(b.config);
    doc.blocks.push_back(BlockExportData{std::move(b.block_id), std::move(b.block_type), std::move(b.title),
                                         std::move(b.description), b.position_x, b.position_y,
                                         config ? std::move(*config) : json::object()});
  }
  doc.connections.reserve(details->connections.size());
  for (auto& c : details->connections)
    doc.connections.push_back(ConnectionExportData{std::move(c.from_block_id), std::move(c.from_connector_id),
                                                   std::move(c.to_block_id), std::move(c.to_connector_id)});
  doc.exported_at = platform::now_rfc3339();
  return doc;
}

Project ProjectService::import_project(Pool& pool, ImportProjectRequest request) {
  // A reference into the request, from which most strings are moved below; the document must not
  // be read again after that.
  auto& doc = request.project_export;
  // A given name is used exactly as it is, even if empty. Otherwise a project called "Shop" is
  // imported as "Shop (Imported)".
  std::string name = request.new_project_name ? std::move(*request.new_project_name)
                                              : fmt::format("{} (Imported)", doc.project.name);
  Project project = new_project(CreateProjectRequest{std::move(name), std::move(doc.project.description),
                                                     std::move(doc.project.color), std::move(doc.project.template_id),
                                                     std::move(request.workspace_id)});
  // One stamp for all rows, so their order on loading rests on the rowid alone and follows the
  // order in the document.
  const std::string stamp = platform::now_rfc3339();
  std::vector<ProjectBlock> blocks;
  blocks.reserve(doc.blocks.size());
  // The braces fill ProjectBlock by position, so a field added or moved there must be matched
  // here. Each row gets a new id, while block_id stays as exported because the connections carry
  // such ids too.
  for (auto& b : doc.blocks)
    blocks.push_back(ProjectBlock{platform::new_uuid_v4(), project.id, std::move(b.block_id), std::move(b.block_type),
                                  std::move(b.title), std::move(b.description), b.position_x, b.position_y,
                                  b.config.dump(), stamp, stamp});
  std::vector<ProjectConnection> connections;
  connections.reserve(doc.connections.size());
  for (auto& c : doc.connections)
    connections.push_back(ProjectConnection{platform::new_uuid_v4(), project.id, std::move(c.from_block_id),
                                            std::move(c.from_connector_id), std::move(c.to_block_id),
                                            std::move(c.to_connector_id), stamp});

  // The project and its canvas are written in one transaction: a failure at
  // any point leaves no project behind.
  auto conn = pool.acquire();
  Transaction tx(*conn);
  // The project goes in first because write_canvas adds rows that name it and then updates its
  // updated_at. The stored time can therefore be slightly later than the one in the returned
  // record.
  insert_record(*conn, project);
  write_canvas(*conn, project.id, blocks, connections);
  tx.commit();
  return project;
}

}  // namespace quenvart::db
