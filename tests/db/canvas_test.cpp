// The canvas: whole saves, their order on reload, and that nothing of a failed
// or interrupted save is left.
#include <algorithm>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "db/projects.hpp"
#include "platform/process.hpp"
#include "platform/uuid.hpp"
#include "store_fixture.hpp"

namespace quenvart::testing {
namespace {

class Canvas : public StoreTest {
 protected:
  std::string pid;
  void SetUp() override {
    StoreTest::SetUp();
    pid = new_project()["id"];
  }
  json save(const json& blocks, const json& connections) {
    return call("save_project_canvas", {{"projectId", pid}, {"blocks", blocks}, {"connections", connections}}).ok
               ? json(true)
               : json(false);
  }
  json load() { return ok("get_project_with_details", {{"id", pid}}); }
};

std::vector<std::string> field(const json& rows, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[key]);
  return out;
}

TEST_F(Canvas, ReloadKeepsTheOrderOfTheLastSave) {
  // One created_at for every row, as the page sends them; ids and block ids in
  // no sorted order.
  json blocks = json::array(), connections = json::array();
  for (int i = 0; i < 40; ++i) {
    blocks.push_back(block(platform::new_uuid_v4(), fmt::format("blk-{}", (i * 17) % 40), "2026-01-01T00:00:00+00:00",
                           "someone-else"));
    connections.push_back(connection(platform::new_uuid_v4(), fmt::format("f{}", (i * 7) % 40), "t",
                                     "2026-01-01T00:00:00+00:00"));
  }
  ASSERT_EQ(save(blocks, connections), true);
  json details = load();
  EXPECT_EQ(field(details["blocks"], "id"), field(blocks, "id"));
  EXPECT_EQ(field(details["connections"], "id"), field(connections, "id"));
  for (const auto& b : details["blocks"]) {
    EXPECT_EQ(b["project_id"], pid);
    EXPECT_EQ(b["created_at"], "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(b["updated_at"], "2026-01-01T00:00:00+00:00");
  }
  EXPECT_EQ(details["connections"][0]["project_id"], pid);

  // A save in the reverse order, then a VACUUM, which may number rows afresh.
  std::reverse(blocks.begin(), blocks.end());
  std::reverse(connections.begin(), connections.end());
  ASSERT_EQ(save(blocks, connections), true);
  raw()->execute_batch("VACUUM");
  details = load();
  EXPECT_EQ(field(details["blocks"], "id"), field(blocks, "id"));
  EXPECT_EQ(field(details["connections"], "id"), field(connections, "id"));
}

TEST_F(Canvas, RowsComeBackSortedByCreatedAtAndExactlyAsSent) {
  json blocks = json::array({block("late", "n1", "2026-03-01T00:00:00+00:00"),
                             block("early", "n2", "2026-01-01T00:00:00.5+00:00"),
                             block("mid", "n3", "2026-02-01T00:00:00+00:00")});
  blocks[0]["position_x"] = 10;
  blocks[1]["config"] = "not json {";
  blocks[2]["config"] = "{ \"b\" : 1,\n \"a\" : [ ] }";
  ASSERT_EQ(save(blocks, json::array()), true);
  json loaded = load()["blocks"];
  EXPECT_EQ(field(loaded, "id"), (std::vector<std::string>{"early", "mid", "late"}));
  EXPECT_TRUE(loaded[2]["position_x"].is_number_float());
  EXPECT_EQ(loaded[2]["position_x"].dump(), "10.0");
  EXPECT_EQ(loaded[2]["position_y"].dump(), "20.0");
  EXPECT_EQ(loaded[0]["config"], "not json {");
  EXPECT_EQ(loaded[1]["config"], "{ \"b\" : 1,\n \"a\" : [ ] }");
}

TEST_F(Canvas, EmptySaveClearsTheCanvasAndStampsTheProject) {
  ASSERT_EQ(save(json::array({block("a", "n", "t")}), json::array({connection("c", "n", "m", "t")})), true);
  const json before = ok("get_project", {{"id", pid}});
  ASSERT_EQ(save(json::array(), json::array()), true);
  json details = load();
  EXPECT_EQ(details["blocks"], json::array());
  EXPECT_EQ(details["connections"], json::array());
  EXPECT_GT(details["project"]["updated_at"].get<std::string>(), before["updated_at"].get<std::string>());
  EXPECT_TRUE(ok("get_project_with_details", {{"id", "nope"}}).is_null());
  // Nothing to write for a project that does not exist is no error.
  EXPECT_TRUE(ok("save_project_canvas", {{"projectId", "nope"}, {"blocks", json::array()}, {"connections", json::array()}})
                  .is_null());
}

TEST_F(Canvas, FailedSaveLeavesThePreviousCanvas) {
  json first = json::array({block("a", "n1", "t"), block("b", "n2", "t")});
  ASSERT_EQ(save(first, json::array({connection("c1", "n1", "n2", "t")})), true);
  const json before = load();

  // The third block repeats the first one's id.
  json dup = json::array({block("x", "n1", "t"), block("y", "n2", "t"), block("x", "n3", "t")});
  EXPECT_EQ(fails("save_project_canvas", {{"projectId", pid}, {"blocks", dup}, {"connections", json::array()}}),
            "error returned from database: (code: 1555) UNIQUE constraint failed: project_blocks.id");
  EXPECT_EQ(load(), before);

  // A failure late in the save (among the connections) leaves it whole too.
  raw()->execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON project_connections WHEN NEW.to_block_id = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(fails("save_project_canvas", {{"projectId", pid},
                                          {"blocks", json::array({block("z", "n9", "t")})},
                                          {"connections", json::array({connection("ok", "a", "b", "t"),
                                                                       connection("bad", "a", "boom", "t")})}}),
            "error returned from database: (code: 1811) refused");
  EXPECT_EQ(load(), before);

  // Rows for a project that does not exist break the foreign key.
  EXPECT_EQ(fails("save_project_canvas",
                  {{"projectId", "ghost"}, {"blocks", json::array({block("g", "n", "t")})}, {"connections", json::array()}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT count(*) FROM project_blocks WHERE project_id = 'ghost'"), 0);
}

// A process killed in the middle of large saves leaves the old or the new
// canvas, never a mixture.
TEST_F(Canvas, KilledSaveLeavesOneWholeCanvas) {
  constexpr int kBlocks = 10000;
  const fs::path journal = db_path().string() + "-journal";
  database.reset();  // the writer is the only one on the file while it runs
  bool interrupted_mid_write = false;
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto child = platform::spawn({QUENVART_CANVAS_WRITER, home.data().string(), pid, std::to_string(kBlocks)},
                                 platform::SpawnOptions{platform::Output::Pipe, platform::Output::Inherit, {}, true});
    // Wait for its first whole save, then kill it somewhere inside a later one.
    std::string seen;
    char buf[256];
    while (seen.find('\n') == std::string::npos) {
      ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
      ASSERT_GT(n, 0) << "the writer ended early";
      seen.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + 35 * attempt));
    child.kill();
    auto status = child.wait();
    EXPECT_EQ(status.signal, 9) << status.text();
    std::error_code ec;
    if (fs::exists(journal, ec) && fs::file_size(journal, ec) > 0) interrupted_mid_write = true;

    std::ostringstream quiet, quiet_err;
    auto reopened = open_store(home.data(), home.root() / "exe", quiet, quiet_err);
    auto details = reopened->locked([&](db::Pool& pool) { return db::ProjectService::get_project_with_details(pool, pid); });
    ASSERT_TRUE(details);
    const auto n = details->blocks.size();
    ASSERT_TRUE(n == 0 || n == kBlocks) << n;
    if (n) {
      const std::string title = details->blocks.front().title;
      for (const auto& b : details->blocks) ASSERT_EQ(b.title, title);
      EXPECT_EQ(details->connections.size(), static_cast<std::size_t>(kBlocks));
      for (int i = 0; i < kBlocks; i += 997) EXPECT_EQ(details->blocks[i].block_id, std::to_string(i));
    } else {
      EXPECT_TRUE(details->connections.empty());
    }
  }
  EXPECT_TRUE(interrupted_mid_write) << "no kill landed inside a transaction";
}

}  // namespace
}  // namespace quenvart::testing
