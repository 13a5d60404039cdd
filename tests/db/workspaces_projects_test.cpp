// Workspaces and projects: creation, lists, changes, moves, deletions and
// what each leaves behind.
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "store_fixture.hpp"

namespace quenvart::testing {
namespace {

// Sends workspace and project commands through the router and checks both the JSON they answer and
// the rows they leave in the database file. Projects are seeded with one row in each of four
// dependent tables; those rows are later counted over a separate connection, so 4 means untouched
// and 0 means that nothing can be reached through the project any more. Whole JSON objects are
// compared before and after a command to show that no other field moved. Time stamps are compared
// as text, which needs a format whose text order is also its time order.
class WorkspacesAndProjects : public StoreTest {
 protected:
  // A project with a canvas, a run record and scraped data.
  json full_project(const std::string& name, const json& workspace_id) {
    // A null workspace_id is passed on as it is and gives a standalone project.
    json p = new_project(name, {{"workspace_id", workspace_id}});
    // The blocks and connections carry "ignored" as their own project_id, yet rows_of finds them
    // by the real id, so the projectId argument decides the owner. The connection ends at n2, for
    // which no block is saved.
    ok("save_project_canvas", {{"projectId", p["id"]},
                               {"blocks", json::array({block(name + "-b", "n1", "t")})},
                               {"connections", json::array({connection(name + "-c", "n1", "n2", "t")})}});
    // The run has to exist first, because the scraped data is stored under its id.
    json run = ok("create_run_record", {{"request", {{"project_id", p["id"]}, {"trigger_type", "manual"}}}});
    ok("store_run_scraped_data", {{"runId", run["id"]}, {"data", {{"rows", 1}}}});
    // Read back last, so that tests can compare the whole object with a later answer even if the
    // calls above changed the project.
    return ok("get_project", {{"id", p["id"]}});
  }

  std::int64_t rows_of(const json& project) {
    // The id comes from the JSON the caller kept, so the count still works after the project is
    // deleted.
    const std::string id = project["id"];
    // Adds up four subqueries: 1 block + 1 connection + 1 run + 1 scraped data row gives 4 for a
    // full_project. Scraped data is matched by its run id and so is reached by joining
    // run_records.
    return count("SELECT (SELECT count(*) FROM project_blocks WHERE project_id = '" + id + "') + " +
                 "(SELECT count(*) FROM project_connections WHERE project_id = '" + id + "') + " +
                 "(SELECT count(*) FROM run_records WHERE project_id = '" + id + "') + " +
                 "(SELECT count(*) FROM run_scraped_data d JOIN run_records r ON r.id = d.run_id WHERE r.project_id = '" +
                 id + "')");
  }
};

// SQLite's extended code for a failed foreign key, 19 + 3 * 256 = 787. Tests compare the whole
// text, so a change of wording fails them too.
const std::string kForeignKey = "error returned from database: (code: 787) FOREIGN KEY constraint failed";

TEST_F(WorkspacesAndProjects, WorkspaceLifecycle) {
  json w = new_workspace("First");
  // A hyphenated UUID has 32 hex digits and 4 hyphens; only the length is checked.
  EXPECT_EQ(w["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(w["description"].is_null());
  EXPECT_EQ(w["created_at"], w["updated_at"]);
  EXPECT_EQ(ok("get_workspace", {{"id", w["id"]}}), w);
  json second = new_workspace("Second");
  // The list starts with the latest change, and a creation counts as one.
  EXPECT_EQ(ok("get_all_workspaces")[0], second);

  // Unknown ids answer null and change nothing.
  EXPECT_TRUE(ok("get_workspace", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(ok("update_workspace", {{"id", "nope"}, {"request", {{"name", "X"}}}}).is_null());

  // An update without any field leaves even updated_at alone.
  EXPECT_EQ(ok("update_workspace", {{"id", w["id"]}, {"request", json::object()}}), w);
  // An explicit null counts as a field left out, so this request changes nothing either.
  EXPECT_EQ(ok("update_workspace", {{"id", w["id"]}, {"request", {{"name", nullptr}, {"color", nullptr}}}}), w);

  // An empty text is a value, unlike null, and replaces the null description.
  json changed = ok("update_workspace", {{"id", w["id"]}, {"request", {{"description", ""}}}});
  EXPECT_EQ(changed["description"], "");
  EXPECT_EQ(changed["name"], "First");
  EXPECT_GT(changed["updated_at"].get<std::string>(), w["updated_at"].get<std::string>());
  EXPECT_EQ(ok("get_all_workspaces")[0]["id"], w["id"]);  // now the most recently changed

  // Moving a project in does not touch the workspace.
  json p = new_project();
  // Had the move touched the second workspace, it would have a new updated_at and would take the
  // first place in the list from w.
  ok("move_project", {{"id", p["id"]}, {"request", {{"workspace_id", second["id"]}}}});
  EXPECT_EQ(ok("get_workspace", {{"id", second["id"]}})["updated_at"], second["updated_at"]);
  EXPECT_EQ(ok("get_all_workspaces")[0]["id"], w["id"]);
}

TEST_F(WorkspacesAndProjects, DeletingAWorkspaceReleasesItsProjects) {
  json w = new_workspace();
  json other = new_workspace("Other");
  json a = full_project("a", w["id"]);
  json b = full_project("b", w["id"]);
  json kept = full_project("kept", other["id"]);

  // With deleteProjects false the projects outlive their workspace and turn standalone. Their
  // updated_at stays, so the release does not count as a change to them.
  EXPECT_EQ(ok("delete_workspace", {{"id", w["id"]}, {"deleteProjects", false}}), true);
  EXPECT_TRUE(ok("get_workspace", {{"id", w["id"]}}).is_null());
  json standalone = ok("get_standalone_projects");
  ASSERT_EQ(standalone.size(), 2u);
  for (const json& original : {a, b}) {
    json released = ok("get_project", {{"id", original["id"]}});
    EXPECT_TRUE(released["workspace_id"].is_null());
    EXPECT_EQ(released["updated_at"], original["updated_at"]);
    EXPECT_EQ(rows_of(released), 4);
  }
  EXPECT_EQ(ok("get_project", {{"id", kept["id"]}}), kept);
}

TEST_F(WorkspacesAndProjects, DeletingAWorkspaceWithItsProjectsCascades) {
  json w = new_workspace();
  json a = full_project("a", w["id"]);
  json b = full_project("b", w["id"]);
  // Belongs to no workspace, so the cascade must pass it by.
  json alone = full_project("alone", nullptr);

  EXPECT_EQ(ok("delete_workspace", {{"id", w["id"]}, {"deleteProjects", true}}), true);
  EXPECT_TRUE(ok("get_project", {{"id", a["id"]}}).is_null());
  EXPECT_TRUE(ok("get_project", {{"id", b["id"]}}).is_null());
  EXPECT_EQ(rows_of(a) + rows_of(b), 0);
  EXPECT_EQ(ok("get_all_projects").size(), 1u);
  EXPECT_EQ(rows_of(alone), 4);

  // An unknown id answers false in both modes instead of being rejected, and the remaining project
  // is still there afterwards.
  for (bool mode : {false, true}) EXPECT_EQ(ok("delete_workspace", {{"id", "nope"}, {"deleteProjects", mode}}), false);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

TEST_F(WorkspacesAndProjects, ProjectLifecycle) {
  json p = new_project("Flow");
  EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(p["status"], "draft");
  EXPECT_TRUE(p["description"].is_null());
  EXPECT_TRUE(p["template_id"].is_null());
  EXPECT_TRUE(p["workspace_id"].is_null());
  EXPECT_EQ(p["created_at"], p["updated_at"]);
  EXPECT_EQ(ok("get_project", {{"id", p["id"]}}), p);

  EXPECT_TRUE(ok("get_project", {{"id", "nope"}}).is_null());
  EXPECT_TRUE(ok("update_project", {{"id", "nope"}, {"request", {{"name", "x"}}}}).is_null());
  EXPECT_TRUE(ok("move_project", {{"id", "nope"}, {"request", json::object()}}).is_null());
  EXPECT_EQ(ok("update_project", {{"id", p["id"]}, {"request", json::object()}}), p);

  json other = new_project("Other");
  EXPECT_EQ(ok("get_all_projects")[0]["id"], other["id"]);
  json archived = ok("update_project", {{"id", p["id"]}, {"request", {{"status", "archived"}}}});
  EXPECT_EQ(archived["status"], "archived");
  EXPECT_GT(archived["updated_at"].get<std::string>(), p["updated_at"].get<std::string>());
  // Puts back the two fields that were meant to change; equality with p then shows that the others
  // kept their values.
  json rest = archived;
  rest["status"] = p["status"];
  rest["updated_at"] = p["updated_at"];
  EXPECT_EQ(rest, p);
  EXPECT_EQ(ok("get_all_projects")[0]["id"], p["id"]);

  json described = ok("update_project", {{"id", p["id"]}, {"request", {{"description", ""}, {"name", "Renamed"}}}});
  EXPECT_EQ(described["description"], "");
  EXPECT_EQ(described["name"], "Renamed");
}

TEST_F(WorkspacesAndProjects, MembershipChanges) {
  json w1 = new_workspace("1");
  json w2 = new_workspace("2");
  json p = new_project("P", {{"workspace_id", w1["id"]}, {"template_id", "tpl"}, {"description", "d"}});
  EXPECT_EQ(p["workspace_id"], w1["id"]);
  EXPECT_EQ(p["template_id"], "tpl");

  // update_project can only point at another workspace; null leaves it.
  EXPECT_EQ(ok("update_project", {{"id", p["id"]}, {"request", {{"workspace_id", nullptr}}}})["workspace_id"],
            w1["id"]);
  EXPECT_EQ(ok("update_project", {{"id", p["id"]}, {"request", {{"workspace_id", w2["id"]}}}})["workspace_id"],
            w2["id"]);
  EXPECT_EQ(ok("get_projects_by_workspace", {{"workspaceId", w2["id"]}}).size(), 1u);
  EXPECT_EQ(ok("get_projects_by_workspace", {{"workspaceId", "nope"}}), json::array());

  // Read again because the updates above may have moved updated_at since p was created.
  json before = ok("get_project", {{"id", p["id"]}});
  // Here null takes the project out of its workspace, whereas update_project treats null as no
  // change.
  json moved = ok("move_project", {{"id", p["id"]}, {"request", {{"workspace_id", nullptr}}}});
  EXPECT_TRUE(moved["workspace_id"].is_null());
  EXPECT_GT(moved["updated_at"].get<std::string>(), before["updated_at"].get<std::string>());
  EXPECT_EQ(ok("get_standalone_projects")[0]["id"], p["id"]);
  EXPECT_EQ(ok("move_project", {{"id", p["id"]}, {"request", {{"workspace_id", w1["id"]}}}})["workspace_id"],
            w1["id"]);
  // A request without workspace_id acts like null: the project, just moved to w1, ends up
  // standalone.
  EXPECT_TRUE(ok("move_project", {{"id", p["id"]}, {"request", json::object()}})["workspace_id"].is_null());

  // A workspace that does not exist breaks the foreign key and changes nothing.
  json now = ok("get_project", {{"id", p["id"]}});
  EXPECT_EQ(fails("move_project", {{"id", p["id"]}, {"request", {{"workspace_id", "ghost"}}}}), kForeignKey);
  // The name in this request is valid, yet the comparison with now shows that it was not stored
  // either: the update is applied whole or not at all.
  EXPECT_EQ(fails("update_project", {{"id", p["id"]}, {"request", {{"workspace_id", "ghost"}, {"name", "x"}}}}),
            kForeignKey);
  EXPECT_EQ(ok("get_project", {{"id", p["id"]}}), now);
  EXPECT_EQ(fails("create_project", {{"request", {{"name", "N"}, {"color", "c"}, {"workspace_id", "ghost"}}}}),
            kForeignKey);
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

TEST_F(WorkspacesAndProjects, DeletingAProjectTakesEverythingThatHangsOnIt) {
  json w = new_workspace();
  json p = full_project("p", w["id"]);
  json other = full_project("other", nullptr);
  EXPECT_EQ(ok("delete_project", {{"id", p["id"]}}), true);
  EXPECT_EQ(rows_of(p), 0);
  EXPECT_EQ(rows_of(other), 4);
  // Equality includes updated_at, so losing a project does not count as a change to the workspace.
  EXPECT_EQ(ok("get_workspace", {{"id", w["id"]}}), w);
  EXPECT_EQ(ok("delete_project", {{"id", p["id"]}}), false);
}

TEST_F(WorkspacesAndProjects, StoreCommandsRunOneAtATime) {
  // Many saves and reads in flight at once: every read sees a whole canvas.
  json p = new_project();
  std::vector<std::thread> threads;
  // Counted here and checked after the join, because the readers run on threads of their own.
  std::atomic<int> torn{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Even t saves and odd t reads: 4 writers and 4 readers with 10 rounds each, so 40 saves
        // compete with 40 reads.
        if (t % 2 == 0) {
          json blocks = json::array();
          for (int k = 0; k < 50; ++k)
            blocks.push_back(block(fmt::format("{}-{}-{}", t, i, k), std::to_string(k), "t"));
          ok("save_project_canvas", {{"projectId", p["id"]}, {"blocks", blocks}, {"connections", json::array()}});
        } else {
          auto n = ok("get_project_with_details", {{"id", p["id"]}})["blocks"].size();
          // 0 is the canvas before the first save and 50 a finished one; a number between would be
          // a save seen halfway.
          if (n != 0 && n != 50) ++torn;
        }
      }
    });
  }
  // The threads hold references to p and torn, so they must end before these are read or leave
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn, 0);
  // Each save replaces the canvas before it; if saves added up, 40 of them would leave 2000 rows.
  EXPECT_EQ(count("SELECT count(*) FROM project_blocks"), 50);
}

}  // namespace
}  // namespace quenvart::testing
