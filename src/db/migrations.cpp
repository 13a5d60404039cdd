// The schema of the project database, built by four migrations, and the
// runner that applies them. Their texts are part of every database that
// applied them (the bookkeeping keeps a checksum of each), so not one byte of
// them may change.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nettle/sha2.h>

#include "db/mod.hpp"

namespace quenvart::db {

namespace {

// Blocks and connections go with their project through ON DELETE CASCADE, which SQLite applies
// only while foreign keys are switched on; Connection::open does that. The block ids in
// project_connections carry no foreign key, so the database does not check that they name existing
// blocks. The space after the last semicolon is part of the checksummed text.
constexpr std::string_view kCreateProjects =
    "-- Create projects table\n"
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    description TEXT,\n"
    "    color TEXT NOT NULL DEFAULT 'bg-blue-500',\n"
    "    status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'active', 'completed', 'archived')),\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    template_id TEXT\n"
    ");\n"
    "\n"
    "-- Create project_blocks table\n"
    "CREATE TABLE IF NOT EXISTS project_blocks (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    project_id TEXT NOT NULL,\n"
    "    block_id TEXT NOT NULL,\n"
    "    block_type TEXT NOT NULL,\n"
    "    title TEXT NOT NULL,\n"
    "    description TEXT NOT NULL,\n"
    "    position_x REAL NOT NULL,\n"
    "    position_y REAL NOT NULL,\n"
    "    config TEXT NOT NULL DEFAULT '{}',\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (project_id) REFERENCES projects (id) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "-- Create project_connections table\n"
    "CREATE TABLE IF NOT EXISTS project_connections (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    project_id TEXT NOT NULL,\n"
    "    from_block_id TEXT NOT NULL,\n"
    "    from_connector_id TEXT NOT NULL,\n"
    "    to_block_id TEXT NOT NULL,\n"
    "    to_connector_id TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (project_id) REFERENCES projects (id) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "-- Create indexes for better performance\n"
    "CREATE INDEX IF NOT EXISTS idx_projects_updated_at ON projects (updated_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_project_blocks_project_id ON project_blocks (project_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_project_connections_project_id ON project_connections (project_id); ";

// Unlike projects.status, the status here has no CHECK constraint: the values in the SQL comment
// are not enforced by the database. output_files and metadata hold JSON as plain text, with an
// empty array and an empty object as defaults.
constexpr std::string_view kCreateRunRecords =
    "-- Create run_records table for tracking scraper execution history\n"
    "CREATE TABLE IF NOT EXISTS run_records (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    project_id TEXT NOT NULL,\n"
    "    timestamp TEXT NOT NULL,\n"
    "    status TEXT NOT NULL DEFAULT 'running', -- success, failed, running, cancelled\n"
    "    duration INTEGER DEFAULT 0, -- in seconds\n"
    "    records_extracted INTEGER DEFAULT 0,\n"
    "    trigger_type TEXT NOT NULL, -- manual, scheduled, api\n"
    "    schedule_name TEXT,\n"
    "    error_message TEXT,\n"
    "    output_files TEXT NOT NULL DEFAULT '[]', -- JSON array of output files\n"
    "    metadata TEXT NOT NULL DEFAULT '{}', -- JSON object with blocks_used, connections_used, etc.\n"
    "    created_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (project_id) REFERENCES projects(id) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "-- Create indexes for better performance\n"
    "CREATE INDEX IF NOT EXISTS idx_run_records_project_id ON run_records(project_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_run_records_timestamp ON run_records(timestamp);\n"
    "CREATE INDEX IF NOT EXISTS idx_run_records_status ON run_records(status);\n"
    "CREATE INDEX IF NOT EXISTS idx_run_records_trigger_type ON run_records(trigger_type); ";

// With run_id as the primary key, a run has at most one row of data. The cascades chain: deleting
// a project deletes its run records, and these take their scraped data with them.
constexpr std::string_view kCreateRunScrapedData =
    "-- Create run_scraped_data table for storing actual scraped data\n"
    "CREATE TABLE IF NOT EXISTS run_scraped_data (\n"
    "    run_id TEXT PRIMARY KEY,\n"
    "    data TEXT NOT NULL, -- JSON string of the scraped data\n"
    "    created_at TEXT NOT NULL,\n"
    "    FOREIGN KEY (run_id) REFERENCES run_records(id) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "-- Create index for better performance\n"
    "CREATE INDEX IF NOT EXISTS idx_run_scraped_data_run_id ON run_scraped_data(run_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_run_scraped_data_created_at ON run_scraped_data(created_at); ";

// ALTER TABLE has no IF NOT EXISTS form for a column, so running this text twice would fail; the
// version record is what prevents that. The new column must default to NULL, as SQLite demands of
// an added REFERENCES column while foreign keys are on. Deleting a workspace sets it back to NULL,
// which keeps the projects.
constexpr std::string_view kCreateWorkspaces =
    "-- Create workspaces table for grouping projects.\n"
    "CREATE TABLE IF NOT EXISTS workspaces (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    description TEXT,\n"
    "    color TEXT NOT NULL DEFAULT 'bg-blue-500',\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ");\n"
    "\n"
    "-- Existing projects remain standalone because workspace_id is nullable.\n"
    "ALTER TABLE projects ADD COLUMN workspace_id TEXT REFERENCES workspaces(id) ON DELETE SET NULL;\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_workspaces_updated_at ON workspaces (updated_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_projects_workspace_id ON projects (workspace_id);\n";

// The runner applies these in array order, and later texts rely on earlier tables: 2 and 4 need
// projects, 3 needs run_records. A new migration goes at the end with an unused version.
constexpr Migration kMigrations[] = {
    {1, "create projects", kCreateProjects},
    {2, "create run records", kCreateRunRecords},
    {3, "create run scraped data", kCreateRunScrapedData},
    {4, "create workspaces", kCreateWorkspaces},
};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

// Hashes the exact bytes of the text with SHA-384, so even a changed space or line break gives a
// different sum.
Checksum checksum(std::string_view sql) {
  // The digest call below fills out.size() bytes, so the array must be exactly one SHA-384 digest
  // long, 48 bytes.
  static_assert(std::tuple_size_v<Checksum> == SHA384_DIGEST_SIZE);
  Checksum out{};
  sha384_ctx ctx;
  sha384_init(&ctx);
  sha384_update(&ctx, sql.size(), reinterpret_cast<const uint8_t*>(sql.data()));
  sha384_digest(&ctx, out.size(), out.data());
  return out;
}

// ---------------------------------------------------------------- migrations

void run_migrations(Connection& conn) {
  using Kind = DbError::MigrationKind;
  // Created on first use and left alone afterwards, so the queries below can rely on the table
  // even in a new database.
  conn.execute_batch(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ");",
      kMigrationsTable));

  {
    // Only the lowest unsuccessful version is reported. The enclosing block ends the statement
    // before any migration opens its transaction.
    Statement dirty(conn, fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1",
                                      kMigrationsTable));
    // The insert further down writes TRUE in the same transaction as the schema change, so a
    // failed run of this function leaves no such row behind. One that is found stops everything
    // before the schema is touched.
    if (dirty.step()) throw DbError::migration(Kind::Dirty, dirty.row().integer_at(0));
  }

  // The stored checksum is a vector because a blob read from the file can have any length, unlike
  // the fixed Checksum array.
  struct Applied {
    std::int64_t version;
    std::vector<unsigned char> checksum;
  };
  std::vector<Applied> applied;
  {
    Statement all(conn, fmt::format("SELECT version, checksum FROM {} ORDER BY version", kMigrationsTable));
    while (all.step()) applied.push_back({all.row().integer_at(0), all.row().blob_at(1)});
  }
  const auto known = migrations();
  // A database holding version 5 while this program knows 1 to 4 is refused here with Missing and
  // 5. The check covers all recorded versions before the first migration runs, so such a database
  // gets no schema change.
  for (const auto& a : applied) {
    bool found = false;
    for (const auto& m : known) found = found || m.version == a.version;
    if (!found) throw DbError::migration(Kind::Missing, a.version);
  }

  // The measured times go into the records together, in one transaction
  // after the last migration (or before a failure is reported), instead of
  // one commit each: on a first start every commit waits for the disk.
  std::vector<std::pair<std::int64_t, std::int64_t>> timings;  // version, nanoseconds
  // Returns at once when nothing was applied, so a start with an up-to-date schema does not write
  // here. The list is cleared only after the commit.
  auto record_timings = [&] {
    if (timings.empty()) return;
    Transaction tx(conn);
    Statement timing(conn, fmt::format("UPDATE {} SET execution_time = ?1 WHERE version = ?2", kMigrationsTable));
    for (const auto& [version, nanoseconds] : timings) {
      // The one statement serves all versions, so it is reset before new values are bound to it.
      timing.reset();
      timing.bind(1, nanoseconds).bind(2, version).run();
    }
    tx.commit();
    timings.clear();
  };

  // With versions 1 and 2 on record, the loop verifies their checksums and skips them, then
  // executes 3 and 4.
  for (const auto& m : known) {
    const Checksum sum = checksum(m.sql);
    const Applied* record = nullptr;
    for (const auto& a : applied)
      if (a.version == m.version) record = &a;
    if (record) {
      // The lengths are compared first, because std::equal takes its length from sum and would
      // read past the end of a shorter stored blob.
      if (record->checksum.size() != sum.size() || !std::equal(sum.begin(), sum.end(), record->checksum.begin()))
        throw DbError::migration(Kind::Modified, m.version);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      // The schema change and its record commit together. If either fails, the destructor rolls
      // both back, and the next start meets the same version as not yet applied.
      Transaction tx(conn);
      conn.execute_batch(std::string(m.sql));
      // The -1 stands for a time not yet recorded; record_timings replaces it later. It stays if
      // the process ends in between, without affecting whether the migration counts as applied.
      Statement insert(conn, fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                                         "VALUES (?1, ?2, TRUE, ?3, -1)",
                                         kMigrationsTable));
      insert.bind(1, m.version).bind(2, m.description);
      insert.bind_blob(3, sum.data(), sum.size());
      insert.run();
      tx.commit();
    } catch (const DbError& e) {
      // The failed transaction was already rolled back while the stack unwound, so record_timings
      // can begin its own for the migrations that did succeed. An error from it is dropped so that
      // the original failure is the one reported.
      try {
        record_timings();
      } catch (const DbError&) {
      }
      throw DbError::migration(Kind::Execute, m.version, &e);
    }
    // Taken after the commit, so the measured time includes it.
    timings.emplace_back(m.version, static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count()));
  }
  // The migrations are already committed here. If this write fails, the error still reaches the
  // caller, but the schema stays and the next start skips those versions.
  record_timings();
}

}  // namespace quenvart::db
