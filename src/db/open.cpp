// The opening of the store at start-up: the database file found, copied from
// the sample or created, the pool opened, the migrations applied and the runs
// an earlier process left open closed (declared in mod.hpp).
#include "db/mod.hpp"

#include <cerrno>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "db/projects.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

namespace quenvart::db {

namespace fs = std::filesystem;

fs::path database_path(const fs::path& data_dir) { return data_dir / "Quenvart" / "database" / "scraper.db"; }

namespace {

// The store holds what login flows type (passwords among the block
// settings): its folder and its files are for the user alone. SQLite gives
// the journal files it makes the database file's mode.
constexpr unsigned kPrivateFolder = 0700;
constexpr unsigned kPrivateFile = 0600;
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// Takes read access from everyone but the user, for a store made by an
// earlier version: the folder, the database and the journal files that
// exist. A mode that cannot be set is reported and the start goes on.
void make_private(const fs::path& folder, const fs::path& path, std::ostream& err) {
  auto restrict = [&](const fs::path& p, unsigned mode) {
    if (!platform::set_file_mode(p, mode))
      err << fmt::format("Failed to make {} private to its user: {}\n", p.string(), platform::os_error_text(errno))
          << std::flush;
  };
  restrict(folder, kPrivateFolder);
  if (platform::path_present(path)) restrict(path, kPrivateFile);
  for (const char* suffix : kJournalSuffixes) {
    const fs::path journal = path.string() + suffix;
    if (platform::path_present(journal)) restrict(journal, kPrivateFile);
  }
}

// Copies the sample into a new file beside the target and renames it into
// place, so the database path holds either nothing or the whole copy; a file
// that appeared at the path meanwhile is never replaced. The copy is the
// user's alone, and writable by them, whatever the sample's permissions are.
void copy_sample(const fs::path& sample, const fs::path& target) {
  platform::copy_file_atomic(sample, target, {.mode = kPrivateFile, .no_replace = true, .sync_folder = true});
}

void create_empty_database(const fs::path& path) {
  // The file is made before SQLite opens it, which would give it 0644; an
  // empty file is an empty database. Where it cannot be made, SQLite's own
  // attempt below reports why.
  platform::open_file(path, O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFile);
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
  make_private(folder, path, err);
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
