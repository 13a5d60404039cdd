// The exact bytes of the store's longest replies: a canvas reload and the
// project lists, from rows written straight into the file so that every id and
// time is fixed. Texts carry what JSON must escape (quotes, backslashes,
// control characters), what it must not (slashes, DEL, non-ASCII, U+2028), and
// numbers of every shape a REAL column can hold.
#include <cmath>
#include <limits>

#include "db/projects.hpp"
#include "store_fixture.hpp"

namespace quenvart::testing {
namespace {

// Writes fixed rows through a raw connection and compares the router's replies with expected JSON
// text, byte for byte. SetUp fills one workspace, three projects and, for p-2 alone, seven blocks
// and two connections. The three project texts below are written once and reused as single
// replies, as list elements and inside the detailed reply. A change to a row in SetUp therefore
// needs the same change in its expected text. The last test also checks that the two record
// writers agree with the router.
class Replies : public StoreTest {
 protected:
  void SetUp() override {
    // The fixture's own SetUp comes first, because the inserts need its store file and tables.
    // Rows then go in parents first, so p-2 finds its workspace and the blocks and connections
    // find their project.
    StoreTest::SetUp();
    auto conn = raw();
    conn->execute_batch(
        "INSERT INTO workspaces (id, name, description, color, created_at, updated_at) VALUES "
        "('w-1', 'Team', NULL, 'bg-green-500', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');");
    const char* insert_project =
        "INSERT INTO projects (id, name, description, color, status, created_at, updated_at, template_id, "
        "workspace_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
    // This project has null in each optional column, and half a second in updated_at that must
    // come back as .5 without padding.
    db::Statement(*conn, insert_project)
        .bind_all("p-1", "Plain", nullptr, "bg-blue-500", "draft", "2026-01-02T03:04:05+00:00",
                  "2026-01-02T03:04:05.5+00:00", nullptr, nullptr)
        .run();
    // The only project with a workspace, and the one that owns all blocks and connections. It was
    // created before p-3 but updated after it, so sorting by the wrong time would show in the
    // list.
    db::Statement(*conn, insert_project)
        .bind_all("p-2", "Quote \" backslash \\ slash / end", "tab\there\nline\r\x01\x1f\x7f", "bg-red-500", "active",
                  "2026-01-03T00:00:00+00:00", "2026-01-05T00:00:00.123456+00:00", "tmpl-1", "w-1")
        .run();
    // Holds UTF-8 sequences of two, three and four bytes. Its description and template_id are
    // empty strings, which must stay distinct from the nulls of p-1.
    db::Statement(*conn, insert_project)
        .bind_all("p-3", "\xC3\x9Cn\xC3\xAF \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80", "", "bg-x",
                  "archived", "2026-01-04T00:00:00+00:00", "2026-01-04T00:00:00+00:00", "", nullptr)
        .run();

    const char* insert_block =
        "INSERT INTO project_blocks (id, project_id, block_id, block_type, title, description, position_x, "
        "position_y, config, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
    // Holds just the columns that vary between the blocks; the loop below fills the rest.
    struct B {
      const char* id;
      double x, y;
      const char* title;
      const char* config;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The positions reach the edges of number output: 5e-324 is the smallest positive double,
    // 123456789.123456789 has more digits than a double keeps, and infinity has no JSON form. The
    // configs include broken JSON and an empty string, since the column is handed on as text.
    const B blocks[] = {
        {"b-1", 0.0, -0.0, "Start", "{}"},  // SQLite keeps no negative zero
        {"b-2", 10.0, 0.1, "Navigate \"home\"", "{\"url\":\"https://example.com/?q=a&b=<c>\",\"wait\":true}"},
        {"b-3", 1e21, 1.5e-7, "\b\f\n\r\t", "not json {"},
        {"b-4", 123456789.123456789, -3.25, "Line\xE2\x80\xA8sep", "{\"text\":\"\\u00e9\\n\"}"},
        {"b-5", 1e300, inf, "Far", "\xF0\x9F\x9A\x80"},
        {"b-6", 1e15, 1e16, "Big", "[1,2]"},
        {"b-7", 5e-324, -1e-5, "Tiny", ""},
    };
    // block_id becomes node-b-1 for b-1 and so on, which is what the connections refer to. All
    // blocks share their times, so those cannot decide the order of the reply.
    for (const auto& b : blocks)
      db::Statement(*conn, insert_block)
          .bind_all(b.id, "p-2", std::string("node-") + b.id, "navigate", b.title, "", b.x, b.y, b.config,
                    "2026-01-05T00:00:00+00:00", "2026-01-05T00:00:01+00:00")
          .run();
    const char* insert_connection =
        "INSERT INTO project_connections (id, project_id, from_block_id, from_connector_id, to_block_id, "
        "to_connector_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    db::Statement(*conn, insert_connection)
        .bind_all("c-1", "p-2", "node-b-1", "right", "node-b-2", "left", "2026-01-05T00:00:00+00:00")
        .run();
    // The quote and the backslash stand last in their strings, right before the closing quote,
    // where a missed escape would break the JSON around them.
    db::Statement(*conn, insert_connection)
        .bind_all("c-2", "p-2", "node-b-2", "bottom\"", "node-b-3", "top\\", "2026-01-05T00:00:00+00:00")
        .run();
  }

  // The value's JSON text as the page receives it.
  std::string bytes(const std::string& command, json args = json::object()) {
    Reply r = call(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.error;
    // The text is returned unparsed on purpose: comparing parsed values would hide differences in
    // escapes and number format, such as 1e+15 against 1000000000000000.0.
    return r.value_json();
  }
};

const char* const kPlain =
    R"({"id":"p-1","name":"Plain","description":null,"color":"bg-blue-500","status":"draft",)"
    R"("created_at":"2026-01-02T03:04:05+00:00","updated_at":"2026-01-02T03:04:05.5+00:00","template_id":null,)"
    R"("workspace_id":null})";
const char* const kEscaped =
    R"({"id":"p-2","name":"Quote \" backslash \\ slash / end","description":"tab\there\nline\r\u0001\u001f)"
    "\x7f"
    R"(","color":"bg-red-500","status":"active","created_at":"2026-01-03T00:00:00+00:00",)"
    R"("updated_at":"2026-01-05T00:00:00.123456+00:00","template_id":"tmpl-1","workspace_id":"w-1"})";
const char* const kUnicode =
    "{\"id\":\"p-3\",\"name\":\"\xC3\x9Cn\xC3\xAF \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80\","
    R"("description":"","color":"bg-x","status":"archived","created_at":"2026-01-04T00:00:00+00:00",)"
    R"("updated_at":"2026-01-04T00:00:00+00:00","template_id":"","workspace_id":null})";

TEST_F(Replies, ProjectListsByteForByte) {
  // Newest updated_at comes first: 5 January for p-2, 4 January for p-3, 2 January for p-1. By
  // created_at, p-3 would lead.
  EXPECT_EQ(bytes("get_all_projects"), std::string("[") + kEscaped + "," + kUnicode + "," + kPlain + "]");
  EXPECT_EQ(bytes("get_standalone_projects"), std::string("[") + kUnicode + "," + kPlain + "]");
  EXPECT_EQ(bytes("get_projects_by_workspace", {{"workspaceId", "w-1"}}), std::string("[") + kEscaped + "]");
  // An unknown workspace gives an empty list, whereas an unknown project, two lines on, gives
  // null. Neither is an error.
  EXPECT_EQ(bytes("get_projects_by_workspace", {{"workspaceId", "none"}}), "[]");
  EXPECT_EQ(bytes("get_project", {{"id", "p-3"}}), kUnicode);
  EXPECT_EQ(bytes("get_project", {{"id", "none"}}), "null");
}

TEST_F(Replies, CanvasReloadByteForByte) {
  const std::string block_tail = R"(,"created_at":"2026-01-05T00:00:00+00:00","updated_at":"2026-01-05T00:00:01+00:00"})";
  // Title and config are pasted in as they are, so callers pass them already escaped for JSON.
  // Positions are passed as text to pin their exact spelling.
  auto block = [&](const char* id, const std::string& title, const char* x, const char* y, const std::string& config) {
    return std::string(R"({"id":")") + id + R"(","project_id":"p-2","block_id":"node-)" + id +
           R"(","block_type":"navigate","title":")" + title + R"(","description":"","position_x":)" + x +
           R"(,"position_y":)" + y + R"(,"config":")" + config + "\"" + block_tail;
  };
  const std::string expected =
      std::string(R"({"project":)") + kEscaped + R"(,"blocks":[)" +                                        //
      block("b-1", "Start", "0.0", "0.0", "{}") + "," +                                                      //
      block("b-2", R"(Navigate \"home\")", "10.0", "0.1",
            R"({\"url\":\"https://example.com/?q=a&b=<c>\",\"wait\":true})") + "," +                           //
      block("b-3", R"(\b\f\n\r\t)", "1e+21", "1.5e-07", "not json {") + "," +                                //
      block("b-4", "Line\xE2\x80\xA8sep", "123456789.12345679", "-3.25", R"({\"text\":\"\\u00e9\\n\"})") + "," +  //
      block("b-5", "Far", "1e+300", "null", "\xF0\x9F\x9A\x80") + "," +                                       //
      block("b-6", "Big", "1e+15", "1e+16", "[1,2]") + "," +                                     //
      block("b-7", "Tiny", "5e-324", "-1e-05", "") +                                                          //
      R"(],"connections":[)"
      R"({"id":"c-1","project_id":"p-2","from_block_id":"node-b-1","from_connector_id":"right",)"
      R"("to_block_id":"node-b-2","to_connector_id":"left","created_at":"2026-01-05T00:00:00+00:00"},)"
      R"({"id":"c-2","project_id":"p-2","from_block_id":"node-b-2","from_connector_id":"bottom\"",)"
      R"("to_block_id":"node-b-3","to_connector_id":"top\\","created_at":"2026-01-05T00:00:00+00:00"}]})";
  EXPECT_EQ(bytes("get_project_with_details", {{"id", "p-2"}}), expected);
  EXPECT_EQ(bytes("get_project_with_details", {{"id", "p-1"}}),
            std::string(R"({"project":)") + kPlain + R"(,"blocks":[],"connections":[]})");
  EXPECT_EQ(bytes("get_project_with_details", {{"id", "none"}}), "null");

  // The records that the export reads are written the same, as text and as a tree.
  auto details = database->locked([](db::Pool& pool) { return db::ProjectService::get_project_with_details(pool, "p-2"); });
  EXPECT_EQ(record::to_json_text(details), expected);
  // The arguments ask for compact output and leave non-ASCII bytes as they are, which the expected
  // text requires. The replace handler matters only for invalid UTF-8, which would otherwise make
  // dump throw.
  EXPECT_EQ(record::write(*details).dump(-1, ' ', false, json::error_handler_t::replace), expected);
}

}  // namespace
}  // namespace quenvart::testing
