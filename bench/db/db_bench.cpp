// The store against its floor: the same work done with plain sqlite3
// statements in one transaction on one connection.
//   1. save a canvas of 1,000 blocks and 1,500 connections through the router
//   2. reload it, up to the reply's JSON text
//   3. list 1,000 projects, up to the reply's JSON text
// The reads run each command's handler on the bench's thread and, apart,
// through the router (which runs it on a worker thread). Each figure is the
// median of several rounds; the ratio is store / floor.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "db/mod.hpp"
#include "db/projects.hpp"
#include "platform/uuid.hpp"
#include "router.hpp"

namespace fs = std::filesystem;
using quenvart::json;

namespace {

// The bench opens a new store in a temporary directory and then a second, plain sqlite3 connection
// to the same database file, so both sides work on the same tables. Each side has a project of its
// own, and the saves and reads of the two sides take turns within a round. Canvases are built, and
// replies parsed and checked, outside the timed calls. The canvas phase runs first; the table is
// then filled up to the full project count for the list phase, and the last phase times an almost
// empty command to show what the router costs. Samples gather in one vector per side and measure,
// which report() turns into ratios.
constexpr int kBlocks = 1000;
constexpr int kConnections = 1500;
constexpr int kProjects = 1000;
constexpr int kRounds = 15;
constexpr int kReads = 3;  // reads of each side after each save

// Takes its argument by value, so sorting leaves the caller's samples in the order they were
// taken. The list must not be empty. The counts used here are odd, so the middle element is exact:
// index 7 of 15 saves, index 22 of 45 reads.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Uses the steady clock, so a change of the system time during a round cannot distort a figure.
// What the lambda captures should be ready beforehand, since everything inside it is counted.
double time_ms(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Holds what both ways of running a command need. run() and the router work on the same Database,
// so a project created through one is visible to the other.
struct Store {
  quenvart::HeadlessAppHandle app;
  std::shared_ptr<quenvart::db::Database> db;
  std::unique_ptr<quenvart::Router> router;

  // Parses the reply, which the timed paths leave out; it serves the setup, where a field such as
  // the new project's id is needed.
  json call(const std::string& name, json args) { return json::parse(reply(name, std::move(args))); }

  // The command's own work on this thread: what the router's worker runs,
  // without the hop to the worker and back (on a loaded machine that hop
  // waits for the scheduler, which is no cost of the store).
  std::string run(const std::string& name, json args) {
    for (const auto& spec : quenvart::command_table()) {
      if (spec.name != name) continue;
      // The arguments are moved only once the name has matched, and every path from here returns
      // or exits, so the loop never uses them again after the move.
      quenvart::CommandCall call(name, std::move(args), app, quenvart::SharedState{nullptr, db});
      quenvart::Reply r = quenvart::Router::run_handler(spec, call);
      if (!r.ok) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.error.c_str());
        std::exit(1);
      }
      // A handler may leave its answer as finished text or as a value. Either way this function
      // ends with text, so the cost of producing it falls inside the timed call, just as in
      // reply().
      return r.value_text ? std::move(*r.value_text) : r.value_json();
    }
    // Reached only when no entry of the command table has this name, such as after a command is
    // renamed. The process ends with status 1 and prints nothing.
    std::exit(1);
  }

  // The value's JSON text, as the page receives it.
  std::string reply(const std::string& name, json args) {
    // These locals are captured by reference in the callback. That holds because this function
    // does not return before the callback has stored its answer.
    std::mutex m;
    std::condition_variable cv;
    std::optional<quenvart::Reply> answer;
    router->dispatch(app, name, std::move(args), [&](quenvart::Reply r) {
      std::lock_guard lock(m);
      answer = std::move(r);
      // Notifying while the lock is held keeps the waiting thread from returning, and so
      // destroying cv, while notify_all is still running.
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate covers an answer that arrives before the wait begins, as well as spurious
    // wakeups.
    cv.wait(lock, [&] { return answer.has_value(); });
    if (!answer->ok) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), answer->error.c_str());
      std::exit(1);
    }
    return answer->value_text ? std::move(*answer->value_text) : answer->value_json();
  }
};

// One test serves both kinds of call: sqlite3_exec ends with SQLITE_OK, while a successful
// sqlite3_step gives SQLITE_DONE or SQLITE_ROW. Anything else ends the bench, since a figure from
// a failed statement would mean nothing.
void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

struct Canvas {
  json blocks = json::array();
  json connections = json::array();
};

// Row ids are new on each call, while the block_id values stay block-0 to block-999, so every
// round saves the same shape under new keys. All rows share one created_at, so sorting by that
// column alone would not fix their order.
Canvas make_canvas(const std::string& project_id) {
  Canvas c;
  const std::string stamp = "2026-12-16T06:00:00.123+00:00";
  for (int i = 0; i < kBlocks; ++i)
    c.blocks.push_back({{"id", quenvart::platform::new_uuid_v4()},
                        {"project_id", project_id},
                        {"block_id", fmt::format("block-{}", i)},
                        {"block_type", "navigate"},
                        {"title", fmt::format("Navigate {}", i)},
                        {"description", "Open a page"},
                        {"position_x", 100.5 + i},
                        {"position_y", 200.25 + i},
                        {"config", R"({"url":"https://example.com/page","waitForLoad":true,"timeout":30})"},
                        {"created_at", stamp},
                        {"updated_at", stamp}});
  // The connections form a ring that is walked one and a half times: number 999 joins block-999 to
  // block-0, and number 1000 joins block-0 to block-1 again. The last 500 therefore repeat earlier
  // pairs and differ only in their id.
  for (int i = 0; i < kConnections; ++i)
    c.connections.push_back({{"id", quenvart::platform::new_uuid_v4()},
                             {"project_id", project_id},
                             {"from_block_id", fmt::format("block-{}", i % kBlocks)},
                             {"from_connector_id", "right"},
                             {"to_block_id", fmt::format("block-{}", (i + 1) % kBlocks)},
                             {"to_connector_id", "left"},
                             {"created_at", stamp}});
  return c;
}

// The floor: one connection, prepared statements, one transaction.
void floor_save(sqlite3* db, const std::string& pid, const Canvas& c) {
  // IMMEDIATE takes the write lock at once instead of at the first DELETE, so a conflict with the
  // store's connection would show up here.
  exec(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* st = nullptr;
  // A save replaces the whole canvas, so the rows of the previous round go first. Without this the
  // project would grow by 1,000 blocks each round.
  for (const char* del : {"DELETE FROM project_blocks WHERE project_id = ?1",
                          "DELETE FROM project_connections WHERE project_id = ?1"}) {
    sqlite3_prepare_v2(db, del, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, pid.c_str(), -1, SQLITE_STATIC);
    check(db, sqlite3_step(st));
    sqlite3_finalize(st);
  }
  sqlite3_prepare_v2(db,
                     "INSERT INTO project_blocks (id, project_id, block_id, block_type, title, description, position_x, "
                     "position_y, config, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                     -1, &st, nullptr);
  for (const auto& b : c.blocks) {
    // A statement that has been stepped must be reset before its parameters can be bound again. On
    // the freshly prepared statement of the first pass the reset does nothing.
    sqlite3_reset(st);
    int i = 0;
    for (const char* k : {"id", "project_id", "block_id", "block_type", "title", "description"}) {
      // get_ref gives the string inside the JSON value, not a copy. SQLITE_STATIC tells sqlite not
      // to copy it either, which works because the canvas is const here and outlives the
      // statement.
      const auto& s = b[k].get_ref<const std::string&>();
      // The order of the names is the order of the parameters, ?1 to ?6. Comparing with a
      // std::string compares the characters; two plain char pointers would compare addresses.
      sqlite3_bind_text(st, ++i, k == std::string("project_id") ? pid.c_str() : s.c_str(), -1, SQLITE_STATIC);
    }
    sqlite3_bind_double(st, 7, b["position_x"].get<double>());
    sqlite3_bind_double(st, 8, b["position_y"].get<double>());
    // Parameters 7 and 8 were bound by number above, so counting resumes at 8 and the next three
    // texts land on ?9, ?10 and ?11.
    i = 8;
    for (const char* k : {"config", "created_at", "updated_at"})
      sqlite3_bind_text(st, ++i, b[k].get_ref<const std::string&>().c_str(), -1, SQLITE_STATIC);
    check(db, sqlite3_step(st));
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db,
                     "INSERT INTO project_connections (id, project_id, from_block_id, from_connector_id, to_block_id, "
                     "to_connector_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     -1, &st, nullptr);
  // All seven columns are text, so one loop binds them. The list of names must stay in step with
  // the column list of the INSERT.
  for (const auto& x : c.connections) {
    sqlite3_reset(st);
    int i = 0;
    for (const char* k : {"id", "project_id", "from_block_id", "from_connector_id", "to_block_id", "to_connector_id",
                          "created_at"}) {
      const auto& s = x[k].get_ref<const std::string&>();
      sqlite3_bind_text(st, ++i, k == std::string("project_id") ? pid.c_str() : s.c_str(), -1, SQLITE_STATIC);
    }
    check(db, sqlite3_step(st));
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "UPDATE projects SET updated_at = ?1 WHERE id = ?2", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, "2026-12-16T06:00:01+00:00", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, pid.c_str(), -1, SQLITE_STATIC);
  check(db, sqlite3_step(st));
  sqlite3_finalize(st);
  // The commit is part of the timed work, so the floor also pays for writing its transaction to
  // the file.
  exec(db, "COMMIT");
}

// Reads every column of every row into plain strings and doubles.
std::size_t floor_select(sqlite3* db, const char* sql, const std::string* bind) {
  exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (bind) sqlite3_bind_text(st, 1, bind->c_str(), -1, SQLITE_STATIC);
  std::size_t bytes = 0;
  std::vector<std::string> row;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int n = sqlite3_column_count(st);
    row.clear();
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
        bytes += static_cast<std::size_t>(sqlite3_column_double(st, i));
      } else if (const auto* t = sqlite3_column_text(st, i)) {
        row.emplace_back(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i));
        bytes += row.back().size();
      }
    }
  }
  sqlite3_finalize(st);
  exec(db, "COMMIT");
  return bytes;
}

// Picks an existing sample without interpolating. With 15 samples, q = 0.25 gives 0.25 × 14 = 3.5,
// so index 3, and q = 0.75 gives index 10. The list must not be empty.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// The range sets each side's fast quartile against the other's slow one, which makes it wide on
// purpose. With store quartiles of 8 and 12 ms and floor quartiles of 4 and 6 ms it runs from 8 /
// 6 = 1.33 to 12 / 4 = 3.00.
void report(const char* what, const std::vector<double>& store, const std::vector<double>& floor) {
  const double s = median(store), f = median(floor);
  std::printf("%-46s store %8.2f ms   floor %8.2f ms   ratio %5.2f  (%.2f - %.2f)\n", what, s, f, s / f,
              quantile(store, 0.25) / quantile(floor, 0.75), quantile(store, 0.75) / quantile(floor, 0.25));
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "quenvart-db-bench-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so the path may be taken from tmpl only after
  // this call.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path root(tmpl);

  quenvart::db::OpenOptions options;
  options.data_dir = root / "data";
  options.sample_dir = root;
  std::ostringstream quiet;
  options.out = &quiet;

  Store store;
  store.db = quenvart::db::open_database(options);
  store.router = std::make_unique<quenvart::Router>(quenvart::SharedState{nullptr, store.db});

  sqlite3* floor = nullptr;
  // Opened without the create flag, so the store must have made the file already. NOMUTEX drops
  // sqlite's lock on the connection, which fits because only this thread uses it.
  sqlite3_open_v2(store.db->path().c_str(), &floor, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite keeps this setting per connection, so the store's own setting would not reach this one.
  exec(floor, "PRAGMA foreign_keys = ON");

  const std::string pid =
      store.call("create_project", {{"request", {{"name", "Bench"}, {"color", "bg-blue-500"}}}})["id"];
  const std::string floor_pid =
      store.call("create_project", {{"request", {{"name", "Floor"}, {"color", "bg-blue-500"}}}})["id"];

  std::vector<double> save_store, save_floor, load_store, load_routed, load_floor, list_store, list_routed, list_floor;
  // Reads the project row, its blocks and its connections, the parts of a full project reply. All
  // blocks share one created_at, so rowid decides their order.
  auto floor_load = [&] {
    floor_select(floor, "SELECT id, name, description, color, status, created_at, updated_at, template_id, "
                        "workspace_id FROM projects WHERE id = ?1", &floor_pid);
    floor_select(floor, "SELECT * FROM project_blocks WHERE project_id = ?1 ORDER BY created_at, rowid", &floor_pid);
    floor_select(floor, "SELECT * FROM project_connections WHERE project_id = ?1 ORDER BY created_at, rowid",
                 &floor_pid);
  };
  for (int r = 0; r < kRounds; ++r) {
    // Both canvases are built before the clock starts, and the store's is moved along so that no
    // copy of it is timed.
    Canvas a = make_canvas(pid), b = make_canvas(floor_pid);
    json args = {{"projectId", pid}, {"blocks", std::move(a.blocks)}, {"connections", std::move(a.connections)}};
    save_store.push_back(time_ms([&] { store.reply("save_project_canvas", std::move(args)); }));
    save_floor.push_back(time_ms([&] { floor_save(floor, floor_pid, b); }));
    for (int k = 0; k < kReads; ++k) {
      std::string text;
      load_routed.push_back(time_ms([&] { text = store.reply("get_project_with_details", {{"id", pid}}); }));
      load_store.push_back(time_ms([&] { text = store.run("get_project_with_details", {{"id", pid}}); }));
      load_floor.push_back(time_ms(floor_load));
      // Both store reads write to text, so this checks the reply of the direct run, the later of
      // the two. A short reply would look fast, so it ends the bench.
      json d = json::parse(text);
      if (d["blocks"].size() != kBlocks || d["connections"].size() != kConnections) std::exit(1);
    }
  }

  // Starts at 2 because the Bench and Floor projects already exist: 998 more make the 1,000 that
  // the size check below expects.
  for (int i = 2; i < kProjects; ++i)
    store.call("create_project", {{"request", {{"name", fmt::format("Project {}", i)}, {"color", "bg-blue-500"},
                                               {"description", "A flow"}}}});
  for (int r = 0; r < kRounds * kReads; ++r) {
    std::string text;
    list_routed.push_back(time_ms([&] { text = store.reply("get_all_projects", json::object()); }));
    list_store.push_back(time_ms([&] { text = store.run("get_all_projects", json::object()); }));
    list_floor.push_back(time_ms([&] {
      floor_select(floor, "SELECT id, name, description, color, status, created_at, updated_at, template_id, "
                          "workspace_id FROM projects ORDER BY updated_at DESC", nullptr);
    }));
    if (json::parse(text).size() != kProjects) std::exit(1);
  }

  // The hop alone: a store command with next to no work (the workspace list
  // of an empty table), routed and on this thread.
  std::vector<double> hop_routed, hop_here;
  for (int r = 0; r < kRounds * kReads; ++r) {
    hop_routed.push_back(time_ms([&] { store.reply("get_all_workspaces", json::object()); }));
    hop_here.push_back(time_ms([&] { store.run("get_all_workspaces", json::object()); }));
  }

  std::printf("medians (saves: %d rounds, reads: %d); ratio = store / plain sqlite3, with the range of the ratio\n"
              "between the quartiles of both sides\n",
              kRounds, kRounds * kReads);
  report("save canvas (1,000 blocks, 1,500 connections)", save_store, save_floor);
  report("reload canvas, up to the reply's text", load_store, load_floor);
  report("list 1,000 projects, up to the reply's text", list_store, list_floor);
  std::printf("the same through the router, with the hop to a worker thread and back:\n");
  report("reload canvas, routed", load_routed, load_floor);
  report("list 1,000 projects, routed", list_routed, list_floor);
  std::printf("the hop alone (an empty workspace list): routed %.3f ms, on this thread %.3f ms\n", median(hop_routed),
              median(hop_here));

  // The plain connection is closed first, then the router, which was given the database, then the
  // database, and only then is the directory removed. The error_code overload does not throw, so a
  // failed removal leaves the exit status at 0.
  sqlite3_close(floor);
  store.router.reset();
  store.db.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
