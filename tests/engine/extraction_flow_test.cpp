// The data commands inside whole runs: the walker hands their values back as
// the run's data, and a data command's failure is the run's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine_support.hpp"
#include "support/fixture_server.hpp"

namespace fs = std::filesystem;
using namespace quenvart;
using namespace quenvart::scrapper;
using quenvart::testing::Flow;

namespace {

// Binary mode and stream-buffer iterators keep every byte, newlines included, so a CSV can be
// compared exactly. A file that can't be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class ExtractionFlow : public ::testing::Test {
 protected:
  // One server serves the whole suite, while gtest builds a new fixture object, and so a new home,
  // driver and executor, for each test.
  static inline quenvart::testing::FixtureServer* pages = nullptr;
  static void SetUpTestSuite() {
    pages = new quenvart::testing::FixtureServer();
    pages->mount("/", EXTRACTION_FIXTURES);
    pages->start();
  }
  static void TearDownTestSuite() {
    delete pages;
    pages = nullptr;
  }
  void SetUp() override {
    executor = std::make_unique<ScrapperExecutor>(quenvart::testing::browser_options(driver.url(), home.root()));
  }

  quenvart::testing::TempHome home;
  quenvart::testing::ChromeDriver driver;
  HeadlessAppHandle app;
  // Declared last so that it is destroyed first, while the driver and home it was configured from
  // still exist.
  std::unique_ptr<ScrapperExecutor> executor;
};

TEST_F(ExtractionFlow, ExportLinksAndScreenshotBecomeTheRunsData) {
  const fs::path out = home.root() / "exports";
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", pages->url("/cards.html")}});
  f.chain("structured-extract-2", "structured_extract",
          {{"row_selector", "li.card"},
           {"columns", R"JSON([{"name":"Title","selector":"h2"},{"name":"Id","isJs":true,"jsCode":"ROW.id"}])JSON"},
           {"output_file", "cards.csv"},
           {"save_location", out.string()}});
  f.chain("extract-links-3", "extract_links", {{"selector", "li.card a"}});
  f.chain("take-screenshot-4", "take_screenshot", {{"filename", "end.png"}, {"save_folder", out.string()}});
  ScrapperResponse r = executor->execute_commands(f.request("extract-flow"), &app);

  ASSERT_TRUE(r.success) << r.message;
  // `rfind(prefix, 0) == 0` is a starts-with test; the text after "in " is left unchecked.
  EXPECT_EQ(r.message.rfind("Successfully executed 4 commands in ", 0), 0u) << r.message;
  const json& data = r.data;
  // Four commands ran but 3 are counted: navigate hands back no data, so the count follows the
  // entries in `extracted_data`.
  EXPECT_EQ(data["commands_executed"], 3);
  const json& results = data["extracted_data"];
  // Must stop the test on failure, as indexing a const json array past its end is undefined.
  ASSERT_EQ(results.size(), 3u);
  // Comparing the dumped text also pins the key order, Title before Id as in the columns.
  EXPECT_EQ(results[0]["data_for_chaining"].dump(), R"([{"Title":"Alpha","Id":"c1"},{"Title":"Beta, the second","Id":"c2"}])");
  // Only the title containing a comma is quoted.
  EXPECT_EQ(read_file(out / "cards.csv"), "Title,Id\nAlpha,c1\n\"Beta, the second\",c2\n");
  const std::string origin = "http://127.0.0.1:" + std::to_string(pages->port());
  EXPECT_EQ(results[1], json({origin + "/alpha", origin + "/beta"}));
  EXPECT_EQ(results[2]["saved_path"], (out / "end.png").string());
  EXPECT_TRUE(fs::file_size(out / "end.png") > 0);
}

TEST_F(ExtractionFlow, BadColumnsStopTheRunWithTheirText) {
  Flow f;
  f.chain("navigate-1", "navigate", {{"url", pages->url("/table.html")}});
  f.chain("structured-extract-2", "structured_extract", {{"row_selector", "tr.row"}, {"columns", "not json"}});
  f.chain("extract-text-3", "extract_text", {{"selector", "title"}});
  ScrapperResponse r = executor->execute_commands(f.request("extract-bad"), &app);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message.rfind("Invalid columns JSON: ", 0), 0u) << r.message;
  // The navigation adds nothing to the count and the extraction failed; extract-text-3 would have
  // added a value had the run gone on.
  EXPECT_EQ(r.data["commands_executed"], 0);
  // The total still includes the command that was not reached.
  EXPECT_EQ(r.data["total_commands"], 3);
}
