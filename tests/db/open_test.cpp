// Opening the database: the file, the sample copy, the migrations and their
// bookkeeping, foreign keys on every connection, and the failures.
#include <algorithm>
#include <set>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

#include "store_fixture.hpp"
#include "support/other_user.hpp"

namespace quenvart::testing {
namespace {

using db::DbError;

// Opens the store in temporary homes prepared in various ways, then looks at the result through
// separate connections. Most tests check the printed lines, the files, and the schema and
// migration records, which names, columns and bookkeeping read. An opening that must fail goes
// through open_fails, which hands back the error so that its reason, kind and version can be
// checked. The migrations table carries state from one opening to the next, so several tests
// change it by hand and open again. The last two tests borrow connections from the pool inside
// locked().
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The filter drops objects that SQLite names itself, such as the automatic indexes behind primary
// keys, so the sets can be compared with the names in the migrations.
std::set<std::string> names(db::Connection& conn, const std::string& type) {
  db::Statement st(conn, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  st.bind(1, type);
  std::set<std::string> out;
  while (st.step()) out.insert(st.row().text("name"));
  return out;
}

std::vector<std::string> columns(db::Connection& conn, const std::string& table) {
  db::Statement st(conn, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st.bind(1, table);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.row().text("name"));
  return out;
}

// One row of the migrations table without its installed_on. The execution_time also serves as a
// marker: a value written beforehand shows whether a record was kept or made anew.
struct Record {
  std::int64_t version;
  std::string description;
  bool success;
  std::vector<unsigned char> checksum;
  std::int64_t execution_time;
};

// Sorted by version, so on a fully migrated store records[i] belongs to migration i + 1. The
// numbers passed to integer_at and blob_at count from 0 and must follow the SELECT list.
std::vector<Record> bookkeeping(db::Connection& conn) {
  db::Statement st(conn, std::string("SELECT version, description, success, checksum, execution_time FROM ") +
                             db::kMigrationsTable + " ORDER BY version");
  std::vector<Record> out;
  while (st.step()) {
    auto r = st.row();
    out.push_back({r.integer_at(0), r.text("description"), r.integer_at(2) != 0, r.blob_at(3), r.integer_at(4)});
  }
  return out;
}

// Returns the DbError of an opening that must fail; an exception of another type passes through to
// the test. The sample folder it names is one that no test creates.
DbError open_fails(const fs::path& data) {
  std::ostringstream out, err;
  try {
    open_store(data, data / "no-sample", out, err);
  } catch (const DbError& e) {
    return e;
  }
  // FAIL returns without a value and so does not compile in a function that returns one. The
  // failure is recorded here, and the error returned after it only fills the result.
  ADD_FAILURE() << "the database opened";
  return DbError::configuration("");
}

// Makes missing parent folders first and replaces a file that is already there. Binary mode writes
// the content byte for byte.
void create_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The checksum recorded in each store is taken over these texts. A change of a single byte, even
// in the white space, would make stores already migrated fail as modified, so size, line count and
// ending are pinned.
TEST(DatabaseOpening, MigrationTextsHaveTheirExactSizes) {
  const std::size_t sizes[] = {1570, 1108, 518, 617};
  const std::size_t line_counts[] = {44, 22, 11, 15};
  auto all = db::migrations();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& m = all[i];
    EXPECT_EQ(m.version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(m.sql.size(), sizes[i]) << m.version;
    const auto feeds = static_cast<std::size_t>(std::count(m.sql.begin(), m.sql.end(), '\n'));
    // The last line of 1 to 3 ends in a blank without a line feed; 4 ends in one.
    if (i < 3) {
      // A text without a final line feed has one line more than it has feeds: 43 feeds make the 44
      // lines of the first.
      EXPECT_EQ(feeds + 1, line_counts[i]);
      EXPECT_TRUE(m.sql.ends_with("; "));
    } else {
      EXPECT_EQ(feeds, line_counts[i]);
      EXPECT_TRUE(m.sql.ends_with(");\n"));
    }
    // A checkout that turned line ends into CR LF would change the checksums.
    EXPECT_EQ(m.sql.find('\r'), std::string_view::npos);
  }
  EXPECT_EQ(all[0].description, "create projects");
  EXPECT_EQ(all[3].description, "create workspaces");
}

// Starts from an empty home with no sample and checks the four printed lines, the tables, the
// indexes, the columns and the migration records.
TEST(DatabaseOpening, FirstStartBuildsTheWholeSchema) {
  TempHome home;
  std::ostringstream out, err;
  auto database = open_store(home.data(), home.root() / "exe", out, err);
  const fs::path path = home.data() / "Quenvart" / "database" / "scraper.db";
  EXPECT_EQ(database->path(), path);
  EXPECT_EQ(lines(out.str()), (std::vector<std::string>{"Using database path: " + path.string(),
                                                         "Database exists: false",
                                                         "No sample database found, creating new one",
                                                         "Database URL: sqlite:" + path.string()}));
  // A connection of its own sees only what the opening has committed to the file.
  auto conn = db::Connection::open(path);
  EXPECT_EQ(names(*conn, "table"),
            (std::set<std::string>{"projects", "project_blocks", "project_connections", "run_records",
                                   "run_scraped_data", "workspaces", db::kMigrationsTable}));
  EXPECT_EQ(names(*conn, "index"),
            (std::set<std::string>{"idx_projects_updated_at", "idx_project_blocks_project_id",
                                   "idx_project_connections_project_id", "idx_run_records_project_id",
                                   "idx_run_records_timestamp", "idx_run_records_status",
                                   "idx_run_records_trigger_type", "idx_run_scraped_data_run_id",
                                   "idx_run_scraped_data_created_at", "idx_workspaces_updated_at",
                                   "idx_projects_workspace_id"}));
  // workspace_id stands last because migration 4 adds it to the existing table.
  EXPECT_EQ(columns(*conn, "projects"),
            (std::vector<std::string>{"id", "name", "description", "color", "status", "created_at", "updated_at",
                                      "template_id", "workspace_id"}));
  EXPECT_EQ(columns(*conn, "project_blocks"),
            (std::vector<std::string>{"id", "project_id", "block_id", "block_type", "title", "description",
                                      "position_x", "position_y", "config", "created_at", "updated_at"}));
  auto records = bookkeeping(*conn);
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& m = db::migrations()[i];
    EXPECT_EQ(records[i].version, m.version);
    EXPECT_EQ(records[i].description, m.description);
    EXPECT_TRUE(records[i].success);
    auto sum = db::checksum(m.sql);
    // The recorded checksum must be that of the exact migration text, as a later opening compares
    // the two.
    EXPECT_EQ(records[i].checksum, std::vector<unsigned char>(sum.begin(), sum.end()));
    EXPECT_GE(records[i].execution_time, 0);
  }
  // SHA-384 of a known text, to pin the digest itself.
  auto abc = db::checksum("abc");
  // SHA-384 gives 48 bytes, so these are the first and the last.
  EXPECT_EQ(abc[0], 0xcb);
  EXPECT_EQ(abc[47], 0xa7);
}

// The first store is closed at the end of the block; the second opening must find its file, run no
// migration and keep the workspace row.
TEST(DatabaseOpening, SecondStartAppliesNothingAndKeepsData) {
  TempHome home;
  std::ostringstream out1, out2, err;
  {
    auto database = open_store(home.data(), home.root() / "exe", out1, err);
    auto conn = db::Connection::open(database->path());
    conn->execute_batch("INSERT INTO workspaces VALUES ('w', 'W', NULL, 'c', 't', 't')");
  }
  // This connection stays open across the second opening, so the same one reads the records before
  // and after it.
  auto conn0 = db::Connection::open(home.data() / "Quenvart/database/scraper.db");
  auto before = bookkeeping(*conn0);
  auto database = open_store(home.data(), home.root() / "exe", out2, err);
  EXPECT_EQ(lines(out2.str()).at(1), "Database exists: true");
  // With a database in place, the search for a sample is not even mentioned in the output.
  EXPECT_EQ(out2.str().find("sample"), std::string::npos);
  auto after = bookkeeping(*conn0);
  ASSERT_EQ(after.size(), 4u);
  // A migration that ran again would write a new record with a time of its own.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i].execution_time, before[i].execution_time);
  db::Statement st(*conn0, "SELECT count(*) FROM workspaces");
  st.step();
  EXPECT_EQ(st.row().integer_at(0), 1);
}

// Builds a read-only sample that is one migration behind, and expects a writable copy in which
// only migration 4 has run.
TEST(DatabaseOpening, SampleIsCopiedWritableAndOnlyMissingMigrationsRun) {
  TempHome home;
  const fs::path exe = home.root() / "exe";
  // A sample that applied migrations 1 to 3 only and holds one project.
  const fs::path sample = exe / "scraper.db";
  fs::create_directories(exe);
  {
    sqlite3* raw = nullptr;
    // The plain SQLite call creates the file, so that db::Connection::open below finds one already
    // there.
    ASSERT_EQ(sqlite3_open(sample.c_str(), &raw), SQLITE_OK);
    sqlite3_close(raw);
    auto conn = db::Connection::open(sample);
    // The table is made by hand because this sample does not pass through the opening code. Its
    // columns are the ones bookkeeping reads, plus installed_on.
    conn->execute_batch(std::string("CREATE TABLE ") + db::kMigrationsTable +
                        " (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL "
                        "DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
                        "execution_time BIGINT NOT NULL)");
    for (int i = 0; i < 3; ++i) {
      const auto& m = db::migrations()[i];
      // The migration is really run and recorded with its true checksum; with another one the
      // opening would stop at it as modified. The time 7 marks the records made here.
      conn->execute_batch(std::string(m.sql));
      auto sum = db::checksum(m.sql);
      db::Statement ins(*conn, std::string("INSERT INTO ") + db::kMigrationsTable +
                                   " (version, description, success, checksum, execution_time) VALUES (?1, ?2, 1, ?3, 7)");
      ins.bind(1, m.version).bind(2, m.description).bind_blob(3, sum.data(), sum.size()).run();
    }
    // Eight values, since the table has no workspace_id before migration 4. The same INSERT on a
    // finished store needs nine.
    conn->execute_batch("INSERT INTO projects VALUES ('p1', 'Sample', NULL, 'c', 'draft', 't', 't', NULL)");
  }
  ::chmod(sample.c_str(), 0444);

  std::ostringstream out, err;
  auto database = open_store(home.data(), exe, out, err);
  auto l = lines(out.str());
  // Four lines mean that the copy worked; a failed copy prints one more.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[2], "Copying sample database from: " + sample.string());

  struct stat st {};
  ASSERT_EQ(::stat(database->path().c_str(), &st), 0);
  // The sample has mode 0444. A copy that kept it would not be writable by its owner, while
  // migration 4 still has to change it.
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  // Nothing but the database is left in its folder.
  std::vector<std::string> files;
  // Listed before the test opens a connection of its own, which might add journal files to the
  // folder.
  for (auto& e : fs::directory_iterator(database->path().parent_path())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"scraper.db"});

  auto conn = db::Connection::open(database->path());
  auto records = bookkeeping(*conn);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].execution_time, 7);  // kept, not run again
  EXPECT_NE(records[3].execution_time, 7);
  db::Statement q(*conn, "SELECT name, workspace_id FROM projects");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.row().text("name"), "Sample");
  // The row from the sample has no workspace, as the column was added after it was written.
  EXPECT_FALSE(q.row().optional_text("workspace_id"));
}

// The store holds what login flows type: whatever way it came into being,
// and also when an earlier version left it open to everyone, its folder is
// the user's alone (0700) and so are the database and its journal files
// (0600), with every row kept. The home is one that others may enter.
TEST(DatabaseOpening, TheStoreIsPrivateToItsUser) {
  // The starting states: no database at all, a sample to copy, and a store in place whose folder
  // and files others may read.
  enum class Before { Nothing, Sample, OpenToEveryone };
  for (const Before before : {Before::Nothing, Before::Sample, Before::OpenToEveryone}) {
    SCOPED_TRACE(static_cast<int>(before));
    TempHome home;
    // With the home open, what keeps others out has to be the modes of the store's own folder and
    // files.
    fs::permissions(home.root(), fs::perms(0755));
    const fs::path exe = home.root() / "exe";
    const fs::path folder = home.data() / "Quenvart" / "database";
    const fs::path path = folder / "scraper.db";
    // Makes a WAL database with one row and returns the connection still open. SQLite removes the
    // -wal and -shm files when the last connection closes, so they exist only as long as the
    // caller keeps it.
    auto seed = [](const fs::path& file) {
      fs::create_directories(file.parent_path());
      sqlite3* raw = nullptr;
      sqlite3_open(file.c_str(), &raw);
      sqlite3_close(raw);
      auto conn = db::Connection::open(file);
      conn->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('row')");
      // Another connection holds the journal files open, as a second
      // program on the store would.
      return conn;
    };
    std::unique_ptr<db::Connection> holder;
    if (before == Before::Sample) {
      holder = seed(exe / "scraper.db");
      // Closing the last connection moves the row from the -wal file into the database. The sample
      // is then a single file, and copying that file alone brings the row along.
      holder.reset();
      fs::permissions(exe / "scraper.db", fs::perms(0644));
    }
    if (before == Before::OpenToEveryone) {
      // The holder is kept until the end of this round, so the opening below meets journal files
      // that are in use and has to tighten those as well.
      holder = seed(path);
      fs::permissions(folder, fs::perms(0755));
      for (const char* f : {"scraper.db", "scraper.db-wal", "scraper.db-shm"}) {
        // Without this check, a missing journal file would surface only as an error from the
        // permissions call.
        ASSERT_TRUE(fs::exists(folder / f)) << f;
        fs::permissions(folder / f, fs::perms(0644));
      }
    }

    std::ostringstream out, err;
    auto database = open_store(home.data(), exe, out, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(mode_bits(folder), 0700u);
    EXPECT_EQ(mode_bits(path), 0600u);
    if (before == Before::OpenToEveryone) {
      EXPECT_EQ(mode_bits(folder / "scraper.db-wal"), 0600u);
      EXPECT_EQ(mode_bits(folder / "scraper.db-shm"), 0600u);
    }
    // The row must survive the change of modes and the copying, and the migrations must leave a
    // table they do not know alone.
    if (before != Before::Nothing) {
      auto conn = db::Connection::open(path);
      db::Statement st(*conn, "SELECT v FROM kept");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.row().text("v"), "row");
    }
    // A journal that SQLite makes from here on takes the database's mode.
    {
      auto conn = db::Connection::open(path);
      conn->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE later (v TEXT); INSERT INTO later VALUES ('x')");
      // Checked while conn is open, because the -wal file may vanish once the last connection
      // closes.
      EXPECT_EQ(mode_bits(folder / "scraper.db-wal"), 0600u);
    }
    // Reading as another user takes root's rights, so other runs rest on the mode bits alone. The
    // first expectation is the control: the same reader gets into the open home, so its two
    // refusals come from the store's own modes.
    if (::geteuid() == 0) {
      EXPECT_EQ(other_user_can_read(home.data()), std::optional<bool>(true));  // the home is open
      EXPECT_EQ(other_user_can_read(path), std::optional<bool>(false));
      EXPECT_EQ(other_user_can_read(folder), std::optional<bool>(false));
    }
  }
}

// A sample that cannot be copied must not stop the program: the failure is printed and a new
// database is built with all four migrations.
TEST(DatabaseOpening, UnreadableSampleFallsBackToANewDatabase) {
  TempHome home;
  const fs::path exe = home.root() / "exe";
  fs::create_directories(exe / "scraper.db");  // a folder where the sample should be
  std::ostringstream out, err;
  auto database = open_store(home.data(), exe, out, err);
  auto l = lines(out.str());
  // The usual four lines and the one that reports the failed copy.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[2], "Copying sample database from: " + (exe / "scraper.db").string());
  EXPECT_TRUE(l[3].starts_with("Failed to copy sample database: ")) << l[3];
  EXPECT_TRUE(l[3].ends_with(", creating new one")) << l[3];
  auto conn = db::Connection::open(database->path());
  EXPECT_EQ(bookkeeping(*conn).size(), 4u);
}

// Whether the file exists decides, not its size. The sample here is plain text, so an opening that
// copied it would fail instead of reaching the migrations.
TEST(DatabaseOpening, ZeroByteFileCountsAsExistingAndIsMigrated) {
  TempHome home;
  create_file(home.data() / "Quenvart/database/scraper.db", "");
  fs::create_directories(home.root() / "exe");
  create_file(home.root() / "exe/scraper.db", "never looked at");
  std::ostringstream out, err;
  auto database = open_store(home.data(), home.root() / "exe", out, err);
  EXPECT_EQ(lines(out.str()).at(1), "Database exists: true");
  auto conn = db::Connection::open(database->path());
  EXPECT_EQ(bookkeeping(*conn).size(), 4u);
}

// On Linux a backslash is an ordinary character in a file name. The printed address turns it into
// a slash and so names a different path, while the file itself must be made under the real one.
TEST(DatabaseOpening, AddressUsesForwardSlashesAndOpensTheRealPath) {
  TempHome home;
  const fs::path data = home.root() / "odd\\name";
  std::ostringstream out, err;
  auto database = open_store(data, home.root() / "exe", out, err);
  EXPECT_EQ(lines(out.str()).back(),
            "Database URL: sqlite:" + (home.root() / "odd/name/Quenvart/database/scraper.db").string());
  EXPECT_TRUE(fs::exists(data / "Quenvart/database/scraper.db"));
  // Had the printed form been used for opening, this folder would have been created.
  EXPECT_FALSE(fs::exists(home.root() / "odd"));
}

// A file stands where a parent folder is needed, so creating the folders fails for every user,
// root included, which missing permissions would not ensure.
TEST(DatabaseOpening, FolderThatCannotBeCreatedIsAConfigurationError) {
  TempHome home;
  create_file(home.data() / "Quenvart", "a file where the folder should be");
  std::ostringstream out, err;
  try {
    open_store(home.data(), home.root() / "exe", out, err);
    FAIL() << "opened";
  } catch (const DbError& e) {
    EXPECT_EQ(e.reason(), DbError::Reason::Configuration);
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to create app data directory: ")) << e.what();
    // The line on the error stream names the folder; the message of the exception leaves it out.
    EXPECT_TRUE(err.str().starts_with("Failed to create app data directory " +
                                      (home.data() / "Quenvart/database").string() + ": "))
        << err.str();
  }
}

// init_database takes no folder and finds it through the environment. Its exception carries the
// diagnostic form, with the reason in front and the message in quotes, rather than the plain text
// that open_store's error gives.
TEST(DatabaseOpening, StartUpEntryThrowsTheDiagnosticForm) {
  TempHome home;  // XDG_DATA_HOME points at home.data()
  create_file(home.data() / "Quenvart", "x");
  try {
    db::init_database();
    FAIL() << "opened";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Configuration(\"Failed to create app data directory: "))
        << e.what();
  }
}

// The same entry without an obstacle: the folder comes from the environment, and all four
// migrations are recorded.
TEST(DatabaseOpening, StartUpEntryUsesTheUsersDataFolder) {
  TempHome home;
  auto database = db::init_database();
  EXPECT_EQ(database->path(), home.data() / "Quenvart/database/scraper.db");
  auto conn = db::Connection::open(database->path());
  EXPECT_EQ(bookkeeping(*conn).size(), 4u);
}

// Unlike the zero-byte file, which SQLite takes as an empty database, this one has content without
// the SQLite header. The opening must report that and not replace the file.
TEST(DatabaseOpening, FileThatIsNoDatabaseFailsWithTheSqliteError) {
  TempHome home;
  create_file(home.data() / "Quenvart/database/scraper.db", std::string(4096, 'x'));
  DbError e = open_fails(home.data());
  EXPECT_EQ(e.reason(), DbError::Reason::Database);
  EXPECT_EQ(std::string(e.what()), "error returned from database: (code: 26) file is not a database");
  // The diagnostic form keeps the code and the message as separate fields, with the reason around
  // them.
  EXPECT_EQ(e.diagnostic(), "Database(SqliteError { code: 26, message: \"file is not a database\" })");
}

// Bookkeeping states that stop the opening.
TEST(DatabaseOpening, BookkeepingFailuresNameTheVersion) {
  // The sql runs on a store that opened without error, so the state it leaves is the one cause of
  // the failure that follows.
  struct Case {
    const char* name;
    std::string sql;  // run on a fully migrated database
    DbError::MigrationKind kind;
    std::int64_t version;
  };
  const std::string table = db::kMigrationsTable;
  // The lowest offending version is the one reported. Marking 3 and 4 as failed must name 3, and
  // although 9 is inserted before 7, the error must name 7.
  const Case cases[] = {
      {"half migrated", "UPDATE " + table + " SET success = 0 WHERE version >= 3", DbError::MigrationKind::Dirty, 3},
      {"unknown version",
       "INSERT INTO " + table + " (version, description, success, checksum, execution_time) VALUES (9, 'x', 1, x'00', 1);"
       "INSERT INTO " + table + " (version, description, success, checksum, execution_time) VALUES (7, 'x', 1, x'00', 1)",
       DbError::MigrationKind::Missing, 7},
      {"modified", "UPDATE " + table + " SET checksum = x'0102' WHERE version = 2", DbError::MigrationKind::Modified,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::ostringstream out, err;
    // The opened store is a temporary that is destroyed at the end of this statement, so it is
    // closed before the records are changed. The path is copied out of it.
    auto path = open_store(home.data(), home.root() / "exe", out, err)->path();
    db::Connection::open(path)->execute_batch(c.sql);
    DbError e = open_fails(home.data());
    EXPECT_EQ(e.reason(), DbError::Reason::Migration);
    EXPECT_EQ(e.migration_kind(), c.kind);
    EXPECT_EQ(e.version(), c.version);
    EXPECT_NE(std::string(e.what()).find(std::to_string(c.version)), std::string::npos) << e.what();
  }
}

// Only version 3 is recorded, with a wrong checksum. The opening applies 1 and 2 before it reaches
// 3 and stops, and those two stay: a failed opening does not take back migrations that finished
// before it.
TEST(DatabaseOpening, LowerMissingMigrationsApplyBeforeAModifiedOne) {
  TempHome home;
  const fs::path path = home.data() / "Quenvart/database/scraper.db";
  create_file(path, "");
  {
    auto conn = db::Connection::open(path);
    conn->execute_batch(std::string("CREATE TABLE ") + db::kMigrationsTable +
                        " (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL "
                        "DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, "
                        "execution_time BIGINT NOT NULL);"
                        "INSERT INTO " + std::string(db::kMigrationsTable) +
                        " (version, description, success, checksum, execution_time) VALUES (3, 'x', 1, x'00', 1)");
  }
  DbError e = open_fails(home.data());
  EXPECT_EQ(e.migration_kind(), DbError::MigrationKind::Modified);
  EXPECT_EQ(e.version(), 3);
  auto conn = db::Connection::open(path);
  EXPECT_EQ(bookkeeping(*conn).size(), 3u);  // 1, 2 applied, 3 the bad one
  // The set-up made nothing but the migrations table, so this table comes from the migrations
  // applied on the way to version 3.
  EXPECT_TRUE(names(*conn, "table").count("run_records"));
}

// Deleting record 4 makes the opening run that migration again, and its ALTER meets the column
// that is still there. The migration and its record must stand or fall together; otherwise the
// next opening would start from a half-changed schema.
TEST(DatabaseOpening, FailingMigrationLeavesNeitherChangesNorRecord) {
  TempHome home;
  std::ostringstream out, err;
  auto path = open_store(home.data(), home.root() / "exe", out, err)->path();
  // Undo migration 4 except its column, so running it again breaks on the ALTER.
  db::Connection::open(path)->execute_batch(std::string("DROP TABLE workspaces; DELETE FROM ") + db::kMigrationsTable +
                                            " WHERE version = 4");
  DbError e = open_fails(home.data());
  EXPECT_EQ(e.migration_kind(), DbError::MigrationKind::Execute);
  EXPECT_EQ(e.version(), 4);
  // The SQLite code of the statement that failed is passed on along with the kind and the version.
  EXPECT_EQ(e.code(), SQLITE_ERROR);
  EXPECT_NE(std::string(e.what()).find("duplicate column name: workspace_id"), std::string::npos) << e.what();
  auto conn = db::Connection::open(path);
  // The table dropped above has not come back, and only the records of 1 to 3 are left.
  EXPECT_FALSE(names(*conn, "table").count("workspaces"));
  EXPECT_EQ(bookkeeping(*conn).size(), 3u);
}

// SQLite keeps the foreign_keys setting per connection, so each new connection of the pool has to
// turn it on. One that missed it would accept rows without a parent and delete without cascading.
TEST(DatabaseOpening, ForeignKeysAndCascadesHoldOnEveryPooledConnection) {
  TempHome home;
  std::ostringstream out, err;
  db::OpenOptions options;
  options.data_dir = home.data();
  options.sample_dir = home.root() / "exe";
  options.out = &out;
  auto database = db::open_database(options);
  database->locked([](db::Pool& pool) {
    auto a = pool.acquire();
    // The first connection is still lent out, so the pool has to open another.
    auto b = pool.acquire();  // a second, newly opened connection
    EXPECT_EQ(pool.open_connections(), 2u);
    for (db::Connection* c : {&*a, &*b}) {
      db::Statement st(*c, "PRAGMA foreign_keys");
      st.step();
      EXPECT_EQ(st.row().integer_at(0), 1);
    }
    // Puts one row in each table, chained from the workspace down to the scraped data, then
    // deletes the workspace. The project must stay and merely lose its workspace_id.
    b->execute_batch(
        "INSERT INTO workspaces VALUES ('w', 'W', NULL, 'c', 't', 't');"
        "INSERT INTO projects VALUES ('p', 'P', NULL, 'c', 'draft', 't', 't', NULL, 'w');"
        "INSERT INTO project_blocks VALUES ('b', 'p', 'b1', 'k', 't', 'd', 1, 2, '{}', 't', 't');"
        "INSERT INTO project_connections VALUES ('c', 'p', 'b1', 'r', 'b2', 'l', 't');"
        "INSERT INTO run_records (id, project_id, timestamp, trigger_type, created_at) VALUES ('r', 'p', 't', 'm', 't');"
        "INSERT INTO run_scraped_data VALUES ('r', '[]', 't');"
        "DELETE FROM workspaces WHERE id = 'w';");
    {
      // Read through the other connection, so the change made by b must be committed. The inner
      // block ends this statement before b writes again, as an unfinished read could hold up the
      // write.
      db::Statement ws(*a, "SELECT workspace_id FROM projects WHERE id = 'p'");
      ASSERT_TRUE(ws.step());
      EXPECT_FALSE(ws.row().optional_text("workspace_id"));
    }
    // The cascade takes two steps for the scraped data: it belongs to the run, and the run belongs
    // to the project.
    b->execute_batch("DELETE FROM projects WHERE id = 'p'");
    for (const char* t : {"project_blocks", "project_connections", "run_records", "run_scraped_data"}) {
      db::Statement n(*a, std::string("SELECT count(*) FROM ") + t);
      n.step();
      EXPECT_EQ(n.row().integer_at(0), 0) << t;
    }
    try {
      // The status check is case-sensitive: "Draft" is refused where "draft" is accepted just
      // below.
      b->execute_batch("INSERT INTO projects VALUES ('q', 'Q', NULL, 'c', 'Draft', 't', 't', NULL, NULL)");
      ADD_FAILURE() << "status accepted";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_CHECK);
    }
    // The status of a run has no such check, so any text goes in. The test needs no expectation
    // here, because a refusal would throw.
    b->execute_batch(
        "INSERT INTO projects VALUES ('q', 'Q', NULL, 'c', 'draft', 't', 't', NULL, NULL);"
        "INSERT INTO run_records (id, project_id, timestamp, status, trigger_type, created_at) "
        "VALUES ('r2', 'q', 't', 'anything', 'm', 't')");
  });
}

// With a limit of one connection and a wait of 100 ms, the second request must end in a timeout
// error instead of waiting for good or going over the limit.
TEST(DatabaseOpening, PoolWaitsForAFreeConnectionAndTimesOut) {
  TempHome home;
  std::ostringstream out, err;
  db::OpenOptions options;
  options.data_dir = home.data();
  options.sample_dir = home.root() / "exe";
  options.out = &out;
  options.pool.max_connections = 1;
  options.pool.acquire_timeout = std::chrono::milliseconds(100);
  auto database = db::open_database(options);
  database->locked([](db::Pool& pool) {
    // Held until the end of the lambda. The second request comes from the same thread, so nothing
    // can give the connection back while it waits.
    auto held = pool.acquire();
    try {
      pool.acquire();
      ADD_FAILURE() << "a second connection was lent";
    } catch (const DbError& e) {
      EXPECT_EQ(e.reason(), DbError::Reason::PoolTimedOut);
    }
  });
}

}  // namespace
}  // namespace quenvart::testing
