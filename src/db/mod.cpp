/*
 * Opens SQLite connections, lends them out through a bounded pool and reports failures as DbError,
 * which carries a readable text and a separate diagnostic. A caller acquires a Lease, runs
 * statements or a Transaction on its connection, and the lease's destructor hands the connection
 * back. The idle list and the open count are shared between threads and guarded by the pool's
 * mutex; a connection itself has no lock and belongs to one holder at a time.
 */
#include "db/mod.hpp"

#include <algorithm>

#include <sqlite3.h>

#include <fmt/format.h>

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

// The diagnostic is built first because the text is moved away in the next statement.
DbError DbError::configuration(std::string text) {
  auto diag = "Configuration(" + platform::debug_quote(text) + ")";
  return DbError(Reason::Configuration, std::move(text), std::move(diag));
}

// Code 2067 with the message "x" gives the text "error returned from database: (code: 2067) x".
// The code is also kept as a number in code_.
DbError DbError::sqlite(int extended_code, std::string message) {
  DbError e(Reason::Database, fmt::format("error returned from database: (code: {}) {}", extended_code, message),
            fmt::format("Database(SqliteError {{ code: {}, message: {} }})", extended_code, platform::debug_quote(message)));
  e.code_ = extended_code;
  return e;
}

// SQLite keeps the code and message of the latest call on the handle, so this must run before
// anything else uses the connection. A null handle is reported as out of memory.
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

// The source may be null. When given, its SQLite code is carried over, so the cause can still be
// told from the outer error.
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
  // A dirty version 3 gives "Migrate(Dirty(3))", while an execution failure nests the diagnostic
  // of its source.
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

// Kept statements are finalized first; sqlite3_close_v2 would otherwise put off the real close
// until they were gone.
Connection::~Connection() {
  for (auto& k : kept_) sqlite3_finalize(k.stmt);
  if (db_) sqlite3_close_v2(db_);
}

// A held statement is passed over even when its text matches, so two uses of the same SQL at once
// do not disturb each other. Null means the caller has to prepare its own.
sqlite3_stmt* Connection::borrow(std::string_view sql) {
  for (auto& k : kept_) {
    if (k.held || k.sql != sql) continue;
    k.held = true;
    return k.stmt;
  }
  return nullptr;
}

// True hands the statement to the connection, which finalizes it at the end; false leaves it with
// the caller. The entry starts as held because the caller is still using it. Nothing is evicted
// once the list is full.
bool Connection::keep(std::string_view sql, sqlite3_stmt* stmt) {
  if (kept_.size() >= kKeptStatements) return false;
  kept_.push_back(Kept{std::string(sql), stmt, true});
  return true;
}

// The reset ends a read that was not stepped to its end, and clearing the bindings keeps old
// values from reaching the next borrower.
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
  // A failed open can still leave a handle that must be closed. The error is taken from it before
  // that, since the message belongs to the handle.
  if (rc != SQLITE_OK) {
    DbError e = raw ? DbError::from_connection(raw) : DbError::sqlite(rc, sqlite3_errstr(rc));
    if (raw) sqlite3_close_v2(raw);
    throw e;
  }
  sqlite3_extended_result_codes(raw, 1);
  // A lock held by another connection is waited for up to 5 seconds before SQLite reports busy.
  sqlite3_busy_timeout(raw, 5000);
  // From here on the unique_ptr owns the handle, so it is closed if the batch below throws.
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
    // The message is copied before it is freed.
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw DbError::sqlite(sqlite3_extended_errcode(db_), std::move(text));
  }
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------- transactions

Transaction::Transaction(Connection& conn) : conn_(conn) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through. SQLite refuses a BEGIN inside an open transaction, so these do not nest.
  conn_.execute_batch("BEGIN IMMEDIATE");
  open_ = true;
}

Transaction::~Transaction() {
  // SQLite ends a transaction by itself after some errors, hence the second test. The result is
  // ignored because a destructor must not throw.
  if (open_ && conn_.in_transaction()) sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.execute_batch("COMMIT");
  // Reached only if COMMIT succeeded; otherwise open_ stays true and the destructor rolls back.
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
  // The lease holds a plain pointer to the pool, so the pool must outlive it.
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

// The first connection is opened at once, so an unusable path fails here and not at the first
// acquire.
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

// Tries an idle connection first, then a new one while the count is below the maximum, and
// otherwise waits until the deadline.
Pool::Lease Pool::acquire() {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      if (usable(*conn, now)) return Lease(this, std::move(conn));
      // The lock is still held, so the freed place is counted at once and can be refilled below.
      --open_count_;  // retired; closes when `conn` goes
    }
    if (open_count_ < options_.max_connections) {
      // The place is reserved before unlocking, so other threads cannot exceed the maximum while
      // the file is being opened. If opening fails, the place is returned and one waiter is woken
      // to try it.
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
    // A timeout alone is not a failure: if a connection or a place became free at the last moment,
    // the loop goes round again. Other wake-ups also just repeat the checks.
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_count_ >= options_.max_connections)
      throw DbError::pool_timed_out();
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  // Work left uncommitted is rolled back before the connection becomes visible to other threads.
  if (conn->in_transaction()) sqlite3_exec(conn->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  conn->idle_since = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(conn));
  available_.notify_one();
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  // Counts idle and lent connections, and also those still being opened.
  return open_count_;
}

}  // namespace quenvart::db
