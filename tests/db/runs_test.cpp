// Run records and scraped data.
#include <thread>

#include "db/projects.hpp"
#include "store_fixture.hpp"

namespace quenvart::testing {
namespace {

// Follows run records through creation, update, history and restart, and scraped data through
// storing, replacing and reading back. Each test works on the project made in SetUp and calls the
// router as the page does. A raw connection on the same file is used to look at stored text and to
// plant values that the commands would not write. The restart test replaces database and router
// together, which stands for a new process on an old file.
class Runs : public StoreTest {
 protected:
  // Id of the project that SetUp makes anew for each test.
  std::string pid;
  void SetUp() override {
    StoreTest::SetUp();
    pid = new_project()["id"];
  }
  json create(const std::string& project, json extra = json::object()) {
    json request = {{"project_id", project}, {"trigger_type", "manual"}};
    // Extra keys are assigned after the defaults and so replace them: passing trigger_type as
    // scheduled overrides manual, while project_id stays.
    for (auto& [k, v] : extra.items()) request[k] = v;
    return ok("create_run_record", {{"request", request}});
  }
  // The program ends and starts again on the same file.
  void restart() {
    // The router goes first because its SharedState also holds the database. Both must be let go
    // before the file is opened again, or the old store could outlive its supposed end.
    router.reset();
    database.reset();
    // Emptied so that the checks after a restart see only the messages of that start. err is not
    // emptied and gathers across starts.
    out.str("");
    database = open_store(home.data(), home.root() / "exe", out, err);
    router = std::make_unique<Router>(SharedState{nullptr, database});
  }
  json history(const std::string& project) { return ok("get_project_run_history", {{"projectId", project}}); }
  std::string stored(const std::string& sql) {
    auto conn = raw();
    // Reads the first column of the first row as it lies in the file, without the decoding that
    // the commands do. The query must yield at least one row.
    db::Statement st(*conn, sql);
    EXPECT_TRUE(st.step());
    return st.row().text_at(0);
  }
};

TEST_F(Runs, NewRecordAndItsUpdate) {
  // A null schedule_name is accepted like an absent one.
  json r = create(pid, {{"schedule_name", nullptr}});
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "project_id", "timestamp", "status", "duration", "records_extracted",
                                            "trigger_type", "schedule_name", "error_message", "output_files",
                                            "metadata", "created_at"}));
  EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(r["status"], "running");
  EXPECT_EQ(r["duration"], 0);
  EXPECT_EQ(r["records_extracted"], 0);
  EXPECT_TRUE(r["error_message"].is_null());
  // Output files and metadata are kept as JSON text inside a string, so they are compared with
  // strings and not with JSON arrays or objects.
  EXPECT_EQ(r["output_files"], "[]");
  EXPECT_EQ(r["metadata"], "{}");
  EXPECT_EQ(r["timestamp"], r["created_at"]);
  // The record returned by the creation must equal the one read back from the table, field for
  // field.
  EXPECT_EQ(history(pid), json::array({r}));

  // errorMessage is left out here and reads as null. The reply carries no record, so the result
  // has to be fetched through the history.
  EXPECT_TRUE(ok("update_run_record", {{"runId", r["id"]},
                                       {"status", "success"},
                                       {"duration", 12},
                                       {"recordsExtracted", 3},
                                       {"outputFiles", json::array()},
                                       {"metadata", {{"blocks_used", 2}, {"connections_used", 1}}}})
                  .is_null());
  json updated = history(pid)[0];
  EXPECT_EQ(updated["status"], "success");
  EXPECT_EQ(updated["duration"], 12);
  EXPECT_EQ(updated["records_extracted"], 3);
  EXPECT_TRUE(updated["error_message"].is_null());
  EXPECT_EQ(updated["output_files"], "[]");
  // The request had no retry_attempts, yet the stored text names it with null.
  EXPECT_EQ(updated["metadata"], "{\"blocks_used\":2,\"connections_used\":1,\"retry_attempts\":null}");

  ok("update_run_record",
     {{"runId", r["id"]},
      {"status", "failed"},
      {"duration", 5},
      {"recordsExtracted", 0},
      {"errorMessage", "boom"},
      {"outputFiles", json::array({json{{"url", "u"}, {"size", 7}, {"file_type", "csv"}, {"x", 1}}})},
      {"metadata", json::array({1, 2, 3})}});
  updated = history(pid)[0];
  EXPECT_EQ(updated["error_message"], "boom");
  // The file was sent as url, size, file_type and an unknown x. The stored text has the declared
  // order and no x, so it is written from the fields that were read and not copied from the
  // request.
  EXPECT_EQ(updated["output_files"], "[{\"file_type\":\"csv\",\"size\":7,\"url\":\"u\"}]");
  // Metadata sent as [1,2,3] is read by position: blocks_used 1, connections_used 2,
  // retry_attempts 3.
  EXPECT_EQ(updated["metadata"], "{\"blocks_used\":1,\"connections_used\":2,\"retry_attempts\":3}");

  // An unknown run is no error and changes nothing.
  EXPECT_TRUE(ok("update_run_record", {{"runId", "nope"}, {"status", "s"}, {"duration", 1}, {"recordsExtracted", 1},
                                       {"outputFiles", json::array()}, {"metadata", {{"blocks_used", 0}, {"connections_used", 0}}}})
                  .is_null());
  EXPECT_EQ(history(pid)[0], updated);
}

TEST_F(Runs, HistoryIsPerProjectNewestFirst) {
  std::string other = new_project("Other")["id"];
  json a = create(pid);
  // This run belongs to the other project and must not appear in the history read below.
  create(other);
  json b = create(pid, {{"trigger_type", "scheduled"}, {"schedule_name", "Nightly"}});
  json h = history(pid);
  ASSERT_EQ(h.size(), 2u);
  // b was created after a, so it comes first.
  EXPECT_EQ(h[0], b);
  EXPECT_EQ(h[1], a);
  EXPECT_EQ(history("nope"), json::array());
  // Creating a run for an unknown project is refused by the foreign key, 787 being SQLite's
  // extended code for that, while merely reading its history gives an empty list.
  EXPECT_EQ(fails("create_run_record", {{"request", {{"project_id", "ghost"}, {"trigger_type", "manual"}}}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST_F(Runs, SampleRecords) {
  EXPECT_TRUE(ok("create_test_run_records", {{"projectId", pid}}).is_null());
  json h = history(pid);
  ASSERT_EQ(h.size(), 3u);
  // History is newest first, so the record made last sits at index 0. The names follow the order
  // of creation.
  const json& third = h[0];
  const json& second = h[1];
  const json& first = h[2];
  EXPECT_EQ(first["trigger_type"], "manual");
  EXPECT_TRUE(first["schedule_name"].is_null());
  EXPECT_EQ(first["status"], "success");
  EXPECT_EQ(first["duration"], 30);
  EXPECT_EQ(first["records_extracted"], 1000);
  EXPECT_EQ(first["output_files"], "[{\"file_type\":\"json\",\"size\":1024000,\"url\":\"/downloads/test.json\"}]");
  EXPECT_EQ(first["metadata"], "{\"blocks_used\":5,\"connections_used\":4,\"retry_attempts\":null}");
  EXPECT_EQ(second["trigger_type"], "scheduled");
  EXPECT_EQ(second["schedule_name"], "Daily Sync");
  EXPECT_EQ(second["duration"], 40);
  EXPECT_EQ(second["records_extracted"], 1100);
  EXPECT_EQ(third["status"], "failed");
  // Durations rise by 10 from 30. The extracted counts go from 1000 to 1100, but the failed record
  // has 0.
  EXPECT_EQ(third["duration"], 50);
  EXPECT_EQ(third["records_extracted"], 0);
  EXPECT_EQ(third["error_message"], "Test error message");
  EXPECT_EQ(third["output_files"], "[]");
  EXPECT_EQ(third["metadata"], "{\"blocks_used\":5,\"connections_used\":4,\"retry_attempts\":3}");
  // The times are compared as text. Strictly less means that the three samples need different
  // times, which also keeps their order in the history definite.
  EXPECT_LT(first["timestamp"].get<std::string>(), second["timestamp"].get<std::string>());
  EXPECT_LT(second["timestamp"].get<std::string>(), third["timestamp"].get<std::string>());
  EXPECT_EQ(fails("create_test_run_records", {{"projectId", "ghost"}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST_F(Runs, ScrapedDataIsStoredCompactAndReplaced) {
  std::string run = create(pid)["id"];
  EXPECT_TRUE(ok("get_run_scraped_data", {{"runId", run}}).is_null());
  // b stands before a, so a writer that sorted keys would be caught. The spaces in this text must
  // be gone from the stored form.
  json first = json::parse(R"({"b": 1, "a": [1.5, "x"]})");
  ok("store_run_scraped_data", {{"runId", run}, {"data", first}});
  EXPECT_EQ(stored("SELECT data FROM run_scraped_data"), R"({"b":1,"a":[1.5,"x"]})");
  json got = ok("get_run_scraped_data", {{"runId", run}});
  EXPECT_EQ(got.dump(), R"({"b":1,"a":[1.5,"x"]})");

  ok("store_run_scraped_data", {{"runId", run}, {"data", "second"}});
  // A second store for the same run replaces the row; it adds none. The new value is a bare
  // string, so data need not be an object or an array.
  EXPECT_EQ(count("SELECT count(*) FROM run_scraped_data"), 1);
  EXPECT_EQ(ok("get_run_scraped_data", {{"runId", run}}), "second");

  // Stored text that is no JSON reads as null.
  raw()->execute_batch("UPDATE run_scraped_data SET data = 'not json'");
  EXPECT_TRUE(ok("get_run_scraped_data", {{"runId", run}}).is_null());

  EXPECT_EQ(fails("store_run_scraped_data", {{"runId", "ghost"}, {"data", 1}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");

  // The deepest value kept still comes back whole.
  std::string deep = std::string(db::kMaxJsonDepth, '[') + std::string(db::kMaxJsonDepth, ']');
  // The limit itself is still allowed: kMaxJsonDepth arrays inside each other must survive both
  // storing and reading. A higher limit has to hold for both directions.
  ok("store_run_scraped_data", {{"runId", run}, {"data", json::parse(deep)}});
  EXPECT_EQ(ok("get_run_scraped_data", {{"runId", run}}).dump(), deep);
}

TEST_F(Runs, HistoryWithABadStoredValueFailsWhole) {
  create(pid);
  create(pid);
  // Only the newest of the two records is spoilt, and SQLite keeps the word as TEXT in the integer
  // column. The call must fail as a whole and not return the good record alone.
  raw()->execute_batch("UPDATE run_records SET duration = 'soon' WHERE rowid = (SELECT max(rowid) FROM run_records)");
  EXPECT_EQ(fails("get_project_run_history", {{"projectId", pid}}),
            "error occurred while decoding column \"duration\": expected INTEGER, found TEXT");
  // The byte ff cannot occur in valid UTF-8, and the cast makes it TEXT without checking it. With
  // duration now NULL, the error reported is the one for schedule_name.
  raw()->execute_batch("UPDATE run_records SET duration = NULL, schedule_name = CAST(x'ff' AS TEXT)");
  EXPECT_EQ(fails("get_project_run_history", {{"projectId", pid}}),
            "error occurred while decoding column \"schedule_name\": invalid utf-8 sequence");
}


// A run cut short by the end of the program (its window closed) keeps the
// status "running" that its creation gave it; the next start marks it as
// ended. Records written in the present process are left alone.
TEST_F(Runs, RunsLeftRunningByAnEarlierProcessAreMarkedCancelledAtTheNextStart) {
  const std::string other = new_project("Other")["id"];
  // Gives a run its outcome with fixed figures. A null message leaves errorMessage out of the call
  // altogether.
  auto update = [&](const json& r, const std::string& status, json message) {
    json args = {{"runId", r["id"]},
                 {"status", status},
                 {"duration", 7},
                 {"recordsExtracted", 2},
                 {"outputFiles", json::array({{{"file_type", "csv"}, {"size", 10}, {"url", "/o.csv"}}})},
                 {"metadata", {{"blocks_used", 2}, {"connections_used", 1}}}};
    if (!message.is_null()) args["errorMessage"] = message;
    ok("update_run_record", args);
  };
  const json cut = create(pid);
  // The second unfinished run is in another project, because the marking at start must reach all
  // projects and not just one.
  const json cut_elsewhere = create(other, {{"trigger_type", "scheduled"}, {"schedule_name", "Nightly"}});
  update(create(pid), "success", nullptr);
  update(create(pid), "failed", "Element not found");
  update(create(pid), "cancelled", nullptr);
  // Still running in this process: the store's own commands never end it.
  EXPECT_EQ(history(pid).size(), 4u);
  EXPECT_EQ(count("SELECT count(*) FROM run_records WHERE status = 'running'"), 2);
  // Both histories are saved before the restart, to be compared record by record with what the
  // next start leaves.
  const json before_mine = history(pid), before_other = history(other);

  // The next start, on the same file.
  restart();
  EXPECT_NE(out.str().find("Marked 2 interrupted run(s) as cancelled\n"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "");

  // before is taken by value and edited into the expected record. Comparing whole records then
  // shows that just these two fields changed.
  auto expect_marked = [](json before, const json& after) {
    before["status"] = "cancelled";
    before["error_message"] = "Run interrupted: the application closed before it finished";
    EXPECT_EQ(after, before);  // everything else as it was, the duration included
  };
  const json mine = history(pid), elsewhere = history(other);
  // This must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(mine.size(), before_mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (before_mine[i]["id"] == cut["id"])
      expect_marked(before_mine[i], mine[i]);
    else
      EXPECT_EQ(mine[i], before_mine[i]) << "a finished run was touched";
  }
  ASSERT_EQ(elsewhere.size(), 1u);
  expect_marked(before_other[0], elsewhere[0]);
  EXPECT_EQ(elsewhere[0]["id"], cut_elsewhere["id"]);

  // A run of this process stays "running" until its own update, and a run
  // that ends after the start writes its outcome as usual.
  const json now_running = create(pid);
  const json ends_later = create(pid);
  // Index 0 is the newest run, ends_later, which has not been updated yet.
  EXPECT_EQ(ok("get_project_run_history", {{"projectId", pid}})[0]["status"], "running");
  update(ends_later, "success", nullptr);
  // The one left is now_running. The two from before the restart are cancelled and ends_later has
  // its outcome.
  EXPECT_EQ(count("SELECT count(*) FROM run_records WHERE status = 'running'"), 1);

  // A start with nothing left running prints nothing of it; the one left by
  // the process before is marked then.
  restart();
  EXPECT_NE(out.str().find("Marked 1 interrupted run(s) as cancelled\n"), std::string::npos) << out.str();
  // The id tells the two runs apart: the unfinished one is marked, while the one that ended after
  // the previous start keeps success.
  EXPECT_EQ(stored("SELECT status FROM run_records WHERE id = '" + now_running["id"].get<std::string>() + "'"),
            "cancelled");
  EXPECT_EQ(stored("SELECT status FROM run_records WHERE id = '" + ends_later["id"].get<std::string>() + "'"),
            "success");
  // The start before this one marked the last unfinished run, so this one finds none and must
  // print no such message.
  restart();
  EXPECT_EQ(out.str().find("interrupted"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace quenvart::testing
