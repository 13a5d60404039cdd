// Reading the store's arguments through the real router: the texts the page
// receives, and that a rejected call changes nothing.
#include "store_fixture.hpp"

namespace quenvart::testing {
namespace {

// Sends bad, loose and very deeply nested arguments through the router and compares whole error
// texts or whole returned records. The tests use new_project for a valid starting project, ok for
// calls that must succeed and fails for calls that must be refused. After refused calls they count
// rows with SQL or read the project again, so a command that reported an error but had already
// written something would be noticed. Accepted forms are checked through the record that comes
// back, including its key order.
class StoreArguments : public StoreTest {};

TEST_F(StoreArguments, RejectionsCarryTheReaderMessageAndTouchNothing) {
  json project = new_project();
  const std::string pid = project["id"];
  // This block is valid as it stands. The canvas rows below use a copy with one field changed or
  // removed, so the expected error can come only from that field. The row that leaves out
  // connections sends it unchanged.
  json good_block = block("b1", "n1", "t", pid);
  // One refused call. The text is compared in full, so quoting, backticks and the type names in it
  // all count.
  struct Case {
    const char* command;
    json args;
    const char* text;
  };
  // The block is taken by value, so the change lands in a copy and good_block stays valid for the
  // later rows.
  auto with = [](json b, const std::string& key, json value) {
    b[key] = std::move(value);
    return b;
  };
  // Removes the key altogether, which reaches the missing-field error; a null in its place would
  // be a value of the wrong type.
  auto without = [](json b, const std::string& key) {
    b.erase(key);
    return b;
  };
  // Several rows fix which error wins. A numeric name is reported although color is missing too,
  // and id 7 is reported ahead of the bad status beside it. Length errors differ by direction: two
  // elements for the three of CreateWorkspaceRequest names the expected count, while two for the
  // single one of MoveProjectRequest asks for fewer. 18446744073709551615 is 2^64-1, an integer
  // too large for i64, so it is an invalid value, whereas 12.5 is an invalid type.
  const Case cases[] = {
      {"create_workspace", {{"request", {{"name", "W"}}}},
       "invalid args `request` for command `create_workspace`: missing field `color`"},
      {"create_workspace", {{"request", {{"color", "c"}}}},
       "invalid args `request` for command `create_workspace`: missing field `name`"},
      {"create_workspace", {{"request", {{"name", 5}}}},
       "invalid args `request` for command `create_workspace`: invalid type: integer `5`, expected a string"},
      {"create_workspace", {{"request", json::array({"a", "b"})}},
       "invalid args `request` for command `create_workspace`: invalid length 2, expected struct "
       "CreateWorkspaceRequest with 3 elements"},
      {"create_workspace", {{"request", "W"}},
       "invalid args `request` for command `create_workspace`: invalid type: string \"W\", expected struct "
       "CreateWorkspaceRequest"},
      {"create_workspace", json::object(),
       "invalid args `request` for command `create_workspace`: command create_workspace missing required key request"},
      {"create_project", {{"request", {{"name", "P"}, {"color", "c"}, {"workspace_id", 3}}}},
       "invalid args `request` for command `create_project`: invalid type: integer `3`, expected a string"},
      {"update_project", {{"id", pid}, {"request", {{"status", "Active"}}}},
       "invalid args `request` for command `update_project`: unknown variant `Active`, expected one of `draft`, "
       "`active`, `completed`, `archived`"},
      {"update_project", {{"id", 7}, {"request", {{"status", "Active"}}}},
       "invalid args `id` for command `update_project`: invalid type: integer `7`, expected a string"},
      {"move_project", {{"id", pid}, {"request", json::array()}},
       "invalid args `request` for command `move_project`: invalid length 0, expected struct MoveProjectRequest "
       "with 1 element"},
      {"move_project", {{"id", pid}, {"request", json::array({nullptr, nullptr})}},
       "invalid args `request` for command `move_project`: invalid length 2, expected fewer elements in array"},
      {"delete_workspace", {{"id", "w"}, {"deleteProjects", "yes"}},
       "invalid args `deleteProjects` for command `delete_workspace`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"delete_project", {{"id", nullptr}},
       "invalid args `id` for command `delete_project`: invalid type: null, expected a string"},
      {"save_project_canvas", {{"projectId", pid}, {"blocks", json::array({with(good_block, "position_x", "10")})},
                               {"connections", json::array()}},
       "invalid args `blocks` for command `save_project_canvas`: invalid type: string \"10\", expected f64"},
      {"save_project_canvas", {{"projectId", pid}, {"blocks", json::array({with(good_block, "config", json::object())})},
                               {"connections", json::array()}},
       "invalid args `blocks` for command `save_project_canvas`: invalid type: map, expected a string"},
      {"save_project_canvas", {{"projectId", pid}, {"blocks", json::array({without(good_block, "project_id")})},
                               {"connections", json::array()}},
       "invalid args `blocks` for command `save_project_canvas`: missing field `project_id`"},
      {"save_project_canvas", {{"projectId", pid}, {"blocks", json::object()}, {"connections", json::array()}},
       "invalid args `blocks` for command `save_project_canvas`: invalid type: map, expected a sequence"},
      // The first bad argument in reading order is the one named.
      {"save_project_canvas", {{"projectId", pid}, {"blocks", json::array({good_block})}},
       "invalid args `connections` for command `save_project_canvas`: command save_project_canvas missing required "
       "key connections"},
      {"update_run_record", {{"runId", "r"}, {"status", "success"}, {"duration", 12.5}, {"recordsExtracted", 1}},
       "invalid args `duration` for command `update_run_record`: invalid type: floating point `12.5`, expected i64"},
      {"update_run_record",
       {{"runId", "r"}, {"status", "s"}, {"duration", 1}, {"recordsExtracted", json::parse("18446744073709551615")}},
       "invalid args `recordsExtracted` for command `update_run_record`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {"update_run_record",
       {{"runId", "r"}, {"status", "s"}, {"duration", 1}, {"recordsExtracted", 1}, {"errorMessage", nullptr},
        {"outputFiles", json::array({json{{"file_type", "csv"}, {"size", 1.5}, {"url", "u"}}})}, {"metadata", json::object()}},
       "invalid args `outputFiles` for command `update_run_record`: invalid type: floating point `1.5`, expected i64"},
      {"update_run_record",
       {{"runId", "r"}, {"status", "s"}, {"duration", 1}, {"recordsExtracted", 1}, {"outputFiles", json::array()},
        {"metadata", {{"blocks_used", 1}}}},
       "invalid args `metadata` for command `update_run_record`: missing field `connections_used`"},
      {"create_run_record", {{"request", {{"project_id", pid}}}},
       "invalid args `request` for command `create_run_record`: missing field `trigger_type`"},
  };
  // Both values are taken before the loop, as the baseline for the checks after it. The project's
  // time is needed as well as the row count, since an update or a canvas save could alter the
  // project without adding one.
  const auto projects_before = count("SELECT count(*) FROM projects");
  const auto updated_before = ok("get_project", {{"id", pid}})["updated_at"];
  for (const auto& c : cases) {
    // Every row fails at the same EXPECT line, so the trace is what tells which command and
    // arguments were at fault. The loop carries on after a mismatch.
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    EXPECT_EQ(fails(c.command, c.args), c.text);
  }
  EXPECT_EQ(count("SELECT count(*) FROM projects"), projects_before);
  EXPECT_EQ(count("SELECT count(*) FROM workspaces"), 0);
  // The row with no connections carries a valid block, so a save that stored blocks before reading
  // all its arguments would leave a row here.
  EXPECT_EQ(count("SELECT count(*) FROM project_blocks"), 0);
  EXPECT_EQ(ok("get_project", {{"id", pid}})["updated_at"], updated_before);
}

TEST_F(StoreArguments, ReadersAcceptTheirLooseForms) {
  // Positional form with a null description; keys that are no field are skipped.
  json w = ok("create_workspace", {{"request", json::array({"W", nullptr, "bg-x"})}});
  // The array is read by position as name, description, color. Dropping the null would leave two
  // elements, which the test above shows to be refused.
  EXPECT_EQ(w["name"], "W");
  EXPECT_TRUE(w["description"].is_null());
  EXPECT_EQ(w["color"], "bg-x");
  // Here description is left out altogether and still comes back as null, while the unknown key
  // holds an array, so skipping must work for nested values too.
  json w2 = ok("create_workspace", {{"request", {{"name", "N"}, {"color", "c"}, {"extra", json::array({1, 2})}}}});
  EXPECT_TRUE(w2["description"].is_null());
  // Absent and null read the same.
  json p = new_project();
  const std::string pid = p["id"];
  // The comparison covers the whole record, so a null status must leave the status as it was and
  // must not give the project a new updated_at.
  EXPECT_EQ(ok("update_project", {{"id", pid}, {"request", {{"status", nullptr}}}}), p);
}

TEST_F(StoreArguments, RecordsAreWrittenWithEveryKeyInDeclarationOrder) {
  json p = new_project();
  std::vector<std::string> keys;
  // items() walks the keys in the order the object holds them, so this check depends on a json
  // type that keeps insertion order. A sorted one would put color before id.
  for (auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "color", "status", "created_at",
                                            "updated_at", "template_id", "workspace_id"}));
  // An unset field is present with null, not left out of the record.
  EXPECT_TRUE(p["description"].is_null());
  EXPECT_TRUE(p["template_id"].is_null());
  json details = ok("get_project_with_details", {{"id", p["id"]}});
  keys.clear();
  for (auto& [k, v] : details.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "blocks", "connections"}));
  // A project without blocks gives an empty array, not null, so a reader can loop over it
  // directly.
  EXPECT_EQ(details["blocks"], json::array());
}

TEST_F(StoreArguments, DeepNestingIsRefusedWithoutHarm) {
  json p = new_project();
  // The run must exist, so that the refusal of store_run_scraped_data can come only from the depth
  // and not from an unknown run.
  json run = ok("create_run_record", {{"request", {{"project_id", p["id"]}, {"trigger_type", "manual"}}}});
  // 200,000 levels: copying or writing such a value recursively would end the process.
  std::string text(200000, '[');
  text += std::string(200000, ']');
  // The three commands take their deep value in different arguments, and the error must name that
  // argument. All three keys are filled each time, and key below picks the one expected.
  for (const char* command : {"store_run_scraped_data", "get_project", "import_project"}) {
    json args = {{"runId", run["id"]}, {"id", "x"}};
    // Each parse result is a temporary that is moved into place. Parsing once and assigning it
    // three times would copy the value, and that copy recurses through all its levels.
    args["data"] = json::parse(text);
    args["id"] = json::parse(text);
    args["request"] = json::parse(text);
    std::string key = std::string(command) == "store_run_scraped_data" ? "data"
                      : std::string(command) == "get_project"          ? "id"
                                                                         : "request";
    // args is moved for the same reason. Adding args.dump() to a trace here, as the first test
    // does, would recurse as well.
    EXPECT_EQ(fails(command, std::move(args)),
              "invalid args `" + key + "` for command `" + command + "`: recursion limit exceeded");
  }
  EXPECT_EQ(count("SELECT count(*) FROM run_scraped_data"), 0);
  // The one project is the one made at the top, so import_project added none.
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
}

}  // namespace
}  // namespace quenvart::testing
