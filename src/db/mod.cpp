#include "db/mod.hpp"

#include <algorithm>
#include <iostream>
#include <system_error>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/projects.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

namespace quenvart::db {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- errors

namespace {

const char* migration_kind_name(DbError::MigrationKind kind) {
  switch (kind) {
    case DbError::MigrationKind::Dirty: return "Dirty";
    case DbError::MigrationKind::Missing: return "VersionMissing";
    case DbError::MigrationKind::Modified: return "VersionMismatch";
    case DbError::MigrationKind::Execute: return "Execute";
  }
  return "Unknown";
}

}  // namespace

DbError DbError::configuration(std::string text) {
  auto diag = "Configuration(" + platform::debug_quote(text) + ")";
  return DbError(Reason::Configuration, std::move(text), std::move(diag));
}

DbError DbError::sqlite(int extended_code, std::string message) {
  DbError e(Reason::Database, fmt::format("error returned from database: (code: {}) {}", extended_code, message),
            fmt::format("Database(SqliteError {{ code: {}, message: {} }})", extended_code, platform::debug_quote(message)));
  e.code_ = extended_code;
  return e;
}

DbError DbError::from_connection(sqlite3* db) {
  if (!db) return sqlite(SQLITE_NOMEM, "out of memory");
  return sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

DbError DbError::decode(std::string_view column, std::string_view detail) {
  auto text = fmt::format("error occurred while decoding column {}: {}", platform::debug_quote(column), detail);
  auto diag = fmt::format("ColumnDecode {{ index: {}, source: {} }}", platform::debug_quote(column), platform::debug_quote(detail));
  return DbError(Reason::Decode, std::move(text), std::move(diag));
}

DbError DbError::column_not_found(std::string_view column) {
  return DbError(Reason::ColumnNotFound, fmt::format("no column found for name: {}", column),
                 fmt::format("ColumnNotFound({})", platform::debug_quote(column)));
}

DbError DbError::pool_timed_out() {
  return DbError(Reason::PoolTimedOut, "pool timed out while waiting for an open connection", "PoolTimedOut");
}

DbError DbError::migration(MigrationKind kind, std::int64_t version, const DbError* source) {
  std::string text;
  switch (kind) {
    case MigrationKind::Dirty:
      text = fmt::format("migration {} is partially applied; its record in `{}` is marked unsuccessful", version,
                         kMigrationsTable);
      break;
    case MigrationKind::Missing:
      text = fmt::format("migration {} was previously applied but is not known to this program", version);
      break;
    case MigrationKind::Modified:
      text = fmt::format("migration {} was previously applied but its text has been changed", version);
      break;
    case MigrationKind::Execute:
      text = fmt::format("while executing migration {}: {}", version, source ? source->what() : "unknown error");
      break;
  }
  std::string diag = kind == MigrationKind::Execute && source
                         ? fmt::format("Migrate(Execute({}, {}))", version, source->diagnostic())
                         : fmt::format("Migrate({}({}))", migration_kind_name(kind), version);
  DbError e(Reason::Migration, std::move(text), std::move(diag));
  e.migration_kind_ = kind;
  e.version_ = version;
  if (source) e.code_ = source->code_;
  return e;
}

// ---------------------------------------------------------------- connection

Connection::Connection(sqlite3* db) : idle_since(std::chrono::steady_clock::now()), db_(db),
                                      created_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
  for (auto& k : kept_) sqlite3_finalize(k.stmt);
  if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::borrow(std::string_view sql) {
  for (auto& k : kept_) {
    if (k.held || k.sql != sql) continue;
    k.held = true;
    return k.stmt;
  }
  return nullptr;
}

bool Connection::keep(std::string_view sql, sqlite3_stmt* stmt) {
  if (kept_.size() >= kKeptStatements) return false;
  kept_.push_back(Kept{std::string(sql), stmt, true});
  return true;
}

void Connection::give_back(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (auto& k : kept_)
    if (k.stmt == stmt) k.held = false;
}

std::unique_ptr<Connection> Connection::open(const fs::path& path) {
  sqlite3* raw = nullptr;
  // No URI parsing: the text is the file's path and nothing else. A connection
  // is used by one thread at a time (the pool lends it to one holder), so it
  // needs no mutex of its own.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = raw ? DbError::from_connection(raw) : DbError::sqlite(rc, sqlite3_errstr(rc));
    if (raw) sqlite3_close_v2(raw);
    throw e;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  std::unique_ptr<Connection> conn(new Connection(raw));
  // Foreign keys are enforced on every connection from the start; the read of
  // the schema makes a file that is no database fail here, at opening.
  conn->execute_batch("PRAGMA foreign_keys = ON; SELECT count(*) FROM sqlite_master;");
  return conn;
}

void Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw DbError::sqlite(sqlite3_extended_errcode(db_), std::move(text));
  }
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------- transactions

Transaction::Transaction(Connection& conn) : conn_(conn) {
  conn_.execute_batch("BEGIN IMMEDIATE");
  open_ = true;
}

Transaction::~Transaction() {
  if (open_ && conn_.in_transaction()) sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.execute_batch("COMMIT");
  open_ = false;
}

ReadTransaction::ReadTransaction(Connection& conn) : conn_(conn) {
  if (conn_.in_transaction()) return;  // inside the caller's own transaction
  Statement(conn_, "BEGIN").run();
  open_ = true;
}

ReadTransaction::~ReadTransaction() {
  if (!open_ || !conn_.in_transaction()) return;
  // A read has nothing to keep: ending it either way releases the file.
  try {
    Statement(conn_, "COMMIT").run();
  } catch (...) {
    sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------- pool

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

std::unique_ptr<Pool> Pool::open(const fs::path& path, Options options) {
  std::unique_ptr<Pool> pool(new Pool(path, options));
  auto first = Connection::open(path);
  pool->idle_.push_back(std::move(first));
  pool->open_count_ = 1;
  return pool;
}

Pool::~Pool() = default;

bool Pool::usable(const Connection& conn, std::chrono::steady_clock::time_point now) const {
  if (now - conn.idle_since > options_.idle_timeout) return false;
  if (now - conn.created_at() > options_.max_lifetime) return false;
  // A connection is lent out only outside any transaction.
  return !conn.in_transaction();
}

Pool::Lease Pool::acquire() {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      if (usable(*conn, now)) return Lease(this, std::move(conn));
      --open_count_;  // retired; closes when `conn` goes
    }
    if (open_count_ < options_.max_connections) {
      ++open_count_;
      lock.unlock();
      try {
        return Lease(this, Connection::open(path_));
      } catch (...) {
        lock.lock();
        --open_count_;
        available_.notify_one();
        throw;
      }
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_count_ >= options_.max_connections)
      throw DbError::pool_timed_out();
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  if (conn->in_transaction()) sqlite3_exec(conn->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  conn->idle_since = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(conn));
  available_.notify_one();
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

// ---------------------------------------------------------------- opening

fs::path database_path(const fs::path& data_dir) { return data_dir / "Quenvart" / "database" / "scraper.db"; }

namespace {


// Copies the sample into a new file beside the target and renames it into
// place, so the database path holds either nothing or the whole copy; a file
// that appeared at the path meanwhile is never replaced. The copy is writable
// by its owner whatever the sample's permissions are.
void copy_sample(const fs::path& sample, const fs::path& target) {
  platform::copy_file_atomic(sample, target, {.mode = 0644, .no_replace = true, .sync_folder = true});
}

void create_empty_database(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = raw ? DbError::from_connection(raw) : DbError::sqlite(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    throw e;
  }
  sqlite3_close_v2(raw);
}

}  // namespace

std::string connection_address(const fs::path& path) {
  std::string text = platform::path_utf8(path);
  for (auto& c : text)
    if (c == '\\') c = '/';
  return "sqlite:" + text;
}

std::shared_ptr<Database> open_database(const OpenOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;

  auto data_dir = options.data_dir ? options.data_dir : platform::user_data_dir();
  if (!data_dir) throw DbError::configuration("Failed to get user data directory");

  const fs::path folder = *data_dir / "Quenvart" / "database";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    const std::string reason = platform::os_error_text(ec);
    err << fmt::format("Failed to create app data directory {}: {}\n", folder.string(), reason) << std::flush;
    throw DbError::configuration(fmt::format("Failed to create app data directory: {}", reason));
  }

  const fs::path path = folder / "scraper.db";
  out << fmt::format("Using database path: {}\n", path.string());
  const bool exists = platform::path_present(path);
  out << fmt::format("Database exists: {}\n", exists ? "true" : "false") << std::flush;

  if (!exists) {
    fs::path sample;
    if (options.sample_dir) {
      sample = *options.sample_dir / "scraper.db";
    } else if (auto exe = platform::executable_dir()) {
      sample = *exe / "scraper.db";
    } else {
      sample = fs::path("./scraper.db");
    }
    if (platform::path_present(sample)) {
      out << fmt::format("Copying sample database from: {}\n", sample.string()) << std::flush;
      try {
        copy_sample(sample, path);
      } catch (const std::exception& e) {
        out << fmt::format("Failed to copy sample database: {}, creating new one\n", e.what()) << std::flush;
        create_empty_database(path);
      }
    } else {
      out << "No sample database found, creating new one\n" << std::flush;
      create_empty_database(path);
    }
  }

  out << fmt::format("Database URL: {}\n", connection_address(path)) << std::flush;

  // The address is shown as above; the file opened is the path itself, so a
  // name holding a backslash (a plain character here) opens this very file.
  auto pool = Pool::open(path, options.pool);
  {
    auto conn = pool->acquire();
    conn->execute_batch("PRAGMA foreign_keys = ON");
  }
  {
    auto conn = pool->acquire();
    run_migrations(*conn);
  }
  // Runs that an earlier process left "running" never end: the page that
  // would have written their outcome is gone. No record of this process
  // exists yet. A failure here is reported and does not stop the start.
  try {
    if (const auto marked = ProjectService::close_interrupted_runs(*pool); marked > 0)
      out << fmt::format("Marked {} interrupted run(s) as cancelled\n", marked) << std::flush;
  } catch (const DbError& e) {
    err << fmt::format("Failed to mark interrupted runs: {}\n", e.what()) << std::flush;
  }
  return std::make_shared<Database>(std::move(pool));
}

std::shared_ptr<Database> init_database() {
  try {
    return open_database(OpenOptions{});
  } catch (const DbError& e) {
    throw std::runtime_error(e.diagnostic());
  }
}

}  // namespace quenvart::db
