// The six data commands against headless Chromium on local fixture pages,
// through the interpreter's entry (catalogue look-up, required parameters).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <tuple>
#include <utility>

#include "extraction_suite.hpp"
#include "scrapper/executor.hpp"
#include "scrapper/extraction_support.hpp"
#include "support/fixture_server.hpp"

namespace fs = std::filesystem;
using namespace quenvart;
using namespace quenvart::scrapper;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is absent.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because directory iteration has no fixed order. A missing folder gives an empty list, the
// same as an empty folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One column of each kind: text of a child, an attribute without a selector, a script in which ROW
// is the row element, and "html" for the child's inner markup.
const char* kTableColumns = R"JSON([
  {"name": "Name", "selector": ".name"},
  {"name": "Price", "selector": ".price"},
  {"name": "SKU", "attribute": "data-sku"},
  {"name": "Link", "isJs": true, "jsCode": "ROW.querySelector('a').getAttribute('href')"},
  {"name": "Markup", "selector": ".name", "attribute": "html"}
])JSON";

// Kept apart from the rows so that the append test can expect header, rows, rows.
const char* kTableHeader = "Name,Price,SKU,Link,Markup\n";
// A comma or a quote puts the field in quotes, and inner quotes are doubled: Say "hi" becomes "Say
// ""hi""". The third row has no price, which gives an empty field, and no link, so its script
// fails; that failure becomes the cell's text and the export goes on.
const char* kTableRows =
    "Widget,\"$1,000\",A1,/item/1,<b>Widget</b>\n"
    "\"Say \"\"hi\"\"\",2.50,B2,/item/2,\"Say \"\"hi\"\"\"\n"
    "Ünïcode ✓,,C3,ERROR: Cannot read properties of null (reading 'getAttribute'),Ünïcode ✓\n";

}  // namespace

class ExtractionBrowser : public quenvart::testing::SharedBrowserSuite<ExtractionBrowser> {
 public:
  static void mount(quenvart::testing::FixtureServer& pages) { pages.mount("/", EXTRACTION_FIXTURES); }

 protected:
  // Pages are mounted at the server's root, so a bare file name is enough.
  void open(const std::string& page) { browser->session().navigate_to(server->url("/" + page)); }

  // Each call gets its own cancel flag, which nothing here sets, and a deadline two minutes from
  // the call.
  CommandResult run(const std::string& name, json params) {
    DriverSession driver{browser->shared(), std::chrono::milliseconds(0)};
    CommandExecution command{name, std::move(params), std::nullopt};
    return executor->execute_single_command(driver, command, std::make_shared<CancelFlag>(),
                                            std::chrono::steady_clock::now() + std::chrono::minutes(2));
  }
  // Uses EXPECT because ASSERT needs a function returning void. On the wrong kind the test is
  // marked failed, the error text is printed, and the caller goes on with whatever r.value holds.
  json value(const std::string& name, json params) {
    CommandResult r = run(name, std::move(params));
    EXPECT_EQ(r.kind, CommandResult::Kind::Value) << r.error;
    return r.value;
  }
  // The counterpart of value() for commands that must fail; if one succeeds, its value is printed.
  std::string error(const std::string& name, json params) {
    CommandResult r = run(name, std::move(params));
    EXPECT_EQ(r.kind, CommandResult::Kind::Error) << r.value.dump();
    return r.error;
  }
};

// ---- structured_extract -------------------------------------------------------

TEST_F(ExtractionBrowser, TableToCsvCreatedThenAppended) {
  open("table.html");
  const fs::path out = tmp / "exports";
  // The name has no extension on purpose: "products" must end up as products.csv.
  json params = {{"row_selector", "tr.row"},
                 {"columns", kTableColumns},
                 {"output_file", "products"},
                 {"save_location", out.string()},
                 {"__block_id", "structured-extract-1"}};
  json first = value("structured_extract", params);
  const std::string path = out.string() + "/products.csv";
  const std::string created = std::string(kTableHeader) + kTableRows;
  // Compares the whole file byte for byte, so quoting, line ends and the UTF-8 text of the third
  // row are covered together.
  EXPECT_EQ(slurp(path), created);

  // Collects the keys in iteration order, so a reordered result fails as well as a missing or an
  // extra key.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "rows_extracted", "columns", "output_file",
                                            "file_size", "file_mode", "file_existed", "csv_data", "extracted_data",
                                            "data_for_chaining"}));
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["message"], "Successfully extracted 3 rows and saved to new file " + path);
  // Counts data rows only, so it is 3 while csv_data below has 4 entries, the header being the
  // first.
  EXPECT_EQ(first["rows_extracted"], 3);
  EXPECT_EQ(first["columns"], 5);
  EXPECT_EQ(first["output_file"], path);
  // The size is in bytes: created.size() counts each byte of characters such as Ü and ✓.
  EXPECT_EQ(first["file_size"], created.size());
  EXPECT_EQ(first["file_mode"], "create");
  EXPECT_EQ(first["file_existed"], false);
  ASSERT_EQ(first["csv_data"].size(), 4u);
  EXPECT_EQ(first["csv_data"][0], json({"Name", "Price", "SKU", "Link", "Markup"}));
  EXPECT_EQ(first["csv_data"][1], json({"Widget", "$1,000", "A1", "/item/1", "<b>Widget</b>"}));
  ASSERT_EQ(first["extracted_data"].size(), 3u);
  // Comparing the dump checks the order of the columns as well as their values. The quotes in Say
  // "hi" are escaped for JSON here, not doubled as in the file.
  EXPECT_EQ(first["extracted_data"][1].dump(),
            R"({"Name":"Say \"hi\"","Price":"2.50","SKU":"B2","Link":"/item/2","Markup":"Say \"hi\""})");
  EXPECT_EQ(first["data_for_chaining"], first["extracted_data"]);

  // The same parameters run again with only the mode changed, so any difference comes from
  // appending.
  params["file_mode"] = "append";
  json second = value("structured_extract", params);
  // The rows are added without a second header.
  EXPECT_EQ(slurp(path), created + kTableRows);
  EXPECT_EQ(second["file_existed"], true);
  EXPECT_EQ(second["file_mode"], "append");
  EXPECT_EQ(second["message"], "Successfully extracted 3 rows and appended to existing file " + path);
  // Reports the size of the whole file after the append, not of the part just added.
  EXPECT_EQ(second["file_size"], created.size() + std::string(kTableRows).size());
  // Nothing but the target may remain, so a leftover temporary file would fail here.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"products.csv"});

  // "create" again replaces the file with a fresh table.
  params["file_mode"] = "create";
  json third = value("structured_extract", params);
  EXPECT_EQ(slurp(path), created);
  // file_existed tells what was there before the write, so it is true even though the message
  // speaks of a new file.
  EXPECT_EQ(third["file_existed"], true);
  EXPECT_EQ(third["message"], "Successfully extracted 3 rows and saved to new file " + path);
}

TEST_F(ExtractionBrowser, CardListToDownloadsWithScriptColumns) {
  open("cards.html");
  // Script columns can be written in three ways: input_type "Js" with jsCode, isJs with jsCode,
  // and isJs with the code in selector. The last two columns here use the first and the third.
  const char* columns = R"JSON([
    {"name": "Title", "selector": "h2"},
    {"name": "Price", "selector": ".price"},
    {"name": "Link", "selector": "a", "attribute": "href"},
    {"name": "Id", "input_type": "Js", "jsCode": "ROW.id"},
    {"name": "Para", "isJs": true, "selector": "ROW.querySelector('p').textContent"}
  ])JSON";
  json result = value("structured_extract", {{"row_selector", "li.card"}, {"columns", columns},
                                             {"include_headers", false}});
  // The line break in the first card's paragraph and the comma in the second title both force
  // quotes. The second card has no price element, so two commas meet after its title.
  const std::string expected = "Alpha,10,/alpha,c1,\"first\nline\"\n\"Beta, the second\",,/beta,c2,no price\n";
  const std::string path = result["output_file"];
  // With no name and no folder given, the file goes to downloads with a time stamp in its name.
  // The path comes back relative, which is why it is joined with tmp before reading.
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(downloads/extracted-data_\d{8}_\d{6}\.csv)"))) << path;
  EXPECT_EQ(slurp(tmp / path), expected);
  // Without headers the extracted rows are plain arrays like the CSV rows, not objects keyed by
  // column name, and no header entry is counted.
  EXPECT_EQ(result["csv_data"], result["extracted_data"]);
  EXPECT_EQ(result["csv_data"].size(), 2u);

  // Appending to the default name uses "extracted-data.csv" and writes the header once.
  json a1 = value("structured_extract", {{"row_selector", "li.card"}, {"columns", columns}, {"file_mode", "append"}});
  json a2 = value("structured_extract", {{"row_selector", "li.card"}, {"columns", columns}, {"file_mode", "append"}});
  // No time stamp in append mode: the second run has to find the file of the first.
  EXPECT_EQ(a1["output_file"], "downloads/extracted-data.csv");
  EXPECT_EQ(a1["file_existed"], false);
  EXPECT_EQ(a2["file_existed"], true);
  const std::string header = "Title,Price,Link,Id,Para\n";
  EXPECT_EQ(slurp(tmp / "downloads/extracted-data.csv"), header + expected + expected);
  // Headers are on by default, so rows are objects again and can be read by column name.
  EXPECT_EQ(a2["extracted_data"][0]["Para"], "first\nline");

  // XPath rows work for ordinary columns; script columns cannot find ROW again.
  json xpath = value("structured_extract", {{"row_selector", "//li[@class='card']"},
                                            {"columns", columns},
                                            {"output_file", "xpath.csv"}});
  EXPECT_EQ(xpath["rows_extracted"], 2);
  // Entry 0 is the header, so entry 1 is the first card.
  EXPECT_EQ(xpath["csv_data"][1][0], "Alpha");
  // Column 3 is Id, the first script column. A result of 0 from rfind with start 0 means that the
  // text begins with the prefix.
  EXPECT_EQ(xpath["csv_data"][1][3].get<std::string>().rfind("ERROR: ", 0), 0u) << xpath["csv_data"][1][3];
}

TEST_F(ExtractionBrowser, StructuredExportBadInputLeavesNothingBehind) {
  open("table.html");
  const fs::path out = tmp / "out";
  // No rows: the fixed object, no folder and no file.
  json none = value("structured_extract", {{"row_selector", ".missing"}, {"columns", kTableColumns},
                                           {"save_location", out.string()}});
  // The column count is still reported, and output_file is the bare default name without the
  // folder, since no path was written.
  EXPECT_EQ(none.dump(), R"({"message":"No rows found","rows_extracted":0,"columns":5,"output_file":"extracted-data.csv"})");
  EXPECT_FALSE(fs::exists(out));

  // Columns that are not JSON.
  std::string bad = error("structured_extract", {{"row_selector", "tr.row"}, {"columns", "[{name: 1}"},
                                                 {"save_location", out.string()}});
  // Only the prefix is compared; the parser's detail after it is left open.
  EXPECT_EQ(bad.rfind("Invalid columns JSON: ", 0), 0u) << bad;
  // This text is valid JSON but an object, so it passes the parser and fails on its shape.
  EXPECT_EQ(error("structured_extract", {{"row_selector", "tr.row"}, {"columns", "{\"name\": \"a\"}"}}),
            "Invalid columns JSON: invalid type: map, expected a sequence");
  EXPECT_FALSE(fs::exists(out));

  // Missing and mistyped required parameters.
  EXPECT_EQ(error("structured_extract", {{"columns", "[]"}}), "Required parameter 'row_selector' is missing");
  // columns must be a string holding JSON text. A real array is present but of the wrong type,
  // which gives another message than a missing parameter.
  EXPECT_EQ(error("structured_extract", {{"row_selector", "tr"}, {"columns", json::array()}}),
            "Missing or invalid string parameter: columns");

  // A column without a name while headers are written: the CSV writer refuses
  // the rows, and the file written before stays as it was.
  fs::create_directories(out);
  std::ofstream(out / "keep.csv") << "old,content\n";
  // The entry "plain" has no name, so the header gets one field, "a", while each row gets two. The
  // writer sees 1 field and then 2, and refuses.
  std::string refused = error("structured_extract", {{"row_selector", "tr.row"},
                                                     {"columns", R"([{"name": "a", "selector": ".name"}, "plain"])"},
                                                     {"output_file", "keep.csv"},
                                                     {"save_location", out.string()}});
  EXPECT_EQ(refused, "CSV error: found record with 2 fields, but the previous record has 1 fields");
  // The old content shows that the refusal comes before the existing file is touched, even in the
  // default mode.
  EXPECT_EQ(slurp(out / "keep.csv"), "old,content\n");

  // A file name that leaves the folder.
  EXPECT_EQ(error("structured_extract", {{"row_selector", "tr.row"}, {"columns", kTableColumns},
                                         {"output_file", "../escape"}, {"save_location", out.string()}}),
            "Invalid file name '../escape.csv': it must name a file inside the folder, not a path");
  EXPECT_FALSE(fs::exists(tmp / "escape.csv"));

  // A folder that cannot be created: a regular file stands where a parent should be.
  std::ofstream(tmp / "blocker") << "x";
  // A path below a regular file cannot be created by any user, so this case also works when the
  // tests run as root, where permission bits would not stop it.
  const std::string blocked = (tmp / "blocker" / "sub").string();
  EXPECT_EQ(error("structured_extract", {{"row_selector", "tr.row"}, {"columns", kTableColumns},
                                         {"save_location", blocked}}),
            "Failed to create directory " + blocked + ": Not a directory");
  // Covers all the failures above together: none of them left a file in the folder.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"keep.csv"});
  EXPECT_EQ(slurp(tmp / "blocker"), "x");
}

TEST_F(ExtractionBrowser, EmptyColumnListGivesEmptyRecords) {
  open("cards.html");
  json r = value("structured_extract", {{"row_selector", "li.card"}, {"columns", "[]"}, {"output_file", "empty"}});
  // The page has two cards, so there are three records: the header and two rows. A record without
  // fields is written as a pair of quotes, which keeps it from being a blank line.
  EXPECT_EQ(slurp(tmp / "downloads/empty.csv"), "\"\"\n\"\"\n\"\"\n");
  EXPECT_EQ(r["csv_data"].dump(), "[[],[],[]]");
  // Two entries against three in csv_data, because the header is not a data row.
  EXPECT_EQ(r["extracted_data"].dump(), "[{},{}]");
}

// The editor's hint for a script column, pasted as the column's code the way
// the editor stores it (the code in `selector`, `isJs` on), reads each row's
// price as the plain ".price" column does; a row without one gets "".
TEST_F(ExtractionBrowser, ScriptColumnHintFromTheEditorReadsEachRowsPrice) {
  // Read from the hint file itself, so a change to the hint's text is tested without editing this
  // file.
  const std::string hint = json::parse(slurp(COLUMN_HINTS))["script"].get<std::string>();
  // Stops early if the hint no longer reads .price, since the comparison with the Plain column
  // would then mean nothing.
  ASSERT_NE(hint.find(".price"), std::string::npos) << hint;
  open("table.html");
  // The first column also carries attribute "text"; isJs must win, so that selector is run as code
  // and not used as a CSS selector. The second gives the same code through jsCode.
  json columns = json::array({{{"name", "Price"}, {"selector", hint}, {"attribute", "text"}, {"isJs", true}},
                              {{"name", "Code"}, {"isJs", true}, {"jsCode", hint}},
                              {{"name", "Plain"}, {"selector", ".price"}}});
  json r = value("structured_extract", {{"row_selector", "tr.row"}, {"columns", columns.dump()}, {"output_file", "hint"}});
  // The third row has no price. The hint has to return "" there, unlike the Link script in
  // kTableColumns, whose failure shows up as an ERROR cell.
  EXPECT_EQ(r["csv_data"], json::parse(R"([["Price","Code","Plain"],["$1,000","$1,000","$1,000"],["2.50","2.50","2.50"],["","",""]])"));
}

// ---- extract_text -------------------------------------------------------------

TEST_F(ExtractionBrowser, ExtractTextSingleMultipleAndNoMatch) {
  open("html.html");
  EXPECT_EQ(value("extract_text", {{"selector", ".label"}}), "Visible label");
  // The same selector parameter takes XPath as well as CSS.
  EXPECT_EQ(value("extract_text", {{"selector", "//span[@class='label']"}}), "Visible label");
  EXPECT_EQ(value("extract_text", {{"selector", ".label"}, {"attribute", "title"}}), "Label title");
  // An attribute that the element lacks gives an empty string, not an error.
  EXPECT_EQ(value("extract_text", {{"selector", ".label"}, {"attribute", "data-none"}}), "");
  EXPECT_EQ(value("extract_text", {{"selector", ".hidden"}}), "");  // not rendered: no visible text
  // The empty second element keeps its place, so results line up with the elements on the page.
  // Text comes back decoded, with a plain & sign.
  EXPECT_EQ(value("extract_text", {{"selector", ".part"}, {"multiple", true}}).dump(), R"(["One & only","","Three"])");
  EXPECT_EQ(value("extract_text", {{"selector", ".part"}, {"multiple", true}, {"attribute", "id"}}).dump(),
            R"(["p1","p2","p3"])");
  // With multiple on, no match is an empty list; the single form below treats the same selector as
  // an error.
  EXPECT_EQ(value("extract_text", {{"selector", ".nothing"}, {"multiple", true}}).dump(), "[]");
  // "multiple" given as text counts as absent: one element.
  EXPECT_EQ(value("extract_text", {{"selector", ".part"}, {"multiple", "true"}}), "One & only");

  std::string missing = error("extract_text", {{"selector", ".nothing"}});
  EXPECT_EQ(missing.rfind("Element not found: .nothing - ", 0), 0u) << missing;
  EXPECT_EQ(error("extract_text", {}), "Required parameter 'selector' is missing");
  // A number is not converted to text: the parameter is present but has the wrong type.
  EXPECT_EQ(error("extract_text", {{"selector", 5}}), "Missing or invalid string parameter: selector");
}

// ---- extract_html -------------------------------------------------------------

TEST_F(ExtractionBrowser, ExtractHtmlValuesAndFiles) {
  open("html.html");
  // Inner HTML is the default, and entities stay encoded, so &amp; appears here where extract_text
  // gives &.
  EXPECT_EQ(value("extract_html", {{"selector", "#p1"}}), "<p>One &amp; <em>only</em></p>");
  // Turning inner_html off adds the element's own tag and attributes.
  EXPECT_EQ(value("extract_html", {{"selector", "#p3"}, {"inner_html", false}}),
            "<div class=\"part\" id=\"p3\">Three</div>");
  EXPECT_EQ(value("extract_html", {{"selector", ".part"}, {"multiple", true}}).dump(),
            R"(["<p>One &amp; <em>only</em></p>","","Three"])");
  // An empty element with a folder: no file, the plain text.
  const fs::path out = tmp / "html" / "nested";
  EXPECT_EQ(value("extract_html", {{"selector", "#p2"}, {"save_location", out.string()}}), "");
  // Neither nested nor its parent html may appear, because folders are made only when there is
  // something to write.
  EXPECT_FALSE(fs::exists(out));
  // The whole document through "html".
  std::string whole = value("extract_html", {{"selector", "html"}, {"inner_html", false}});
  // The text starts at the html tag because a doctype is not part of that element.
  EXPECT_EQ(whole.rfind("<html><head>", 0), 0u) << whole.substr(0, 40);

  // One file per element with HTML; the empty one keeps its number.
  json many = value("extract_html", {{"selector", ".part"}, {"multiple", true}, {"save_location", out.string()},
                                     {"filename", "part.html"}});
  // Giving a folder changes the result from an array to an object, so the test stops here before
  // reading keys from the wrong type.
  ASSERT_TRUE(many.is_object()) << many.dump();
  // All three elements stay in content while only two files are listed, because the second element
  // has no HTML to write.
  EXPECT_EQ(many["content"].size(), 3u);
  EXPECT_EQ(many["save_location"], out.string());
  ASSERT_EQ(many["files_saved"].size(), 2u);
  // The time stamp comes before the number, so sorting puts element 1 ahead of element 3 whether
  // or not the second changed between the writes.
  std::vector<std::string> files = names_in(out);
  ASSERT_EQ(files.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(files[0], m, std::regex(R"(part_(\d{8}_\d{6})_1\.html)"))) << files[0];
  // Each file takes the time of its own write: on a slow machine the second
  // can change between the two.
  std::smatch m3;
  ASSERT_TRUE(std::regex_match(files[1], m3, std::regex(R"(part_(\d{8}_\d{6})_3\.html)"))) << files[1];
  // The stamps have a fixed width of digits, so comparing them as text compares them in time.
  EXPECT_LE(m[1].str(), m3[1].str());
  EXPECT_EQ(many["files_saved"][0], out.string() + "/" + files[0]);
  EXPECT_EQ(slurp(out / files[0]), "<p>One &amp; <em>only</em></p>");
  EXPECT_EQ(slurp(out / files[1]), "Three");

  // One element with a folder.
  json one = value("extract_html", {{"selector", "#p3"}, {"save_location", out.string()}});
  ASSERT_TRUE(one.is_object());
  // The single form keeps content as a string and names its one file in file_saved, not in a
  // files_saved list.
  EXPECT_EQ(one["content"], "Three");
  const std::string saved = one["file_saved"];
  // Without a filename the default is extracted-html, and a single element gets no number after
  // the stamp.
  EXPECT_TRUE(std::regex_match(saved, std::regex(out.string() + R"(/extracted-html_\d{8}_\d{6}\.html)"))) << saved;
  EXPECT_EQ(slurp(saved), "Three");

  // Names that leave the folder and folders that cannot be made.
  EXPECT_EQ(error("extract_html", {{"selector", "#p3"}, {"save_location", out.string()}, {"filename", "../up"}})
                .rfind("Invalid file name '../up_", 0),
            0u);
  std::ofstream(tmp / "blocker") << "x";
  const std::string blocked = (tmp / "blocker" / "sub").string();
  EXPECT_EQ(error("extract_html", {{"selector", "#p3"}, {"save_location", blocked}}),
            "Failed to create directory " + blocked + ": Not a directory");
  EXPECT_EQ(error("extract_html", {{"selector", "#none"}}).rfind("Element not found: #none - ", 0), 0u);
}

// ---- extract_links ------------------------------------------------------------

TEST_F(ExtractionBrowser, LinksMadeAbsolute) {
  open("links.html");
  const std::string origin = "http://127.0.0.1:" + std::to_string(server->port());
  EXPECT_EQ(value("extract_links", json::object()),
            json({origin + "/root/page?x=1", "http://cdn.example.com/lib.js", "https://example.org/abs",
                  "relative.html", "#section", "", origin + "/footer"}));
  // Shows the attributes as they stand in the page, which the browser's own href property would
  // have resolved.
  EXPECT_EQ(value("extract_links", {{"absolute_urls", false}}),
            json({"/root/page?x=1", "//cdn.example.com/lib.js", "https://example.org/abs", "relative.html",
                  "#section", "", "/footer"}));
  EXPECT_EQ(value("extract_links", {{"selector", "footer a"}}), json({origin + "/footer"}));
  // No match is an empty list, not an error.
  EXPECT_EQ(value("extract_links", {{"selector", ".nothing"}}), json::array());
}

// ---- take_screenshot ----------------------------------------------------------

TEST_F(ExtractionBrowser, ScreenshotIsAPngOfTheViewport) {
  open("cards.html");
  // Window sizes are in CSS pixels and a screenshot is in device pixels, so both are multiplied by
  // the pixel ratio.
  json viewport = browser->session().execute_script(
      "return [window.innerWidth * window.devicePixelRatio, window.innerHeight * window.devicePixelRatio];");

  json plain = value("take_screenshot", json::object());
  // The default name holds a random UUID: the 4 that starts its third group and the 8, 9, a or b
  // that starts its fourth mark version 4.
  EXPECT_TRUE(std::regex_match(plain["filename"].get<std::string>(),
                               std::regex(R"(screenshot_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png)")))
      << plain["filename"];
  // Without a folder nothing is saved, and the image exists only as base64 in data.
  EXPECT_TRUE(plain["saved_path"].is_null());
  auto png = extraction::base64_decode(plain["data"].get<std::string>());
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(png);
  auto size = extraction::png_size(*png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, viewport[0].get<double>());
  EXPECT_EQ(size->height, viewport[1].get<double>());
  // A fixed number as well, so that the page and the image cannot agree on a wrong width.
  EXPECT_EQ(size->width, 800u);

  // Neither folder exists yet, so saving has to create both levels.
  const fs::path folder = tmp / "shots" / "today";
  json saved = value("take_screenshot", {{"filename", "cards.png"}, {"save_folder", folder.string()},
                                         {"full_page", true}});
  EXPECT_EQ(saved["filename"], "cards.png");
  EXPECT_EQ(saved["saved_path"], (folder / "cards.png").string());
  auto bytes = slurp(folder / "cards.png");
  // The saved file and the returned data must be the same image, byte for byte.
  EXPECT_EQ(extraction::base64_encode(bytes), saved["data"]);
  EXPECT_TRUE(extraction::png_size(bytes));

  // Joining an absolute path to a folder would drop the folder and use the absolute path alone, so
  // such a name has to be refused.
  EXPECT_EQ(error("take_screenshot", {{"filename", "/etc/evil.png"}, {"save_folder", folder.string()}}),
            "Invalid file name '/etc/evil.png': it must name a file inside the folder, not a path");
  std::ofstream(tmp / "blocker") << "x";
  const std::string blocked = (tmp / "blocker" / "sub").string();
  EXPECT_EQ(error("take_screenshot", {{"save_folder", blocked}}),
            "Failed to create directory " + blocked + ": Not a directory");
  // Here the folder path itself is a regular file. The error comes from saving the image, not from
  // creating a directory, hence the other message.
  EXPECT_EQ(error("take_screenshot", {{"filename", "x.png"}, {"save_folder", (tmp / "blocker").string()}}),
            "Failed to save screenshot to " + (tmp / "blocker" / "x.png").string() + ": Not a directory");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"cards.png"});
}

// The full-page capture holds the whole page, three screens high here, at
// the page's width; the window and the page's scroll position are as they
// were afterwards, and a capture without the switch is still the viewport.
TEST_F(ExtractionBrowser, FullPageScreenshotHoldsTheWholePage) {
  open("tall.html");
  auto& session = browser->session();
  // Entries 0 and 1 are the page's width and height, 2 and 3 the viewport's, all in device pixels.
  const json page = session.execute_script(
      "const d = document.documentElement, r = window.devicePixelRatio;"
      "return [d.scrollWidth * r, d.scrollHeight * r, window.innerWidth * r, window.innerHeight * r];");
  // The test depends on a tall page: with a viewport 500 high it must reach 1500, or a viewport
  // shot could pass for a full one.
  ASSERT_GE(page[1].get<double>(), 3 * page[3].get<double>()) << page.dump();
  // Scrolls away from the top so that a capture which resets the position to 0 is noticed below.
  session.execute_script("window.scrollTo(0, 700);");
  const webdriver::WindowRect before = session.window_rect();

  // A bad image gives (0, 0), which matches no real size, so the comparison fails too and an empty
  // optional is never dereferenced.
  auto size_of = [&](const json& shot) {
    auto png = extraction::base64_decode(shot["data"].get<std::string>());
    EXPECT_TRUE(png);
    auto size = png ? extraction::png_size(*png) : std::nullopt;
    EXPECT_TRUE(size);
    return size ? std::pair<double, double>(size->width, size->height) : std::pair<double, double>(0, 0);
  };
  EXPECT_EQ(size_of(value("take_screenshot", {{"full_page", true}})),
            std::pair(page[0].get<double>(), page[1].get<double>()));

  const webdriver::WindowRect after = session.window_rect();
  EXPECT_EQ(std::tuple(after.x, after.y, after.width, after.height),
            std::tuple(before.x, before.y, before.width, before.height));
  // The viewport can change while the window's rectangle stays the same, so its height is checked
  // separately, together with the scroll position.
  EXPECT_EQ(session.execute_script("return [window.innerHeight * window.devicePixelRatio, window.scrollY];"),
            json::array({page[3].get<double>(), 700}));
  // Taken after the full capture, so an enlarged viewport left behind would show in this size.
  EXPECT_EQ(size_of(value("take_screenshot", {{"full_page", false}})),
            std::pair(page[2].get<double>(), page[3].get<double>()));
}

// ---- inject_javascript --------------------------------------------------------

TEST_F(ExtractionBrowser, ScriptsReturnValuesAndFailures) {
  open("cards.html");
  // A script that returns nothing gives the result "SUCCESS". The mark it leaves on the body is
  // read back near the end of the test.
  EXPECT_EQ(value("inject_javascript", {{"js_code", "document.body.dataset.seen = 'yes'"}}).dump(),
            R"({"success":true,"result":"SUCCESS","message":"JavaScript executed successfully"})");
  EXPECT_EQ(value("inject_javascript", {{"js_code", "return document.title"}})["result"], "Cards");
  // The script returns the number 2, and the command passes results on as text.
  EXPECT_EQ(value("inject_javascript", {{"js_code", "return document.querySelectorAll('li').length"}})["result"],
            "2");
  // An exception thrown by the script still counts as a run: success stays true and the message
  // goes into result after "ERROR: ".
  EXPECT_EQ(value("inject_javascript", {{"js_code", "throw new Error('boom')"}}).dump(),
            R"({"success":true,"result":"ERROR: boom","message":"JavaScript executed successfully"})");

  // Code that cannot be parsed never runs, and that is what sets success to false. The command
  // itself still ends with a value, not an error.
  json syntax = value("inject_javascript", {{"js_code", "this is not javascript ("}});
  EXPECT_EQ(syntax["success"], false);
  EXPECT_EQ(syntax["message"], "JavaScript execution failed");
  // Only checks that there is some text, because the wording belongs to the browser's script
  // engine.
  EXPECT_FALSE(syntax["error"].get<std::string>().empty());

  // Without waiting there is no result key at all.
  EXPECT_EQ(value("inject_javascript", {{"js_code", "window.__later = 42"}, {"wait_for_completion", false}}).dump(),
            R"J({"success":true,"message":"JavaScript executed (no wait)"})J");
  // Read through the session, not through a command, to show that the script took effect in the
  // page.
  EXPECT_EQ(browser->session().execute_script("return window.__later"), 42);
  // Set by the first script of this test; it is still there because nothing has loaded another
  // page since.
  EXPECT_EQ(browser->session().execute_script("return document.body.dataset.seen"), "yes");
  EXPECT_EQ(error("inject_javascript", {{"timeout", 5}}), "Required parameter 'js_code' is missing");
}

// ---- a driver that is gone ------------------------------------------------------

TEST_F(ExtractionBrowser, LostDriverFailsTheExportWithoutWritingAnything) {
  // A port that was just found free has no listener, so connections to it are refused.
  const int dead_port = quenvart::testing::free_loopback_port();
  // This handle replaces the suite's browser for one command. Its session id is never looked up,
  // because no driver answers at that address.
  DriverSession gone{std::make_shared<webdriver::WebDriverSession>("http://127.0.0.1:" + std::to_string(dead_port),
                                                                  "no-such-session"),
                     std::chrono::milliseconds(0)};
  CommandExecution command{"structured_extract",
                           {{"row_selector", "tr.row"}, {"columns", kTableColumns}, {"output_file", "lost"}},
                           std::nullopt};
  CommandResult r = executor->execute_single_command(gone, command, std::make_shared<CancelFlag>(),
                                                     std::chrono::steady_clock::now() + std::chrono::minutes(1));
  ASSERT_EQ(r.kind, CommandResult::Kind::Error);
  // The error has to name the address that was tried, so that a user can tell which driver is
  // gone.
  EXPECT_NE(r.error.find("127.0.0.1:" + std::to_string(dead_port)), std::string::npos) << r.error;
  // downloads is where an export without save_location goes, so its absence shows that the rows
  // are read before any folder is made.
  EXPECT_FALSE(fs::exists(tmp / "downloads"));
}
