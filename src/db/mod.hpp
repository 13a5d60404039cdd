// The project database: its errors, the connection, the transaction, the
// connection pool, the handle that every store command goes through and the
// opening (statements and rows: statement.hpp; migrations: migrations.cpp;
// the opening: open.cpp).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.hpp"
#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quenvart::db {

// The store's error. Its what() is the text that a store command answers
// with; diagnostic() is the longer form that start-up prints.
class DbError : public Error {
 public:
  enum class Reason { Configuration, Database, Decode, ColumnNotFound, PoolTimedOut, Migration };

  static DbError configuration(std::string text);
  // An error reported by SQLite: "error returned from database: (code: {}) {}"
  // with the extended result code.
  static DbError sqlite(int extended_code, std::string message);
  static DbError from_connection(sqlite3* db);
  static DbError decode(std::string_view column, std::string_view detail);
  static DbError column_not_found(std::string_view column);
  static DbError pool_timed_out();

  enum class MigrationKind { Dirty, Missing, Modified, Execute };
  static DbError migration(MigrationKind kind, std::int64_t version, const DbError* source = nullptr);

  Reason reason() const { return reason_; }
  int code() const { return code_; }  // the SQLite extended code, 0 when none
  std::optional<MigrationKind> migration_kind() const { return migration_kind_; }
  std::int64_t version() const { return version_; }
  const std::string& diagnostic() const { return diagnostic_; }

 private:
  DbError(Reason reason, const std::string& text, std::string diagnostic)
      : Error(text), reason_(reason), diagnostic_(std::move(diagnostic)) {}
  Reason reason_;
  int code_ = 0;
  std::optional<MigrationKind> migration_kind_;
  std::int64_t version_ = 0;
  std::string diagnostic_;
};

// One SQLite connection. Every connection of the store has foreign keys on.
class Connection {
 public:
  // Opens an existing database file (never creates one).
  static std::unique_ptr<Connection> open(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }
  // Runs a text of one or more statements.
  void execute_batch(const std::string& sql);
  bool in_transaction() const;

  std::chrono::steady_clock::time_point created_at() const { return created_; }
  std::chrono::steady_clock::time_point idle_since;

  // Prepared statements kept for reuse by their text (Statement takes and
  // returns them): a store command runs the same few statements over and
  // over, and preparing one costs about as much as reading a short list.
  // borrow() gives a kept statement that nobody holds, or null; keep() adds a
  // statement (held by the caller) unless the room for them is used up.
  sqlite3_stmt* borrow(std::string_view sql);
  bool keep(std::string_view sql, sqlite3_stmt* stmt);
  void give_back(sqlite3_stmt* stmt);

 private:
  explicit Connection(sqlite3* db);
  struct Kept {
    std::string sql;
    sqlite3_stmt* stmt;
    bool held;
  };
  static constexpr std::size_t kKeptStatements = 48;
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point created_;
  std::vector<Kept> kept_;
};

// A read of several statements that sees one state of the file (a deferred
// transaction, ended when it goes out of scope). Also spares each statement
// taking and dropping the file's lock of its own.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& conn);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Connection& conn_;
  bool open_ = false;
};

// A write transaction on one connection; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool open_ = false;
};

// The connection pool: at most `max_connections` open, none kept for their
// own sake; a wait for a free connection ends after `acquire_timeout`; idle
// connections close after `idle_timeout`, any connection after `max_lifetime`;
// an idle connection is checked before it is lent out.
class Pool {
 public:
  struct Options {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
  };

  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  // Opens one connection, checks it and keeps it idle.
  static std::unique_ptr<Pool> open(const std::filesystem::path& path, Options options);
  static std::unique_ptr<Pool> open(const std::filesystem::path& path) { return open(path, Options{}); }
  ~Pool();

  Lease acquire();
  const std::filesystem::path& path() const { return path_; }
  std::size_t open_connections() const;

 private:
  Pool(std::filesystem::path path, Options options) : path_(std::move(path)), options_(options) {}
  void give_back(std::unique_ptr<Connection> conn);
  bool usable(const Connection& conn, std::chrono::steady_clock::time_point now) const;

  std::filesystem::path path_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_count_ = 0;
};

// The handle kept in the shared state: a mutex that owns the pool. A store
// command holds the mutex for the whole of its work, so store commands run
// one at a time.
class Database {
 public:
  explicit Database(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

  template <class F>
  auto locked(F&& work) {
    std::lock_guard lock(mutex_);
    return work(*pool_);
  }

  const std::filesystem::path& path() const { return pool_->path(); }

 private:
  std::mutex mutex_;
  std::unique_ptr<Pool> pool_;
};

// The migrations embedded in the program, in ascending version order.
struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};
std::span<const Migration> migrations();
using Checksum = std::array<unsigned char, 48>;
Checksum checksum(std::string_view sql);  // SHA-384 of the text's bytes
// The bookkeeping table of applied migrations.
inline constexpr const char* kMigrationsTable = "_store_migrations";
// Applies the migrations that the database lacks; throws DbError.
void run_migrations(Connection& conn);

// Where the database lies and where a sample may be found; the defaults are
// the user's data folder and the executable's folder.
struct OpenOptions {
  std::optional<std::filesystem::path> data_dir;    // the user data folder
  std::optional<std::filesystem::path> sample_dir;  // the folder that may hold a sample "scraper.db"
  std::ostream* out = nullptr;                      // standard output when null
  std::ostream* err = nullptr;                      // standard error when null
  Pool::Options pool;
};

// <data dir>/Quenvart/database/scraper.db
std::filesystem::path database_path(const std::filesystem::path& data_dir);
// "sqlite:" and the path, backslashes turned into forward slashes.
std::string connection_address(const std::filesystem::path& path);

// Finds or creates the database file, opens the pool and migrates; throws DbError.
std::shared_ptr<Database> open_database(const OpenOptions& options);

// Start-up's entry: open_database with the user's folders. Throws an exception
// whose text is the error's diagnostic form.
std::shared_ptr<Database> init_database();

}  // namespace quenvart::db
