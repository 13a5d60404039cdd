// The browser-free parts of the data commands: CSV records, file names, safe
// output files, column definitions, page scripts, origins and Base64.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "scrapper/extraction_support.hpp"
#include "scrapper/page_reading.hpp"

namespace fs = std::filesystem;
using namespace quenvart;
using namespace quenvart::scrapper::extraction;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "extraction-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(ExtractionCsv, QuotesOnlyWhatMustBeQuoted) {
  struct Case {
    std::vector<std::string> fields;
    std::string expected;
  };
  const Case cases[] = {
      {{"a", "b c", "d"}, "a,b c,d\n"},
      {{"1,5", "say \"hi\"", "x"}, "\"1,5\",\"say \"\"hi\"\"\",x\n"},
      {{"line\nbreak", "cr\rhere"}, "\"line\nbreak\",\"cr\rhere\"\n"},
      {{"", "b"}, ",b\n"},
      {{"a", ""}, "a,\n"},
      {{""}, "\"\"\n"},
      {{}, "\"\"\n"},
      {{"  padded  ", "'single'", "émoji 😀"}, "  padded  ,'single',émoji 😀\n"},
      {{"\""}, "\"\"\"\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_record(c.fields), c.expected) << c.expected;
}

TEST(ExtractionCsv, RefusesRecordOfAnotherLengthAndKeepsWhatItHad) {
  CsvBuffer buf;
  buf.write_record({"a", "b"});
  buf.write_record({"1", "2"});
  try {
    buf.write_record({"1", "2", "3"});
    FAIL() << "record accepted";
  } catch (const ExtractionError& e) {
    EXPECT_STREQ(e.what(), "CSV error: found record with 3 fields, but the previous record has 2 fields");
  }
  EXPECT_EQ(buf.data(), "a,b\n1,2\n");
  // Records without fields count as zero fields each.
  CsvBuffer empty;
  empty.write_record({});
  empty.write_record({});
  EXPECT_EQ(empty.data(), "\"\"\n\"\"\n");
}

TEST(ExtractionNames, CsvFileNames) {
  struct Case {
    const char* output_file;
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {"extracted-data.csv", "create", "extracted-data_20260102_030405.csv"},
      {"extracted-data.csv", "Create", "extracted-data_20260102_030405.csv"},
      {"extracted-data.csv", "append", "extracted-data.csv"},
      {"products", "create", "products.csv"},
      {"products.csv", "create", "products.csv"},
      {"products.csv.csv", "create", "products.csv"},
      {"products.CSV", "create", "products.CSV.csv"},
      {"products", "append", "products.csv"},
      {"products.csv.csv", "append", "products.csv.csv"},
      {"products.CSV", "append", "products.CSV.csv"},
      {"products", "APPEND", "products.csv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(csv_file_name(c.output_file, c.mode, "20260102_030405"), c.expected) << c.output_file << " " << c.mode;
}

TEST(ExtractionNames, HtmlFileNames) {
  EXPECT_EQ(html_file_name("extracted-html", "20260102_030405", std::nullopt), "extracted-html_20260102_030405.html");
  EXPECT_EQ(html_file_name("page.html", "S", std::size_t{0}), "page_S_1.html");
  EXPECT_EQ(html_file_name("page.html.html", "S", std::size_t{4}), "page_S_5.html");
  EXPECT_EQ(html_file_name("page.HTML", "S", std::nullopt), "page.HTML_S.html");
  EXPECT_EQ(html_file_name("page.Html", "S", std::nullopt), "page.Html_S.html");
  EXPECT_EQ(html_file_name(".html", "S", std::nullopt), "_S.html");
  EXPECT_EQ(html_file_name("html", "S", std::nullopt), "html_S.html");
}

TEST(ExtractionNames, TimeStampIsUtc) {
  // 2026-01-02T03:04:05.678Z
  platform::SystemTime t{std::chrono::nanoseconds(1767323045678000000LL)};
  EXPECT_EQ(file_stamp(t), "20260102_030405");
}

TEST(ExtractionFiles, FileNamesMustStayInsideTheFolder) {
  for (const char* ok : {"a.csv", "..csv", ".hidden.png", "with space.html", "ünï.csv", "a..b"})
    EXPECT_FALSE(file_name_problem(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../a.csv", "/etc/passwd", "sub/a.png", "a/"}) {
    auto problem = file_name_problem(bad);
    ASSERT_TRUE(problem) << bad;
    EXPECT_EQ(*problem, fmt::format("Invalid file name '{}': it must name a file inside the folder, not a path", bad));
  }
  EXPECT_TRUE(file_name_problem(std::string_view("a\0b", 3)));
}

TEST(ExtractionFiles, FolderCreationAndItsFailure) {
  TempDir tmp;
  std::string nested = (tmp.path / "a" / "b" / "c").string();
  EXPECT_TRUE(ensure_folder(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_FALSE(ensure_folder(nested));

  std::ofstream(tmp.path / "blocker") << "x";
  std::string under_file = (tmp.path / "blocker" / "sub").string();
  try {
    ensure_folder(under_file);
    FAIL() << "created a folder under a file";
  } catch (const ExtractionError& e) {
    EXPECT_EQ(std::string(e.what()), fmt::format("Failed to create directory {}: Not a directory", under_file));
  }
  // Something other than a folder at the path itself is left for the write to report.
  EXPECT_FALSE(ensure_folder((tmp.path / "blocker").string()));
  EXPECT_EQ(slurp(tmp.path / "blocker"), "x");
}

TEST(ExtractionFiles, WritesReplaceWholeAndFailuresKeepTheOldFile) {
  TempDir tmp;
  fs::path file = tmp.path / "out.csv";
  write_file_replacing(file, "a,b\n");
  EXPECT_EQ(slurp(file), "a,b\n");
  write_file_replacing(file, "1,2\n", /*append_to_existing=*/true);
  EXPECT_EQ(slurp(file), "a,b\n1,2\n");
  write_file_replacing(file, "new\n");
  EXPECT_EQ(slurp(file), "new\n");
  fs::permissions(file, fs::perms(0640));
  write_file_replacing(file, "kept mode\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));

  // A folder where the file should be: refused, the folder and its content stay.
  fs::create_directory(tmp.path / "taken");
  std::ofstream(tmp.path / "taken" / "inside") << "keep";
  EXPECT_THROW(write_file_replacing(tmp.path / "taken", "x"), ExtractionError);
  EXPECT_THROW(write_file_replacing(tmp.path / "taken", "x", true), ExtractionError);
  EXPECT_EQ(slurp(tmp.path / "taken" / "inside"), "keep");

  // A file where the folder should be.
  std::ofstream(tmp.path / "plain") << "p";
  try {
    write_file_replacing(tmp.path / "plain" / "x.csv", "x");
    FAIL();
  } catch (const ExtractionError& e) {
    EXPECT_STREQ(e.what(), "Not a directory");
  }
  // No temporary file is left anywhere.
  EXPECT_EQ(tmp.names(), (std::vector<std::string>{"out.csv", "plain", "taken"}));
}

TEST(ExtractionColumns, ReadsDefinitionsWithTheirDefaults) {
  auto cols = parse_columns(R"([
    {"name": "Title", "selector": ".title"},
    {"name": "Link", "selector": "a", "attribute": "href"},
    {"name": "Body", "attribute": "html"},
    {"name": "Code", "isJs": true, "jsCode": "ROW.id", "selector": ".ignored"},
    {"name": "Sel", "isJs": true, "selector": "ROW.className"},
    {"name": "Typed", "isJs": false, "input_type": "JS", "jsCode": "1+1"},
    {"name": "NotJs", "input_type": "jsx", "isJs": "true"},
    {"name": 5, "selector": 7, "attribute": null},
    "plain text",
    {}
  ])");
  ASSERT_EQ(cols.size(), 10u);
  EXPECT_EQ(cols[0].name, "Title");
  EXPECT_EQ(cols[0].selector, ".title");
  EXPECT_EQ(cols[0].attribute, "text");
  EXPECT_FALSE(cols[0].is_js);
  EXPECT_EQ(cols[1].attribute, "href");
  EXPECT_EQ(cols[2].selector, "");
  EXPECT_EQ(cols[2].attribute, "html");
  EXPECT_TRUE(cols[3].is_js);
  EXPECT_EQ(cols[3].js_code, "ROW.id");
  EXPECT_TRUE(cols[4].is_js);
  EXPECT_EQ(cols[4].js_code, "ROW.className");
  EXPECT_TRUE(cols[5].is_js);
  EXPECT_EQ(cols[5].js_code, "1+1");
  EXPECT_FALSE(cols[6].is_js);
  EXPECT_FALSE(cols[7].name);
  EXPECT_EQ(cols[7].selector, "");
  EXPECT_EQ(cols[7].attribute, "text");
  EXPECT_FALSE(cols[8].name);
  EXPECT_FALSE(cols[8].is_js);
  EXPECT_EQ(cols[9].js_code, "");
  EXPECT_EQ(header_row(cols), (std::vector<std::string>{"Title", "Link", "Body", "Code", "Sel", "Typed", "NotJs"}));
  EXPECT_TRUE(parse_columns("[]").empty());
}

TEST(ExtractionColumns, RefusesTextThatIsNoJsonArray) {
  for (const char* text : {"not json", "[{\"name\": \"a\"", "", "{\"name\": \"a\"}", "\"[]\"", "null"}) {
    try {
      parse_columns(text);
      FAIL() << text;
    } catch (const ExtractionError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid columns JSON: ", 0), 0u) << e.what();
    }
  }
  try {
    parse_columns("{}");
  } catch (const ExtractionError& e) {
    EXPECT_STREQ(e.what(), "Invalid columns JSON: invalid type: map, expected a sequence");
  }
}

TEST(ExtractionColumns, RowObjectsFollowTheHeader) {
  std::vector<std::vector<std::string>> table = {{"a", "b", "a"}, {"1", "2", "3"}, {"x"}};
  json objects = table_for_chaining(table, true);
  EXPECT_EQ(objects.dump(), R"([{"a":"3","b":"2"},{"a":"","b":""}])");
  EXPECT_EQ(table_for_chaining(table, false).dump(), R"([["a","b","a"],["1","2","3"],["x"]])");
  EXPECT_EQ(table_for_chaining({{}}, true).dump(), "[]");
  EXPECT_EQ(table_for_chaining({{}, {}, {}}, true).dump(), "[{},{}]");
}

TEST(ExtractionScripts, LiteralsAndTemplates) {
  EXPECT_EQ(quenvart::platform::debug_quote("tr.row"), "\"tr.row\"");
  EXPECT_EQ(quenvart::platform::debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quenvart::platform::debug_quote("\n\r\t"), "\"\\n\\r\\t\"");
  EXPECT_EQ(quenvart::platform::debug_quote(std::string_view("\0", 1)), "\"\\0\"");
  EXPECT_EQ(quenvart::platform::debug_quote("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(quenvart::platform::debug_quote("a\u2028b"), "\"a\\u{2028}b\"");
  EXPECT_EQ(quenvart::platform::debug_quote("[data-x='é']"), "\"[data-x='é']\"");
  EXPECT_EQ(quenvart::platform::debug_quote("a\xff\xc3" "b"), "\"a\xff\xc3" "b\"");  // bytes of no sequence stay

  EXPECT_EQ(row_cell_script("div.card", 3, "ROW.id"),
            "return (function() { try { var ROW = document.querySelectorAll(\"div.card\")[3]; let __val = "
            "(function() { return ROW.id })(); return (__val === undefined || __val === null) ? '' : "
            "String(__val); } catch(e) { console.error('JS Error:', e); return 'ERROR: ' + e.message; } })();");
  EXPECT_EQ(inject_wait_script("x = 1"),
            "return (function() { try { x = 1; return 'SUCCESS'; } catch(e) { return 'ERROR: ' + e.message; } })();");
  EXPECT_EQ(inject_nowait_script("x = 1"), "(function() { x = 1 })();");

  EXPECT_EQ(script_value_text("text"), "text");
  EXPECT_EQ(script_value_text(42), "42");
  EXPECT_EQ(script_value_text(nullptr), "null");
  EXPECT_EQ(script_value_text(json::parse(R"({"a":[1,true]})")), R"({"a":[1,true]})");
}

// The in-page reading's script is built in exactly as page_reading.js holds
// it, and parses as the driver runs it: the body of a function (`arguments`,
// a return at the top). A broken copy fails the same check, so the check
// checks.
TEST(ExtractionScripts, PageReadingScriptIsTheFileAndParses) {
  const std::string& script = page_reading_script();
  EXPECT_EQ(script, slurp(PAGE_READING_SCRIPT));
  auto node = platform::find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  TempDir dir;
  auto check = [&](const std::string& body) {
    const fs::path file = dir.path / "reading.js";
    std::ofstream(file, std::ios::binary) << "function reading() {\n" << body << "\n}\n";
    platform::RunResult r = platform::run_capture({node->string(), "--check", file.string()}, std::chrono::minutes(2));
    EXPECT_FALSE(r.timed_out);
    return r.status.success() ? std::string() : r.err.empty() ? r.status.text() : r.err;
  };
  EXPECT_EQ(check(script), "");
  EXPECT_NE(check(script + "\n}"), "");
}

TEST(ExtractionLinks, OriginsFollowTheUrlStandard) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/list?page=2#top", "http://127.0.0.1:8080"},
      {"http://example.com/", "http://example.com"},
      {"http://example.com:80/a", "http://example.com"},
      {"https://example.com:443/a", "https://example.com"},
      {"https://example.com:8443/a", "https://example.com:8443"},
      {"HTTPS://EXAMPLE.com/a", "https://example.com"},
      {"http://user:secret@example.com:81/", "http://example.com:81"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"ftp://files.example.com/x", "ftp://files.example.com"},
      {"ws://example.com:80/socket", "ws://example.com"},
      {"blob:https://example.com/1b4e28ba", "https://example.com"},
      {"file:///tmp/page.html", "null"},
      {"about:blank", "null"},
      {"data:text/html,<p>x</p>", "null"},
      {"chrome://version/", "null"},
      {"not a url", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(ExtractionLinks, OnlyHrefsFromTheRootAreJoined) {
  const std::string page = "http://127.0.0.1:8080/catalog/list.html";
  struct Case {
    const char* href;
    std::string expected;
  };
  const Case cases[] = {
      {"/item/1", "http://127.0.0.1:8080/item/1"},
      {"/", "http://127.0.0.1:8080/"},
      {"/a?b=c#d", "http://127.0.0.1:8080/a?b=c#d"},
      {"//cdn.example.com/lib.js", "http://cdn.example.com/lib.js"},
      {"https://other.example/x", "https://other.example/x"},
      {"relative.html", "relative.html"},
      {"#frag", "#frag"},
      {"", ""},
      {"mailto:a@b.c", "mailto:a@b.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_link(c.href, page), c.expected) << c.href;
  EXPECT_EQ(absolute_link("/x", "https://example.com/"), "https://example.com/x");
  EXPECT_EQ(absolute_link("/x", "about:blank"), "null/x");
}

TEST(ExtractionBase64, RoundTripAndRefusal) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    std::string part = bytes.substr(0, n);
    std::string text = base64_encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), part);
  }
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_FALSE(base64_decode("not*base64"));
  EXPECT_FALSE(base64_decode("YQ="));
}

TEST(ExtractionBase64, PngSize) {
  // A 1x1 PNG.
  auto png = base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
  ASSERT_TRUE(png);
  auto size = png_size(*png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1u);
  EXPECT_EQ(size->height, 1u);
  EXPECT_FALSE(png_size("GIF89a......................"));
}
