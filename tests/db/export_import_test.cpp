// Project export and import: the document, the round trip, and documents
// that are refused whole.
#include "store_fixture.hpp"

namespace quenvart::testing {
namespace {

// Drives the export and import commands through the store fixture and compares what comes back
// with what was sent. A canvas saved by command is turned into a document by exported(), and
// import() wraps a document in a request that makes a new project. Tests about odd or broken input
// skip the export and start from doc(), a small complete document, changing a part at a time. Row
// counts are taken over whole tables, so they hold only while a test adds no rows beyond those it
// expects.
class ExportImport : public StoreTest {
 protected:
  json exported(const json& id) { return ok("export_project", {{"projectId", id}}); }
  // Members of extra are set beside project_export, so a test can add workspace_id or
  // new_project_name, or send null for one. An extra named project_export would replace the
  // document.
  json import(json doc, json extra = json::object()) {
    json request = {{"project_export", std::move(doc)}};
    for (auto& [k, v] : extra.items()) request[k] = v;
    return ok("import_project", {{"request", request}});
  }
  // Takes the whole request rather than a document, so a test can leave project_export out or send
  // an array in place of the object.
  std::string import_fails(json request) { return fails("import_project", {{"request", std::move(request)}}); }

  // The two fields that may be null, description and template_id, are sent as null. Leaving
  // description out is accepted as well, while a missing color is refused; later tests check both.
  static json doc(json blocks = json::array(), json connections = json::array()) {
    return {{"version", "1.0.0"},
            {"exported_at", "2026-01-01T00:00:00+00:00"},
            {"project", {{"name", "Doc"}, {"description", nullptr}, {"color", "bg-x"}, {"template_id", nullptr}}},
            {"blocks", std::move(blocks)},
            {"connections", std::move(connections)}};
  }
  // The config goes in as a JSON value, as in an exported document, not as the text that a canvas
  // row holds. position_y is an integer here and comes back from the store as 120.0.
  static json export_block(const std::string& id, json config) {
    return {{"block_id", id},    {"block_type", "click"}, {"title", "T"},      {"description", "D"},
            {"position_x", 1.5}, {"position_y", 120},     {"config", config}};
  }
  // Gives the keys in the order the object holds them, so comparing with a vector checks the order
  // of members as well as their presence.
  static std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
};

// Looks at the document of an empty project first, then at one whose blocks each carry a different
// config text, and last at what an import makes of those configs.
TEST_F(ExportImport, DocumentShapeAndConfigs) {
  json p = new_project("Flow", {{"description", "d"}, {"template_id", "tpl"}});
  json empty = exported(p["id"]);
  EXPECT_EQ(keys(empty), (std::vector<std::string>{"version", "exported_at", "project", "blocks", "connections"}));
  EXPECT_EQ(empty["version"], "1.0.0");
  EXPECT_EQ(empty["project"], json({{"name", "Flow"}, {"description", "d"}, {"color", "bg-red-500"}, {"template_id", "tpl"}}));
  EXPECT_EQ(empty["blocks"], json::array());
  EXPECT_EQ(empty["connections"], json::array());
  // An unknown project is answered with null, not with an error.
  EXPECT_TRUE(ok("export_project", {{"projectId", "nope"}}).is_null());

  // Each pair is a stored config text and the value the export must give for it. Text that does
  // not parse as one whole value becomes {}, so "{} {}" does too, while "null" is valid JSON and
  // stays null. In the spaced example 1e2 becomes 100.0, the escape becomes é, and z stays ahead
  // of a.
  const std::vector<std::pair<std::string, json>> configs = {
      {"plain words", json::object()},
      {"", json::object()},
      {"{\"a\": 1", json::object()},
      {"{} {}", json::object()},
      {"null", nullptr},
      {" { \"z\" : 1 ,\n \"a\" : [ 1e2 , \"\\u00e9\" ] } ", json::parse(R"({"z":1,"a":[100.0,"é"]})")},
      {std::string(200, '[') + std::string(200, ']'), json::object()},  // deeper than the store keeps
  };
  json blocks = json::array();
  // All rows share the created_at "t", so the saved order alone lets block i of the document be
  // matched with configs[i] below.
  for (std::size_t i = 0; i < configs.size(); ++i) {
    json b = block("row" + std::to_string(i), "b" + std::to_string(i), "t");
    b["config"] = configs[i].first;
    blocks.push_back(b);
  }
  ok("save_project_canvas", {{"projectId", p["id"]},
                             {"blocks", blocks},
                             {"connections", json::array({connection("c", "b0", "b1", "t")})}});
  json d = exported(p["id"]);
  ASSERT_EQ(d["blocks"].size(), configs.size());
  EXPECT_EQ(keys(d["blocks"][0]), (std::vector<std::string>{"block_id", "block_type", "title", "description",
                                                            "position_x", "position_y", "config"}));
  // The row id "c" and the timestamp are not part of an exported connection.
  EXPECT_EQ(d["connections"], json::array({json{{"from_block_id", "b0"}, {"from_connector_id", "right"},
                                                 {"to_block_id", "b1"}, {"to_connector_id", "left"}}}));
  for (std::size_t i = 0; i < configs.size(); ++i) {
    // Equality treats 100 and 100.0 as the same number, so the written form is compared as well.
    EXPECT_EQ(d["blocks"][i]["config"], configs[i].second) << i;
    EXPECT_EQ(d["blocks"][i]["config"].dump(), configs[i].second.dump()) << i;  // key order too
  }

  json imported = import(d);
  json rows = ok("get_project_with_details", {{"id", imported["id"]}})["blocks"];
  ASSERT_EQ(rows.size(), configs.size());
  // The import stores the exported value as compact text. The words that did not parse are
  // therefore {} for good, and the spacing of the sixth config is gone.
  EXPECT_EQ(rows[0]["config"], "{}");
  EXPECT_EQ(rows[4]["config"], "null");
  EXPECT_EQ(rows[5]["config"], R"({"z":1,"a":[100.0,"é"]})");
}

// Goes through two generations: the original is imported into a workspace, then that copy is
// exported and imported again without one.
TEST_F(ExportImport, RoundTripReproducesTheCanvas) {
  json w = new_workspace();
  json p = new_project("Flow");
  json blocks = json::array(), connections = json::array();
  for (int i = 0; i < 12; ++i) {
    // 5 and 12 share no factor, so the block ids run 0, 5, 10, 3 and so on, each used once and in
    // no sorted order. A copy that sorted by block id would fail the comparison below.
    json b = block("row" + std::to_string(i), "blk" + std::to_string((i * 5) % 12), "t");
    b["config"] = R"({"url":"https://e.com","multi":[1,2],"after":true})";
    blocks.push_back(b);
    connections.push_back(connection("conn" + std::to_string(i), "blk" + std::to_string(i), "blk0", "t"));
  }
  ok("save_project_canvas", {{"projectId", p["id"]}, {"blocks", blocks}, {"connections", connections}});
  json original = ok("get_project_with_details", {{"id", p["id"]}});

  json first = import(exported(p["id"]), {{"workspace_id", w["id"]}});
  // No new_project_name was sent, so the document's name gets the suffix.
  EXPECT_EQ(first["name"], "Flow (Imported)");
  EXPECT_EQ(first["status"], "draft");
  EXPECT_EQ(first["workspace_id"], w["id"]);
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  // The row read back may have been stamped after the answer was made, hence not earlier instead
  // of equal.
  EXPECT_GE(ok("get_project", {{"id", first["id"]}})["updated_at"].get<std::string>(),
            first["updated_at"].get<std::string>());

  json copy = ok("get_project_with_details", {{"id", first["id"]}});
  ASSERT_EQ(copy["blocks"].size(), original["blocks"].size());
  // One timestamp is expected on every copied row, so created_at cannot tell their order; the
  // comparison by index shows that it is kept all the same.
  const std::string stamp = copy["blocks"][0]["created_at"];
  for (std::size_t i = 0; i < original["blocks"].size(); ++i) {
    const json& a = original["blocks"][i];
    const json& b = copy["blocks"][i];
    for (const char* k : {"block_id", "block_type", "title", "description", "position_x", "position_y", "config"})
      EXPECT_EQ(a[k], b[k]) << k;
    // The row id is unique across projects, so a copy needs new ones to stand beside the original.
    // The block_id is kept because connections refer to it.
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(b["project_id"], first["id"]);
    EXPECT_EQ(b["created_at"], stamp);
    EXPECT_EQ(b["updated_at"], stamp);
  }
  for (std::size_t i = 0; i < original["connections"].size(); ++i) {
    for (const char* k : {"from_block_id", "from_connector_id", "to_block_id", "to_connector_id"})
      EXPECT_EQ(original["connections"][i][k], copy["connections"][i][k]) << k;
    EXPECT_EQ(copy["connections"][i]["created_at"], stamp);
  }

  json second = import(exported(first["id"]));
  // The suffix is added to whatever name the document has, so it piles up. The workspace is not in
  // the document, so this copy has none although its source had one.
  EXPECT_EQ(second["name"], "Flow (Imported) (Imported)");
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_TRUE(second["workspace_id"].is_null());
  // 12 blocks in each of three projects: the original and two copies.
  EXPECT_EQ(count("SELECT count(DISTINCT id) FROM project_blocks"), 36);
  EXPECT_EQ(count("SELECT count(*) FROM run_records"), 0);
}

// Input that is unusual but accepted: names taken as sent, fields missing or unknown, and arrays
// in place of objects.
TEST_F(ExportImport, NamesAndLooseDocuments) {
  // A given name is used unchanged, even when empty or padded with blanks; null counts as no name
  // given and brings the suffix back.
  EXPECT_EQ(import(doc(), {{"new_project_name", ""}})["name"], "");
  EXPECT_EQ(import(doc(), {{"new_project_name", "  spaced  "}})["name"], "  spaced  ");
  EXPECT_EQ(import(doc(), {{"new_project_name", nullptr}})["name"], "Doc (Imported)");
  json odd = doc(json::array({export_block("a", nullptr)}));
  // An unknown version number, a missing description and an unknown member do not stop the import.
  odd["version"] = "9.9";
  odd["project"].erase("description");
  odd["unknown"] = 1;
  json p = import(odd);
  json rows = ok("get_project_with_details", {{"id", p["id"]}})["blocks"];
  EXPECT_EQ(rows[0]["config"], "null");
  EXPECT_EQ(rows[0]["position_y"].dump(), "120.0");
  // The positional forms.
  json positional = json::array({json::array({"1", "t", json::array({"Arr", nullptr, "c", nullptr}),
                                              json::array({json::array({"b", "k", "t", "d", 1, 2, json::object()})}),
                                              json::array({json::array({"b", "r", "b", "l"})})}),
                                 "Named", nullptr});
  // In this form position stands for the field: the document comes first, then the new name, then
  // the workspace.
  json q = ok("import_project", {{"request", positional}});
  EXPECT_EQ(q["name"], "Named");
  EXPECT_EQ(ok("get_project_with_details", {{"id", q["id"]}})["connections"].size(), 1u);
}

// Every case expects the exact error text, prefix included, and the count at the end shows that
// none of them left a project.
TEST_F(ExportImport, MalformedDocumentsAreRefusedWhole) {
  json good = doc(json::array({export_block("a", json::object())}),
                  json::array({json{{"from_block_id", "a"}, {"from_connector_id", "r"}, {"to_block_id", "b"},
                                    {"to_connector_id", "l"}}}));
  // Works on a copy of good, so each case differs from a valid document by its own change alone.
  auto edit = [&](auto change) {
    json d = good;
    change(d);
    return json{{"project_export", d}};
  };
  const std::string pre = "invalid args `request` for command `import_project`: ";
  std::string deep(5000, '{');
  for (int i = 0; i < 5000; ++i) deep += i ? "}" : "\"a\":1}";
  // 4999 arrays around one object make 5000 levels. The JSON parser used here reads that, but the
  // import must refuse it.
  deep = std::string(4999, '[') + "{\"x\":1}" + std::string(4999, ']');
  // With both version and blocks erased, the error names version, which stands first in the
  // document.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"project_export", "{not json"}},
       "invalid type: string \"{not json\", expected struct ProjectExport"},
      {json::object(), "missing field `project_export`"},
      {json::array({good}), "invalid length 1, expected struct ImportProjectRequest with 3 elements"},
      {edit([](json& d) { d.erase("version"); d.erase("blocks"); }), "missing field `version`"},
      {edit([](json& d) { d["version"] = nullptr; }), "invalid type: null, expected a string"},
      {edit([](json& d) { d["project"] = 5; }), "invalid type: integer `5`, expected struct ProjectExportData"},
      {edit([](json& d) { d["project"] = json::array({"n", nullptr, "c"}); }),
       "invalid length 3, expected struct ProjectExportData with 4 elements"},
      {edit([](json& d) { d["project"].erase("color"); }), "missing field `color`"},
      {edit([](json& d) { d["blocks"] = json::object(); }), "invalid type: map, expected a sequence"},
      {edit([](json& d) { d["blocks"][0].erase("config"); }), "missing field `config`"},
      {edit([](json& d) { d["blocks"][0]["position_x"] = "120"; }), "invalid type: string \"120\", expected f64"},
      {edit([](json& d) { d["blocks"][0]["position_x"] = nullptr; }), "invalid type: null, expected f64"},
      {edit([](json& d) { d["blocks"][0] = json::array({"a", "k"}); }),
       "invalid length 2, expected struct BlockExportData with 7 elements"},
      {edit([](json& d) { d["blocks"][0] = "block"; }), "invalid type: string \"block\", expected struct BlockExportData"},
      {edit([](json& d) { d["connections"][0]["to_block_id"] = false; }),
       "invalid type: boolean `false`, expected a string"},
      {edit([](json& d) { d["connections"][0] = json::array({"a", "b", "c", "d", "e"}); }),
       "invalid length 5, expected fewer elements in array"},
      {edit([&](json& d) { d["blocks"][0]["config"] = json::parse(deep); }), "recursion limit exceeded"},
      {json{{"project_export", good}, {"workspace_id", 1}}, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [request, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(import_fails(request), pre + text);
  }
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
}

// The import writes a project and then its canvas; a failure at either step must leave neither
// behind.
TEST_F(ExportImport, FailedImportLeavesNoProject) {
  EXPECT_EQ(import_fails({{"project_export", doc()}, {"workspace_id", "ghost"}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);

  // A failure inside the canvas takes the new project with it.
  raw()->execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON project_blocks WHEN NEW.block_id = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The block "ok" passes the trigger and "boom" is refused, so the failure comes after the import
  // has begun writing. The zero counts below show that this work is undone.
  EXPECT_EQ(import_fails({{"project_export", doc(json::array({export_block("ok", 1), export_block("boom", 2)}))}}),
            "error returned from database: (code: 1811) refused");
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM project_blocks"), 0);
}

}  // namespace
}  // namespace quenvart::testing
